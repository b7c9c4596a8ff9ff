/*
 * Turns attribute text into numbers, rectangles, sizes, colours, flags and image specs, next to a
 * few geometry and encoding helpers. Text is trimmed of blanks, lists are cut at commas, and
 * numbers end up in ParseNumber, which accepts a text only if it is used up to the last character.
 * ParseImageSpec sits on top and hands its values to the other parsers. A failure in an inner
 * parser travels up as nullopt, so callers never get a half-filled result.
 */
#include "toolkit/Types.h"

#include <algorithm>
#include <charconv>

#include "platform/CodePage.h"

namespace toolkit {

Rect Rect::Intersect(const Rect& other) const {
    Rect r{std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
           std::min(bottom, other.bottom)};
    // Rectangles that only touch count as disjoint: 0..10 and 10..20 give left 10 and right 10.
    // All such cases return the same zero rectangle instead of an inverted one.
    if (r.IsEmpty()) {
        return {};
    }
    return r;
}

std::string Utf8(std::u16string_view text) {
    return platform::Utf16ToUtf8(text);
}
std::u16string Utf16(std::string_view text) {
    return platform::Utf8ToUtf16(text);
}

namespace {

std::u16string_view TrimBlanks(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Returns at least one part. Empty text gives one empty part and "1,,2" gives three with an empty
// middle, which ParseInt then refuses.
std::vector<std::u16string_view> SplitComma(std::u16string_view s) {
    std::vector<std::u16string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t comma = s.find(u',', start);
        parts.push_back(
            TrimBlanks(s.substr(start, comma == std::u16string_view::npos ? s.npos : comma - start)));
        if (comma == std::u16string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return parts;
}

std::optional<long long> ParseNumber(std::u16string_view text, int base) {
    text = TrimBlanks(text);
    // Twenty characters hold the longest 64-bit decimal, 19 digits and a sign.
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    std::string ascii;
    for (char16_t c : text) {
        // Without this check the narrowing cast could make a digit out of another letter: U+0131
        // would become 0x31, which is '1'.
        if (c > 0x7f) {
            return std::nullopt;
        }
        ascii.push_back(static_cast<char>(c));
    }
    long long value = 0;
    const char* begin = ascii.data();
    const char* end = ascii.data() + ascii.size();
    // from_chars takes a leading minus but no plus, so the plus is stepped over here.
    if (*begin == '+') {
        ++begin;
    }
    auto [ptr, ec] = std::from_chars(begin, end, value, base);
    // Both tests are needed: "12px" parses as 12 without an error but stops at the p, while a
    // number too large for long long sets ec.
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<int> ParseInt(std::u16string_view text) {
    auto v = ParseNumber(text, 10);
    if (!v || *v < INT32_MIN || *v > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(*v);
}

int ClampExtent(int64_t extent) {
    // For example -5 becomes 0 and 40000 becomes 32767.
    return static_cast<int>(std::clamp<int64_t>(extent, 0, kMaxExtent));
}

std::optional<Rect> ParseRect(std::u16string_view text) {
    auto parts = SplitComma(text);
    if (parts.size() > 4) {
        return std::nullopt;
    }
    // Numbers left out stay 0, so "4,2" gives {4, 2, 0, 0}. The order of the edges is not checked,
    // because the same parser reads corner, whose numbers are border widths.
    int v[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < parts.size(); ++i) {
        auto n = ParseInt(parts[i]);
        if (!n) {
            return std::nullopt;
        }
        v[i] = *n;
    }
    return Rect{v[0], v[1], v[2], v[3]};
}

std::optional<Size> ParseSize(std::u16string_view text) {
    auto parts = SplitComma(text);
    if (parts.size() != 2) {
        return std::nullopt;
    }
    auto cx = ParseInt(parts[0]);
    auto cy = ParseInt(parts[1]);
    if (!cx || !cy) {
        return std::nullopt;
    }
    return Size{*cx, *cy};
}

std::optional<Color> ParseColor(std::u16string_view text) {
    text = TrimBlanks(text);
    std::u16string_view digits;
    if (text.starts_with(u"#")) {
        digits = text.substr(1);
    } else if (text.starts_with(u"0x") || text.starts_with(u"0X")) {
        digits = text.substr(2);
    } else {
        return std::nullopt;
    }
    // With at most eight hex digits the value fits the 32 bits of a Color.
    if (digits.size() != 6 && digits.size() != 8) {
        return std::nullopt;
    }
    auto v = ParseNumber(digits, 16);
    if (!v || *v < 0) {
        return std::nullopt;
    }
    Color c = static_cast<Color>(*v);
    // Six digits carry no alpha, so it is filled in: "#102030" becomes 0xff102030. Eight digits
    // keep the alpha they state, even 00.
    if (digits.size() == 6) {
        c |= 0xff000000u;
    }
    return c;
}

std::optional<bool> ParseBool(std::u16string_view text) {
    text = TrimBlanks(text);
    if (text == u"true" || text == u"1") {
        return true;
    }
    if (text == u"false" || text == u"0") {
        return false;
    }
    return std::nullopt;
}

std::optional<ImageSpec> ParseImageSpec(std::u16string_view text) {
    ImageSpec spec;
    std::u16string_view rest = TrimBlanks(text);
    // Empty text is valid and yields an empty spec, unlike the key form below, which must name a
    // file.
    if (rest.empty()) {
        return spec;
    }
    // Without an equals sign the whole text is the file name, so a name that contains one has to
    // be written in the key form.
    if (rest.find(u'=') == std::u16string_view::npos) {
        spec.file = std::u16string(rest);
        return spec;
    }
    // Each round consumes one key='value' pair. A key given twice keeps its last value.
    while (!(rest = TrimBlanks(rest)).empty()) {
        size_t eq = rest.find(u'=');
        if (eq == std::u16string_view::npos) {
            return std::nullopt;
        }
        std::u16string_view key = TrimBlanks(rest.substr(0, eq));
        rest = TrimBlanks(rest.substr(eq + 1));
        if (rest.empty() || (rest.front() != u'\'' && rest.front() != u'"')) {
            return std::nullopt;
        }
        char16_t quote = rest.front();
        // The search starts after the opening quote and looks for the same kind, so the other kind
        // may appear inside a value. For 'a.png' the closing quote is at 6 and the value is the 5
        // characters from 1.
        size_t close = rest.find(quote, 1);
        if (close == std::u16string_view::npos) {
            return std::nullopt;
        }
        std::u16string_view value = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        if (key == u"file" || key == u"res") {
            spec.file = std::u16string(value);
        } else if (key == u"source" || key == u"dest" || key == u"corner") {
            auto r = ParseRect(value);
            if (!r) {
                return std::nullopt;
            }
            if (key == u"source") {
                spec.source = *r;
            } else if (key == u"dest") {
                spec.dest = *r;
            } else {
                spec.corner = *r;
            }
        } else if (key == u"fade") {
            auto n = ParseInt(value);
            // Checked before the cast to eight bits, where 256 would wrap to 0.
            if (!n || *n < 0 || *n > 255) {
                return std::nullopt;
            }
            spec.fade = static_cast<uint8_t>(*n);
        } else if (key == u"hole") {
            auto b = ParseBool(value);
            if (!b) {
                return std::nullopt;
            }
            spec.hole = *b;
        } else {
            return std::nullopt;
        }
    }
    if (spec.file.empty()) {
        return std::nullopt;
    }
    return spec;
}

}  // namespace toolkit
