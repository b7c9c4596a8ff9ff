// The base64 texts keys and signatures travel as: plain encoding, the same for
// every cryptography library the build links.
#include "commonlib/util/Ed25519.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the 6-bit value of a base64 character, or -1 for others, "=" included, so misplaced
// padding is refused like any foreign character.
int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string text;
    text.reserve(4 * ((bytes.size() + 2) / 3));
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        // Up to three bytes fill 24 bits from the top, with missing ones as zero. The single byte
        // "M" (0x4D) gives the values 19 and 16, hence "TQ==".
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        group |= left > 1 ? static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 : 0;
        group |= left > 2 ? static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 2])) : 0;
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        text += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return text;
}

std::optional<std::string> Base64Decode(std::string_view text, size_t size) {
    // The caller states the decoded size, so a wrong length fails before any decoding: 32 bytes
    // need exactly 44 characters.
    if (text.size() != 4 * ((size + 2) / 3)) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::array<int, 4> sextets{};
        size_t padding = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding only at the very end, and at most two characters of it.
            if (c == '=' && last && (k == 3 || (k == 2 && text[i + 3] == '='))) {
                // The sextet keeps its initial 0, so padding adds no bits to the group.
                ++padding;
                continue;
            }
            // Once padding has begun, no further data character is accepted.
            if (padding > 0 || (sextets[k] = Sextet(c)) < 0) {
                return std::nullopt;
            }
        }
        const uint32_t group = (static_cast<uint32_t>(sextets[0]) << 18) |
                               (static_cast<uint32_t>(sextets[1]) << 12) |
                               (static_cast<uint32_t>(sextets[2]) << 6) | static_cast<uint32_t>(sextets[3]);
        bytes += static_cast<char>((group >> 16) & 0xFF);
        if (padding < 2) {
            bytes += static_cast<char>((group >> 8) & 0xFF);
        }
        if (padding < 1) {
            bytes += static_cast<char>(group & 0xFF);
        }
    }
    // The length test alone cannot tell 31, 32 and 33 bytes apart, as all take 44 characters; the
    // padding decides.
    if (bytes.size() != size) {
        return std::nullopt;
    }
    // The one canonical text: no stray bits under the padding.
    if (Base64Encode(bytes) != text) {
        return std::nullopt;
    }
    return bytes;
}
