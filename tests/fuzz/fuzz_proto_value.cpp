// The binary value reader on arbitrary bytes: it must never crash, and what it
// accepts must encode and decode again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commonlib/core/ProtoValueStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    ProtoValue value;
    if (!ParseProtoValue(value, input)) {
        return 0;
    }
    std::string encoded;
    if (!SerializeProtoValue(value, encoded)) {
        // Only a tree that is too deep may be refused, and the reader never builds one.
        std::abort();
    }
    ProtoValue again;
    std::string reencoded;
    if (!ParseProtoValue(again, encoded) || !SerializeProtoValue(again, reencoded) || reencoded != encoded) {
        std::abort();
    }
    return 0;
}
