#pragma once
// The private-profile rules for a text already in memory, for both back ends:
// lines, sections and "key = value" pairs, names compared as the system does.
// Inside the platform layer only.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::profile {

bool IsSpace(char16_t c);
std::u16string Trim(const std::u16string& s);
// The lines of a text, split at "\n" with one "\r" before it dropped.
std::vector<std::u16string> SplitLines(const std::u16string& all);
// The trimmed name of a "[section]" line.
std::optional<std::u16string> SectionName(const std::u16string& line);
// Splits "key = value" into its trimmed parts; nullopt for a line without "=".
std::optional<std::pair<std::u16string, std::u16string>> KeyValue(const std::u16string& line);
// The first value of the key in the section, one pair of surrounding quotes removed.
std::optional<std::u16string> Lookup(const std::vector<std::u16string>& lines, const std::u16string& section,
                                     const std::u16string& key);
// The value's leading decimal number with an optional sign, as GetPrivateProfileInt reads it.
int LeadingInt(const std::u16string& value);
// What a missing key reads as: the default without trailing blanks, cut to the buffer.
std::u16string CutToBuffer(std::u16string value, size_t bufferSize);

}  // namespace platform::profile
