#pragma once
// System utilities: operating-system identification, folders, auto-start,
// processes, size and time texts, the machine's address and disk space, and
// URL helpers. Failures come back as empty text, 0, false or an error code.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The value's leading decimal number after white space, with an optional sign,
// as the C runtime's wide-string conversion reads it: 0 when there is none,
// saturated at the 32-bit limits.
int32_t DecimalToInt(std::u16string_view text);

// ---- Formatting
// Byte counts as "999 B", "0.98 KB", "1.00 MB" (spaced) or "0.98KB" (compact).
std::u16string FormatSize(uint64_t bytes, bool spaced);
// Unix time as local time "%d-%02d-%02d %02d:%02d:%02d".
std::u16string FormatTime(int64_t unixTime);

// ---- URL helpers
std::u16string GetUrlHost(const std::u16string& url);
// The port after the host, else 443 for HTTPS and 80 otherwise.
int GetUrlPort(const std::u16string& url);
// Longer than 5 characters and beginning with "https" (case-sensitive).
bool IsHttpsUrl(const std::u16string& url);
// All HTTPS URLs first, each group in its order; unchanged without an HTTPS URL.
void SortHttpsFirst(std::vector<std::u16string>& urls);
// Non-empty and only digits and ".".
bool IsNumericAddress(const std::u16string& text);
