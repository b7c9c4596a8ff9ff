/*
 * Makes repeatable test content and extracts from an access log how many body bytes each answer
 * carried. A caller can note the size of ServedBodies, run more transfers, and pass that number to
 * Sum as the start index to count only the later answers.
 */
#include "tests/download/TestContent.h"

#include <cstdio>
#include <random>

#include "commonlib/util/MD5.h"

std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    // Only whole 4-byte words are filled: for a size of 10 the last two bytes stay zero.
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t word = random();
        bytes.replace(i, 4, reinterpret_cast<const char*>(&word), 4);
    }
    return bytes;
}

std::u16string Md5Of(const std::string& bytes) {
    std::u16string hex;
    MD5(bytes.data(), bytes.size()).HexDigestW(hex);
    return hex;
}

std::vector<uint64_t> ServedBodies(const std::string& log) {
    std::vector<uint64_t> bodies;
    size_t at = 0;
    while ((at = log.find("HTTP/1.1\" ", at)) != std::string::npos) {
        unsigned status = 0;
        unsigned long long bytes = 0;
        if (std::sscanf(log.c_str() + at, "HTTP/1.1\" %u %llu", &status, &bytes) == 2) {
            bodies.push_back(bytes);
        }
        // Steps over the ten characters of the search text; otherwise find would return the same
        // place forever.
        at += 10;
    }
    return bodies;
}

uint64_t Sum(const std::vector<uint64_t>& values, size_t from) {
    uint64_t sum = 0;
    for (size_t i = from; i < values.size(); ++i) {
        sum += values[i];
    }
    return sum;
}
