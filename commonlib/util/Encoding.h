#pragma once
// Text conversion, printf-style formatting, small string operations and hex output.

#include <fmt/printf.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
// Characters the ANSI code page cannot represent become a space.
std::string ToAnsi(std::u16string_view text);
std::u16string FromAnsi(std::string_view text);

namespace encoding_detail {
// UTF-16 arguments are formatted as UTF-8; everything else passes through to {fmt}.
inline std::string Arg(const std::u16string& s) {
    return ToUtf8(s);
}
inline std::string Arg(std::u16string_view s) {
    return ToUtf8(s);
}
inline std::string Arg(const char16_t* s) {
    return s != nullptr ? ToUtf8(s) : std::string("(null)");
}
inline std::string Arg(char16_t* s) {
    return Arg(static_cast<const char16_t*>(s));
}
inline const char* Arg(const char* s) {
    return s != nullptr ? s : "(null)";
}
template <size_t N>
std::string Arg(const char16_t (&s)[N]) {
    return ToUtf8(std::u16string_view(s));
}
template <typename T>
const T& Arg(const T& value) {
    return value;
}

std::string Printf(std::string_view format, fmt::printf_args args);
}  // namespace encoding_detail

// printf-style formatting that checks argument types at run time: a mismatch
// yields the format text itself rather than undefined behaviour.
template <typename... Args>
std::string FormatA(std::string_view format, const Args&... args) {
    return encoding_detail::Printf(format, fmt::make_printf_args(encoding_detail::Arg(args)...));
}
template <typename... Args>
std::u16string FormatW(std::u16string_view format, const Args&... args) {
    return FromUtf8(
        encoding_detail::Printf(ToUtf8(format), fmt::make_printf_args(encoding_detail::Arg(args)...)));
}

std::u16string ToText(int32_t value);
std::u16string ToText(uint32_t value);
std::u16string ToText(int64_t value);
std::string ToTextA(int32_t value);
std::string ToTextA(uint32_t value);
std::string ToTextA(int64_t value);

// White space as the C library classifies wide characters.
std::u16string Trim(std::u16string_view text);
// What lies between the first quotation mark and the next; unchanged without one.
std::u16string StripQuotes(std::u16string_view text);
std::u16string ReplaceAll(std::u16string_view text, std::u16string_view what, std::u16string_view with);
std::u16string ToLower(std::u16string_view text);
// Pieces between ";" characters.
std::vector<std::u16string> SplitList(std::u16string_view text, bool skipEmpty);
std::vector<std::string> SplitListA(std::string_view text);

// Two characters per byte: "%02x" for digests and hardware addresses, "%02X" for ciphered records.
std::string ToHexLower(const void* data, size_t size);
std::string ToHexUpper(const void* data, size_t size);
