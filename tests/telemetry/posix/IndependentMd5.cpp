// MD5 by OpenSSL's digest interface.
#include <openssl/evp.h>

#include "tests/telemetry/Collector.h"
#include "tests/telemetry/TelemetryTestSupport.h"

// EVP_Digest reports the length it wrote, 16 bytes for MD5, so only that part of the larger buffer
// becomes the 32 lower-case digits.
std::string IndependentMd5(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    return HexOf(digest, size, false);
}
