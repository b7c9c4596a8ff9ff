/*
 * Converts text between UTF-16, UTF-8 and the ANSI code page, formats it printf-style, and does
 * small string work on top. The conversions hand over to the platform layer. Formatting runs in
 * UTF-8: the header's FormatA and FormatW templates convert their arguments and call Printf here,
 * and numbers reach UTF-16 by way of ToTextA. No state is kept between calls, and results are new
 * strings.
 */
#include "commonlib/util/Encoding.h"

#include <cwctype>

#include "platform/CodePage.h"

std::string ToUtf8(std::u16string_view text) {
    return platform::Utf16ToUtf8(text);
}
std::u16string FromUtf8(std::string_view text) {
    return platform::Utf8ToUtf16(text);
}
std::string ToAnsi(std::u16string_view text) {
    return platform::Utf16ToAnsi(text);
}
std::u16string FromAnsi(std::string_view text) {
    return platform::AnsiToUtf16(text);
}

namespace encoding_detail {
std::string Printf(std::string_view format, fmt::printf_args args) {
    try {
        return fmt::vsprintf(fmt::string_view(format.data(), format.size()), args);
    } catch (const fmt::format_error&) {
        // A placeholder that does not fit its argument makes {fmt} throw; the caller then gets the
        // raw format text instead of an exception.
        return std::string(format);
    }
}
}  // namespace encoding_detail

std::u16string ToText(int32_t value) {
    return FromUtf8(ToTextA(value));
}
std::u16string ToText(uint32_t value) {
    return FromUtf8(ToTextA(value));
}
std::u16string ToText(int64_t value) {
    return FromUtf8(ToTextA(value));
}
std::string ToTextA(int32_t value) {
    return FormatA("%d", value);
}
std::string ToTextA(uint32_t value) {
    return FormatA("%u", value);
}
std::string ToTextA(int64_t value) {
    // int64_t is plain long on 64-bit Linux, so the cast gives %lld the type it names.
    return FormatA("%lld", static_cast<long long>(value));
}

namespace {
bool IsWideSpace(char16_t c) {
    return std::iswspace(static_cast<wint_t>(c)) != 0;
}
}  // namespace

std::u16string Trim(std::u16string_view text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && IsWideSpace(text[b])) {
        ++b;
    }
    while (e > b && IsWideSpace(text[e - 1])) {
        --e;
    }
    return std::u16string(text.substr(b, e - b));
}

std::u16string StripQuotes(std::u16string_view text) {
    size_t first = text.find(u'"');
    if (first == std::u16string_view::npos) {
        return std::u16string(text);
    }
    // In say "a b" now the marks are at 4 and 8, so three units from 5 are returned. Without a
    // second mark, everything after the first is.
    size_t next = text.find(u'"', first + 1);
    return std::u16string(
        text.substr(first + 1, next == std::u16string_view::npos ? next : next - first - 1));
}

std::u16string ReplaceAll(std::u16string_view text, std::u16string_view what, std::u16string_view with) {
    // An empty search text would match without advancing, and the loop below would never end.
    if (what.empty()) {
        return std::u16string(text);
    }
    std::u16string out;
    size_t pos = 0;
    // The search resumes behind the match in the source, so inserted text is not searched again:
    // "aa" to "a" turns "aaa" into "aa".
    for (size_t hit; (hit = text.find(what, pos)) != std::u16string_view::npos; pos = hit + what.size()) {
        out.append(text.substr(pos, hit - pos));
        out.append(with);
    }
    out.append(text.substr(pos));
    return out;
}

std::u16string ToLower(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        // Halves of a surrogate pair are not characters by themselves, so they are left as they
        // are.
        if (c < 0xD800 || c >= 0xE000) {
            c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
        }
    }
    return out;
}

// "a;;b" gives a, an empty piece and b, or just a and b with skipEmpty. An empty text gives one
// empty piece, or none with skipEmpty.
std::vector<std::u16string> SplitList(std::u16string_view text, bool skipEmpty) {
    std::vector<std::u16string> pieces;
    size_t start = 0;
    for (;;) {
        size_t semi = text.find(u';', start);
        std::u16string_view piece =
            text.substr(start, semi == std::u16string_view::npos ? semi : semi - start);
        if (!skipEmpty || !piece.empty()) {
            pieces.emplace_back(piece);
        }
        if (semi == std::u16string_view::npos) {
            break;
        }
        start = semi + 1;
    }
    return pieces;
}

// Empty pieces are kept, so the result has at least one element.
std::vector<std::string> SplitListA(std::string_view text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t semi = text.find(';', start);
        pieces.emplace_back(text.substr(start, semi == std::string_view::npos ? semi : semi - start));
        if (semi == std::string_view::npos) {
            break;
        }
        start = semi + 1;
    }
    return pieces;
}

namespace {
std::string ToHex(const void* data, size_t size, const char* digits) {
    std::string out(size * 2, '0');
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        // High half first: 0xAF gives digits[10] and then digits[15], "af" in the lower-case set.
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}
}  // namespace

std::string ToHexLower(const void* data, size_t size) {
    return ToHex(data, size, "0123456789abcdef");
}
std::string ToHexUpper(const void* data, size_t size) {
    return ToHex(data, size, "0123456789ABCDEF");
}
