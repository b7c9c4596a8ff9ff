/*
 * Pads, enciphers and deciphers strings in 8-byte blocks, and turns hex text into bytes. The
 * constructor prepares the key schedule once, and Encrypt and Decrypt then run each block through
 * it independently of the others. Both check m_hasKey first, because without a key there is no
 * schedule to use.
 */
#include "commonlib/util/DesEcb.h"

#include <cstring>

#include "commonlib/util/CryptoPrimitives.h"

// Defined here so that the header needs only a forward declaration and not the cryptography
// header.
struct CDesEcbCipher::Schedule {
    explicit Schedule(const unsigned char* bytes) : key(bytes) {}
    crypto::DesKey key;
};

CDesEcbCipher::CDesEcbCipher(std::string_view key) {
    if (key.size() != crypto::kDesBlockSize) {
        return;
    }
    unsigned char block[crypto::kDesBlockSize];
    std::memcpy(block, key.data(), sizeof(block));
    m_schedule = std::make_unique<Schedule>(block);
    // The local copy of the key is wiped once the schedule has been built from it.
    crypto::WipeSecret(block, sizeof(block));
    m_hasKey = true;
}

// Must stand after Schedule's definition: unique_ptr needs the complete type to delete it.
CDesEcbCipher::~CDesEcbCipher() = default;

// Precondition: m_hasKey is true, since m_schedule is null otherwise.
void CDesEcbCipher::CryptBlock(const unsigned char* in, unsigned char* out, bool encrypt) const {
    m_schedule->key.CryptBlock(in, out, encrypt);
}

std::string CDesEcbCipher::Encrypt(std::string_view plain) const {
    if (!m_hasKey) {
        return {};
    }
    // Five bytes get 3 bytes of padding, eight get 8. There is always some, so Decrypt can rely on
    // the last byte.
    const size_t pad = 8 - plain.size() % 8;
    std::string padded(plain);
    padded.append(pad, static_cast<char>(pad));
    std::string out(padded.size(), '\0');
    for (size_t i = 0; i < padded.size(); i += 8) {
        CryptBlock(reinterpret_cast<const unsigned char*>(padded.data() + i),
                   reinterpret_cast<unsigned char*>(out.data() + i), true);
    }
    return out;
}

std::optional<std::string> CDesEcbCipher::Decrypt(std::string_view cipher) const {
    // Refusing empty input also protects the out.back() call below.
    if (!m_hasKey || cipher.empty() || cipher.size() % 8 != 0) {
        return std::nullopt;
    }
    std::string out(cipher.size(), '\0');
    for (size_t i = 0; i < cipher.size(); i += 8) {
        CryptBlock(reinterpret_cast<const unsigned char*>(cipher.data() + i),
                   reinterpret_cast<unsigned char*>(out.data() + i), false);
    }
    const auto pad = static_cast<unsigned char>(out.back());
    // With at least 8 bytes in `out`, this range keeps out.size() - pad from wrapping.
    if (pad < 1 || pad > 8) {
        return std::nullopt;
    }
    for (size_t i = out.size() - pad; i < out.size(); ++i) {
        if (static_cast<unsigned char>(out[i]) != pad) {
            return std::nullopt;
        }
    }
    out.resize(out.size() - pad);
    return out;
}

// "4A" gives 4 * 16 + 10 = 74. Empty text gives an empty string, not nullopt.
std::optional<std::string> FromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return out;
}
