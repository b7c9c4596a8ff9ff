// Text conversions through the system's code-page tables. The ANSI code page is
// the system's (GetACP) until a program picks another.
#include "platform/CodePage.h"

#include <atomic>
#include <string>

#include "platform/win32/WinApi.h"

namespace platform {

namespace {
std::atomic<UINT> g_codePage{0};  // 0: the system's ANSI code page

UINT AnsiCodePage() {
    const UINT chosen = g_codePage.load();
    return chosen != 0 ? chosen : ::GetACP();
}

std::string Encode(std::u16string_view text, UINT codePage) {
    if (text.empty()) {
        return {};
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = static_cast<int>(text.size());
    // UTF-8 represents everything but lone surrogates, which become U+FFFD;
    // other code pages write a space for what they lack.
    const bool utf8 = codePage == CP_UTF8;
    const char* fallback = utf8 ? nullptr : " ";
    const int size = ::WideCharToMultiByte(codePage, 0, wide, length, nullptr, 0, fallback, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(codePage, 0, wide, length, out.data(), size, fallback, nullptr);
    return out;
}

std::u16string Decode(std::string_view text, UINT codePage) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size = ::MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    std::u16string out(static_cast<size_t>(size), u'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), length, reinterpret_cast<wchar_t*>(out.data()), size);
    return out;
}

// "CP936", "936", "UTF-8" -> the code page number; 0 for a name that is none.
UINT CodePageFromName(const std::string& name) {
    if (name == "UTF-8" || name == "utf-8" || name == "UTF8") {
        return CP_UTF8;
    }
    std::string digits = name;
    if (digits.size() > 2 && (digits.starts_with("CP") || digits.starts_with("cp"))) {
        digits = digits.substr(2);
    }
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    const UINT page = static_cast<UINT>(std::stoul(digits));
    return ::IsValidCodePage(page) ? page : 0;
}
}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    return Encode(text, CP_UTF8);
}

std::u16string Utf8ToUtf16(std::string_view text) {
    return Decode(text, CP_UTF8);
}

// Windows names are UTF-16 already; their byte form here is UTF-8.
std::u16string HostToUtf16(std::string_view hostText) {
    return Utf8ToUtf16(hostText);
}

std::string Utf16ToHost(std::u16string_view text) {
    return Utf16ToUtf8(text);
}

std::string Utf16ToAnsi(std::u16string_view text) {
    return Encode(text, AnsiCodePage());
}

std::u16string AnsiToUtf16(std::string_view text) {
    return Decode(text, AnsiCodePage());
}

bool SetAnsiCodePage(const std::string& name) {
    const UINT page = CodePageFromName(name);
    if (page == 0) {
        return false;
    }
    g_codePage.store(page);
    return true;
}

std::string GetAnsiCodePage() {
    const UINT page = AnsiCodePage();
    return page == CP_UTF8 ? "UTF-8" : "CP" + std::to_string(page);
}

}  // namespace platform
