#pragma once
// Profile (INI) files with the semantics of the Windows private-profile calls:
// section and key names compare case-insensitively, values are trimmed and lose
// one pair of surrounding quotes, results are cut to the caller's buffer size.
// A file that starts with FF FE is UTF-16 little-endian, FE FF big-endian; any
// other is read in the ANSI code page. Only a regular file is read (anything
// else reads as empty). Writes keep the file's encoding and replace it atomically.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/RegularFile.h"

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

// One profile file read once, for a caller that looks up many keys (the calls
// above read the file again each time, as Windows does). Lookups follow the same
// rules. A file that is missing, not a regular file or over the limit reads as
// empty, and Refusal says which.
class CProfileFile {
public:
    static constexpr uint64_t kNoLimit = UINT64_MAX;
    static CProfileFile Read(const std::u16string& path, uint64_t maxBytes = kNoLimit);
    static CProfileFile ReadHost(const std::string& hostPath, uint64_t maxBytes = kNoLimit);
    // A profile text already in memory (no file is read), by the same rules.
    static CProfileFile FromText(const std::u16string& text);

    FileRefusal Refusal() const { return m_refusal; }
    std::u16string GetString(const std::u16string& section, const std::u16string& key,
                             const std::u16string& defaultValue, size_t bufferSize) const;
    int GetInt(const std::u16string& section, const std::u16string& key, int defaultValue) const;

private:
    FileRefusal m_refusal = FileRefusal::Missing;
    std::vector<std::u16string> m_lines;
    std::u16string m_path;  // the file the system reads on each lookup (Windows), unless from text
};

}  // namespace platform
