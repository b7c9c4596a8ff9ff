// MD5 from the system's cryptography (BCrypt), independent of the installer's own.
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>

#include "tests/telemetry/Collector.h"

std::string IndependentMd5(const std::string& text) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[16];
    const bool done =
        BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)) &&
        BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
        BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
                                        static_cast<ULONG>(text.size()), 0)) &&
        BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof(digest), 0));
    if (hash != nullptr) {
        ::BCryptDestroyHash(hash);
    }
    if (algorithm != nullptr) {
        ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    std::string hex;
    char pair[3];
    for (unsigned char b : digest) {
        std::snprintf(pair, sizeof(pair), "%02x", b);
        hex += pair;
    }
    return done ? hex : std::string();
}
