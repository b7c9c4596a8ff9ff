#pragma once
// Reads a run log back: the 4-byte little-endian count, then that many bytes
// deciphered with the run log's key.

#include <cstdint>
#include <string>
#include <vector>

#include "commonlib/logger/Logger.h"

struct RawRecord {
    std::string stored;  // bytes as they are in the file
    std::string plain;   // deciphered
};

inline std::vector<RawRecord> ReadRecords(const std::string& file, const char* keyText = kDefaultLogKey) {
    uint32_t key[4];
    TeaKeyFromText(keyText, key);
    std::vector<RawRecord> records;
    size_t pos = 0;
    while (pos + 4 <= file.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(file.data() + pos);
        const uint32_t n = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        if (pos + 4 + n > file.size()) {
            break;
        }
        RawRecord r;
        r.stored = file.substr(pos + 4, n);
        r.plain = r.stored;
        TeaDecipherRecord(reinterpret_cast<unsigned char*>(r.plain.data()), r.plain.size(), key);
        records.push_back(std::move(r));
        pos += 4 + n;
    }
    return records;
}
