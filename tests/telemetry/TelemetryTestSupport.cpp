/*
 * Turns a posted JSON array back into record lines: the "body" of each entry goes from hex to
 * bytes, through the DES cipher, and out as text that can be split into columns. The hex formatter
 * and the fixed time stand apart from this path and share no state with it.
 */
#include "tests/telemetry/TelemetryTestSupport.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstdio>
#include <sstream>

#include "commonlib/logger/StatRecord.h"
#include "commonlib/util/DesEcb.h"

std::string HexOf(const void* bytes, size_t size, bool upper) {
    std::string hex;
    // Two digits plus the terminating null that snprintf writes.
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof(pair), upper ? "%02X" : "%02x",
                      static_cast<const unsigned char*>(bytes)[i]);
        hex += pair;
    }
    return hex;
}

platform::SystemTime FixedTime() {
    platform::SystemTime t;
    t.year = 2026;
    t.month = 3;
    t.day = 4;
    t.hour = 5;
    t.minute = 6;
    t.second = 7;
    return t;
}

std::vector<std::string> DecodeBodies(const std::string& postText, const std::string& key) {
    Json::Value root;
    std::istringstream in(postText);
    std::vector<std::string> lines;
    // Text that does not parse and a root that is not an array both give an empty list.
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr) || !root.isArray()) {
        return lines;
    }
    CDesEcbCipher cipher(key);
    for (const Json::Value& entry : root) {
        const auto bytes = FromHex(entry["body"].asString());
        // Bad hex and a failed decryption both end as an empty optional, so each entry adds
        // exactly one line and the positions match the array.
        const auto line = bytes ? cipher.Decrypt(*bytes) : std::nullopt;
        lines.push_back(line.value_or("<undecodable>"));
    }
    return lines;
}

std::vector<std::string> Columns(const std::string& line) {
    return SplitRecordLine(line);
}
