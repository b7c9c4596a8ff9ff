#pragma once
// Names that Windows compares without regard to case: profile sections and
// keys, registry keys and values. Only ASCII letters fold, as these stores do.

#include <algorithm>
#include <string_view>

namespace platform {

inline bool SameNameIgnoringCase(std::u16string_view a, std::u16string_view b) {
    const auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

}  // namespace platform
