// The JSON parser on arbitrary bytes: it must never crash, and a document it
// accepts must be written and parsed back to the same value. (The reader
// accepts no NaN or infinity, so plain equality holds.)
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commonlib/util/ProtoValueJsonConvertor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    ProtoValue value;
    if (!ParseJsonBytes(input, value)) {
        return 0;
    }
    std::u16string text;
    if (!WriteJsonText(value, text)) {
        std::abort();  // a parsed document holds no Bytes
    }
    ProtoValue back;
    std::u16string again;
    if (!ParseJsonText(text, back) || !(back == value) || !WriteJsonText(back, again) || again != text) {
        std::abort();
    }
    return 0;
}
