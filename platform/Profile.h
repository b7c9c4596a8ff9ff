#pragma once
// Profile (INI) files with the semantics of the Windows private-profile calls:
// section and key names compare case-insensitively, values are trimmed and lose
// one pair of surrounding quotes, results are cut to the caller's buffer size.
// A file that starts with FF FE is UTF-16 little-endian; any other is read in
// the ANSI code page. Writes keep the file's encoding and replace it atomically.

#include <cstddef>
#include <string>

namespace platform {

// At most bufferSize - 1 characters, as a Windows buffer of that size holds.
std::u16string GetPrivateProfileString(const std::u16string& section, const std::u16string& key,
                                       const std::u16string& defaultValue, size_t bufferSize,
                                       const std::u16string& path);
// The value's leading decimal number (with an optional sign), 0 when it has
// none, or the default when the key is missing.
int GetPrivateProfileInt(const std::u16string& section, const std::u16string& key, int defaultValue,
                         const std::u16string& path);
// Creates the file and the section when missing. False with the last error set
// when the file cannot be written.
bool WritePrivateProfileString(const std::u16string& section, const std::u16string& key,
                               const std::u16string& value, const std::u16string& path);

}  // namespace platform
