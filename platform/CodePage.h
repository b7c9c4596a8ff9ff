#pragma once
// Text conversion at the system's boundaries: UTF-16 inside, UTF-8 and the
// "ANSI" code page outside. The ANSI code page is a process setting; it is
// UTF-8 unless changed (for example to "CP936").

#include <string>
#include <string_view>

namespace platform {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// Host names and arguments are bytes, not always UTF-8: a byte that is not part
// of valid UTF-8 becomes the unit U+DC80-U+DCFF (0xDC00 + byte) and back, so
// host text survives the trip through UTF-16 exactly.
std::u16string HostToUtf16(std::string_view hostText);
std::string Utf16ToHost(std::u16string_view text);

// Characters the code page cannot represent become a space.
std::string Utf16ToAnsi(std::u16string_view text);
std::u16string AnsiToUtf16(std::string_view text);

// Any name iconv knows. Returns false (and keeps the old one) for an unknown name.
bool SetAnsiCodePage(const std::string& name);
std::string GetAnsiCodePage();

}  // namespace platform
