#include "commonlib/util/DesEcb.h"

// The low-level DES functions need no provider to be loaded, so they work on
// every machine that has libcrypto; OpenSSL 3 only marks them deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

struct CDesEcbCipher::Schedule {
    DES_key_schedule keys;
};

CDesEcbCipher::CDesEcbCipher(std::string_view key) : m_schedule(std::make_unique<Schedule>()) {
    if (key.size() != sizeof(DES_cblock)) {
        return;
    }
    DES_cblock block;
    std::memcpy(block, key.data(), sizeof(block));
    DES_set_key_unchecked(&block, &m_schedule->keys);
    OPENSSL_cleanse(block, sizeof(block));
    m_hasKey = true;
}

CDesEcbCipher::~CDesEcbCipher() {
    OPENSSL_cleanse(m_schedule.get(), sizeof(Schedule));
}

void CDesEcbCipher::CryptBlock(const unsigned char* in, unsigned char* out, bool encrypt) const {
    DES_cblock input;
    DES_cblock output;
    std::memcpy(input, in, sizeof(input));
    DES_ecb_encrypt(&input, &output, &m_schedule->keys, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    std::memcpy(out, output, sizeof(output));
}

std::string CDesEcbCipher::Encrypt(std::string_view plain) const {
    if (!m_hasKey) {
        return {};
    }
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
    if (!m_hasKey || cipher.empty() || cipher.size() % 8 != 0) {
        return std::nullopt;
    }
    std::string out(cipher.size(), '\0');
    for (size_t i = 0; i < cipher.size(); i += 8) {
        CryptBlock(reinterpret_cast<const unsigned char*>(cipher.data() + i),
                   reinterpret_cast<unsigned char*>(out.data() + i), false);
    }
    const auto pad = static_cast<unsigned char>(out.back());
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
