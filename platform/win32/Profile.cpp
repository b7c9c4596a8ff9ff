// Profile files through the system's private-profile calls, which own the rules
// (case, trimming, quotes, buffer sizes, encodings). CProfileFile checks the file
// once and then asks the system for each key, as the system has no call that
// parses a profile from memory.
#include "platform/Profile.h"

#include <vector>

#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/common/ProfileLines.h"
#include "platform/win32/WinApi.h"

namespace platform {

using win32::Wide;

namespace {
// bufferSize counts the terminating zero, so at most bufferSize - 1 characters come back: a size
// of 4 turns "hello" into "hel".
std::u16string ReadString(const std::u16string& section, const std::u16string& key,
                          const std::u16string& defaultValue, size_t bufferSize, const std::u16string& path) {
    if (bufferSize == 0) {
        return {};
    }
    std::vector<wchar_t> buffer(bufferSize, L'\0');
    const DWORD length =
        ::GetPrivateProfileStringW(Wide(section), Wide(key), Wide(defaultValue), buffer.data(),
                                   static_cast<DWORD>(bufferSize), Wide(path));
    return win32::FromWide(buffer.data(), length);
}

// Missing, not a regular file, too large, or fit to be read.
FileRefusal Check(const std::u16string& path, uint64_t maxBytes) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(Wide(path), GetFileExInfoStandard, &data)) {
        const DWORD error = ::GetLastError();
        // Only these two errors mean that the file is absent. Others, such as denied access, are
        // reported as Failed, so that a caller can tell an unreadable file from none.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileRefusal::Missing
                                                                              : FileRefusal::Failed;
    }
    // A folder or device is refused before its size is looked at.
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return FileRefusal::NotRegular;
    }
    // The size comes in two 32-bit halves, and the cast must precede the shift: high 1 and low 0
    // give 4294967296. A file of exactly maxBytes is accepted.
    const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return size > maxBytes ? FileRefusal::TooLarge : FileRefusal::None;
}
}  // namespace

// Give a path with its folder: the system looks for a bare file name in the Windows folder.
std::u16string GetPrivateProfileString(const std::u16string& section, const std::u16string& key,
                                       const std::u16string& defaultValue, size_t bufferSize,
                                       const std::u16string& path) {
    return ReadString(section, key, defaultValue, bufferSize, path);
}

int GetPrivateProfileInt(const std::u16string& section, const std::u16string& key, int defaultValue,
                         const std::u16string& path) {
    // The system returns an unsigned number; the cast brings back negative values, so 4294967295
    // becomes -1.
    return static_cast<int>(::GetPrivateProfileIntW(Wide(section), Wide(key), defaultValue, Wide(path)));
}

bool WritePrivateProfileString(const std::u16string& section, const std::u16string& key,
                               const std::u16string& value, const std::u16string& path) {
    return ::WritePrivateProfileStringW(Wide(section), Wide(key), Wide(value), Wide(path)) != 0;
}

// Checks the file without reading its contents. The path is stored only when the check passes, and
// an empty m_path is what GetString and GetInt take as the sign not to ask the system. The reason
// for a refusal stays in m_refusal.
CProfileFile CProfileFile::Read(const std::u16string& path, uint64_t maxBytes) {
    CProfileFile file;
    file.m_refusal = Check(path, maxBytes);
    if (file.m_refusal == FileRefusal::None) {
        file.m_path = path;
    }
    return file;
}

CProfileFile CProfileFile::ReadHost(const std::string& hostPath, uint64_t maxBytes) {
    // The host form of a path is UTF-8 here, so converting it is all that sets this apart from
    // Read.
    return Read(Utf8ToUtf16(hostPath), maxBytes);
}

// A refused file reads as empty: every key has its default.
std::u16string CProfileFile::GetString(const std::u16string& section, const std::u16string& key,
                                       const std::u16string& defaultValue, size_t bufferSize) const {
    if (!m_path.empty()) {
        return ReadString(section, key, defaultValue, bufferSize, m_path);
    }
    // Without a path the answer comes from m_lines, which Read leaves empty for a refused file, so
    // the lookup falls through to the default.
    if (auto found = profile::Lookup(m_lines, section, key)) {
        return profile::CutToBuffer(std::move(*found), bufferSize);
    }
    // Must come before the subtraction below, where a size of 0 would wrap round to the largest
    // size_t and return the default uncut.
    if (bufferSize == 0) {
        return {};
    }
    // The default is treated as the system would treat it, so that both branches agree: blanks are
    // trimmed first, then the text is cut. "abc  " with a bufferSize of 3 becomes "abc" and then
    // "ab".
    std::u16string value = defaultValue;
    while (!value.empty() && (value.back() == u' ' || value.back() == u'\t')) {
        value.pop_back();  // the system trims a default's trailing blanks
    }
    return value.substr(0, bufferSize - 1);
}

// Makes the same choice by m_path as GetString. The default is returned as it is when the key is
// not found.
int CProfileFile::GetInt(const std::u16string& section, const std::u16string& key, int defaultValue) const {
    if (m_path.empty()) {
        const std::optional<std::u16string> found = profile::Lookup(m_lines, section, key);
        return found ? profile::LeadingInt(*found) : defaultValue;
    }
    return GetPrivateProfileInt(section, key, defaultValue, m_path);
}

}  // namespace platform
