/*
 * Converts text between UTF-16 and three byte forms: plain UTF-8, host names, and a settable
 * "ANSI" code page. The first two share EncodeUtf8 and DecodeUtf8, and differ only in whether
 * stray bytes survive as escape units. The code page calls take a copy of the current name, then
 * go through the UTF-8 functions or through iconv. Malformed input does not stop a conversion: it
 * is replaced or escaped, and the rest goes on.
 */
#include "platform/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Guards g_codePage. GetAnsiCodePage hands out a copy, so the lock is not held during a
// conversion.
std::mutex g_codePageMutex;
std::string g_codePage = "UTF-8";

bool IsUtf8Name(const std::string& name) {
    return name == "UTF-8" || name == "utf-8" || name == "UTF8";
}

// The lead byte carries the length and top bits, each later byte six more: U+20AC becomes E2 82
// AC. The caller must pass a valid code point, as nothing is checked here.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Above U+FFFF, the 20 bits left after subtracting 0x10000 are split ten and ten: U+1F600 leaves
// 0xF600, giving D83D DE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// A host name's byte that is not part of valid UTF-8 travels as one of these units.
constexpr char16_t kEscapeBase = 0xDC00;
constexpr char16_t kEscapeFirst = 0xDC80;
constexpr char16_t kEscapeLast = 0xDCFF;

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD, or its byte again when
// `unescapeBytes` is set and it is one of the escape units.
std::string EncodeUtf8(std::u16string_view text, bool unescapeBytes) {
    std::string out;
    out.reserve(text.size() * 3 / 2 + 1);
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // The pair test comes first, so a low unit counts as an escape only when no high unit
        // stands before it.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (unescapeBytes && cp >= kEscapeFirst && cp <= kEscapeLast) {
            // 0xDCE9 gives back the byte E9, written raw and not as a UTF-8 sequence.
            out.push_back(static_cast<char>(cp - kEscapeBase));
            continue;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = kReplacement;  // a lone surrogate has no UTF-8 form
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// The code point of the UTF-8 sequence at s[i], and its length; 0 for a byte
// that does not start a valid sequence.
size_t DecodeOne(const unsigned char* s, size_t n, size_t i, char32_t* cp) {
    unsigned char c = s[i];
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    int extra = 0;
    // The smallest value that needs this length. Without it the overlong C0 80 would decode to
    // U+0000.
    char32_t minimum = 0;
    if ((c & 0xE0) == 0xC0) {
        extra = 1, *cp = c & 0x1F, minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, *cp = c & 0x0F, minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, *cp = c & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    for (int k = 1; k <= extra; ++k) {
        // The bound is tested before the byte is read, so a sequence cut off by the end of the
        // text counts as invalid.
        if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
            return 0;
        }
        *cp = (*cp << 6) | (s[i + k] & 0x3F);
    }
    if (*cp < minimum || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp < 0xE000)) {
        return 0;
    }
    return static_cast<size_t>(extra) + 1;
}

// UTF-8 to UTF-16; a byte that starts no valid sequence becomes U+FFFD, or an
// escape unit when `escapeBytes` is set.
std::u16string DecodeUtf8(std::string_view text, bool escapeBytes) {
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        size_t length = DecodeOne(s, text.size(), i, &cp);
        if (length == 0) {
            // Bytes below 0x80 decode by themselves, so only 80 to FF get here, and escapes stay
            // within DC80 to DCFF.
            out.push_back(escapeBytes ? static_cast<char16_t>(kEscapeBase + s[i])
                                      : static_cast<char16_t>(kReplacement));
            // Only one byte is given up, so a valid character right after a broken lead byte is
            // still found.
            ++i;
            continue;
        }
        AppendUtf16(out, cp);
        i += length;
    }
    return out;
}

