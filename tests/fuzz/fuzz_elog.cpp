// The run-log reader on any bytes: it never reads past the data, prints one
// line per whole record, and succeeds exactly when the records fill the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "commonlib/logger/DefaultKeys.h"
#include "tools/elogcat/ElogCat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    size_t records = 0;
    size_t offset = 0;
    while (size - offset >= 4) {
        const uint32_t n = data[offset] | (data[offset + 1] << 8) | (data[offset + 2] << 16) |
                           (static_cast<uint32_t>(data[offset + 3]) << 24);
        if (n > size - offset - 4) {
            break;
        }
        offset += 4 + n;
        ++records;
    }
    std::istringstream in(bytes);
    std::ostringstream out;
    std::ostringstream err;
    const bool ok = PrintRecords(in, size, "fuzz", kDefaultLogKey, true, out, err);
    if (ok != (offset == size)) {
        std::abort();
    }
    if (ok && out.str().size() != size - 4 * records) {
        std::abort();  // raw output is exactly the records' bytes
    }
    return 0;
}
