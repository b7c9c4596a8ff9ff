// MD5 by the system's cryptography (CNG); empty when it refuses.
#include <windows.h>

#include <bcrypt.h>  // after windows.h, whose types it uses

#include "tests/telemetry/Collector.h"
#include "tests/telemetry/TelemetryTestSupport.h"

std::string IndependentMd5(const std::string& text) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0))) {
        return {};
    }
    unsigned char digest[16];
    // The outcome is kept in a flag so that the provider is closed on success and on failure alike
    // before the function returns. The const_cast only satisfies the non-const parameter type; the
    // hash input is not written to.
    const bool hashed = BCRYPT_SUCCESS(::BCryptHash(algorithm, nullptr, 0,
                                                    reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
                                                    static_cast<ULONG>(text.size()), digest, sizeof(digest)));
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    // An empty string cannot be mistaken for a digest, which has 32 digits.
    if (!hashed) {
        return {};
    }
    return HexOf(digest, sizeof(digest), false);
}