// One iconv conversion from UTF-16LE units to the named code page; an
// unrepresentable or malformed character becomes a space.
std::string EncodeWithIconv(std::u16string_view text, const std::string& codePage) {
    iconv_t cd = iconv_open(codePage.c_str(), "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // A code page that iconv does not know falls back to UTF-8 instead of losing the text.
        return Utf16ToUtf8(text);
    }
    std::string out;
    out.resize(text.size() * 4 + 4);
    auto* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
    size_t inLeft = text.size() * sizeof(char16_t);
    char* outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        // iconv moves the pointers and counts past what it has converted even when it fails, so
        // the next round resumes there.
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            // Resizing may move the buffer, so the write pointer is rebuilt from the number of
            // bytes already used.
            size_t used = out.size() - outLeft;
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        // EILSEQ or EINVAL: skip one character (a surrogate pair counts as one).
        size_t skip = 2;
        // Put together from single bytes, low byte first, to match the UTF-16LE named to iconv.
        auto unit = static_cast<char16_t>(static_cast<unsigned char>(in[0]) |
                                          (static_cast<unsigned char>(in[1]) << 8));
        if (unit >= 0xD800 && unit < 0xDC00 && inLeft >= 4) {
            skip = 4;
        }
        in += skip;
        inLeft -= skip;
        if (outLeft == 0) {
            size_t used = out.size();
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
        }
        *outPtr++ = ' ';
        --outLeft;
    }
    // outLeft is the unused tail of the buffer, so this cuts the string to what was written.
    out.resize(out.size() - outLeft);
    iconv_close(cd);
    return out;
}

// The reverse of EncodeWithIconv, with the same UTF-8 fallback; a bad byte becomes U+FFFD here,
// not a space.
std::u16string DecodeWithIconv(std::string_view text, const std::string& codePage) {
    iconv_t cd = iconv_open("UTF-16LE", codePage.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return Utf8ToUtf16(text);
    }
    std::u16string out;
    out.resize(text.size() + 2);
    auto* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    auto* outPtr = reinterpret_cast<char*>(out.data());
    size_t outLeft = out.size() * sizeof(char16_t);
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) {
            break;
        }
        size_t used = out.size() * sizeof(char16_t) - outLeft;
        // With no room for one more unit the buffer is doubled first, even for a bad byte; the
        // next iconv call stops at that byte again and it is replaced then.
        if (errno == E2BIG || outLeft < sizeof(char16_t)) {
            out.resize(out.size() * 2);
        } else {
            // A byte that is no character of the code page: replace it and go on.
            ++in;
            --inLeft;
            // `used` counts bytes while `out` is indexed in UTF-16 units, hence the division.
            out[used / sizeof(char16_t)] = static_cast<char16_t>(kReplacement);
            used += sizeof(char16_t);
        }
        outPtr = reinterpret_cast<char*>(out.data()) + used;
        outLeft = out.size() * sizeof(char16_t) - used;
    }
    out.resize(out.size() - outLeft / sizeof(char16_t));
    iconv_close(cd);
    return out;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    return EncodeUtf8(text, false);
}

std::u16string Utf8ToUtf16(std::string_view text) {
    return DecodeUtf8(text, false);
}

std::u16string HostToUtf16(std::string_view hostText) {
    return DecodeUtf8(hostText, true);
}

std::string Utf16ToHost(std::u16string_view text) {
    return EncodeUtf8(text, true);
}

std::string Utf16ToAnsi(std::u16string_view text) {
    if (text.empty()) {
        return {};
    }
    std::string codePage = GetAnsiCodePage();
    if (IsUtf8Name(codePage)) {
        return Utf16ToUtf8(text);
    }
    return EncodeWithIconv(text, codePage);
}

std::u16string AnsiToUtf16(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    std::string codePage = GetAnsiCodePage();
    if (IsUtf8Name(codePage)) {
        return Utf8ToUtf16(text);
    }
    return DecodeWithIconv(text, codePage);
}

bool SetAnsiCodePage(const std::string& name) {
    // Opened only to learn whether iconv knows the name; on failure the previous code page stays
    // in force.
    iconv_t cd = iconv_open(name.c_str(), "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    iconv_close(cd);
    std::lock_guard lock(g_codePageMutex);
    g_codePage = name;
    return true;
}

std::string GetAnsiCodePage() {
    std::lock_guard lock(g_codePageMutex);
    return g_codePage;
}

}  // namespace platform
