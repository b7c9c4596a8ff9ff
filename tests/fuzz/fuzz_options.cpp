// The option parser on any argument vector: UTF-16 arguments separated by NUL
// units. Checks what every parse must keep, whatever the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "commonlib/util/Encoding.h"
#include "commonlib/util/OptionParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Starting with one empty argument keeps argv non-empty even for empty input. Units are
    // little-endian: 2D 00 00 00 61 00 gives "-" and "a", and an odd last byte is dropped.
    std::vector<std::u16string> args(1);
    for (size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) {
            args.emplace_back();
        } else {
            args.back().push_back(unit);
        }
    }
    // Pointers are taken only once args is complete: growing it could move the strings and leave
    // earlier pointers dangling.
    std::vector<const char16_t*> argv;
    for (const auto& a : args) {
        argv.push_back(a.c_str());
    }
    COptionParser parser;
    parser.Parse(static_cast<int>(argv.size()), argv.data());

    if (parser.errorMessage.size() > 127 || parser.errorCode < 0 || parser.errorCode > 3) {
        std::abort();
    }
    std::set<char16_t> seen;
    for (const auto& entry : parser.Entries()) {
        if (!seen.insert(entry.code).second || entry.occurrences.empty()) {
            std::abort();  // one entry per code, never an empty one
        }
        // Code 0 has no table row to check its values against; an entry with it may appear only
        // together with the unrecognized-option error.
        if (entry.code == 0) {
            if (parser.errorCode != OPTION_ERROR_UNRECOGNIZED) {
                std::abort();
            }
            continue;
        }
        // A row with code 0 ends the table, so stopping there means the parser returned a code the
        // table does not define.
        const OptionSpec* spec = kInstallerOptions;
        while (spec->code != 0 && spec->code != entry.code) {
            ++spec;
        }
        if (spec->code == 0) {
            std::abort();
        }
        for (const auto& values : entry.occurrences) {
            const auto n = static_cast<int32_t>(values.size());
            if (n < spec->minArgs || n > spec->maxArgs) {
                std::abort();
            }
            for (const auto& v : values) {
                if (Trim(v).empty() || v[0] == u'-' || v[0] == u'/') {
                    std::abort();
                }
            }
        }
    }
    return 0;
}
