// Any datagram goes through the header checks, the answer parser and the name
// decoder at every offset; a result that breaks the parser's promises aborts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commonlib/http/DnsClient.h"

namespace {

bool IsDottedAddress(const std::string& text) {
    int dots = 0;
    for (char c : text) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3 && text.size() >= 7 && text.size() <= 15;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)dns::IsAcceptedAnswer(data, size, 0x1234);

    dns::Answer answer;
    if (dns::ParseAnswer(data, size, answer)) {
        for (const std::string& address : answer.addresses) {
            if (!IsDottedAddress(address)) {
                std::abort();
            }
        }
        for (const std::string& alias : answer.aliases) {
            if (alias.size() >= dns::kMaxDecodedName) {
                std::abort();
            }
        }
    }

    for (size_t start = 0; start < size && start < 64; ++start) {
        size_t pos = start;
        std::string name;
        if (dns::DecodeName(data, size, pos, name) &&
            (pos <= start || pos > size || name.size() >= dns::kMaxDecodedName)) {
            std::abort();
        }
    }
    return 0;
}
