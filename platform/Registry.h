#pragma once
// The per-user registry (HKEY_CURRENT_USER only): keys such as
// "Software\Microsoft\Windows\CurrentVersion\Run" holding named values. Key and
// value names compare case-insensitively. The store is one UTF-8 text file,
// <prefix>/user.reg; every change rewrites it atomically (a temporary file,
// then a rename) under a file lock, so processes sharing a prefix never lose
// each other's values. Lines this code cannot read are kept as they are.

#include <cstdint>
#include <string>

namespace platform {

inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t ERROR_UNSUPPORTED_TYPE = 1630;

// Creates the key when missing. False with the last error set when the store
// cannot be written.
bool RegSetStringValue(const std::u16string& key, const std::u16string& name, const std::u16string& value);
bool RegSetDwordValue(const std::u16string& key, const std::u16string& name, uint32_t value);
// False with ERROR_FILE_NOT_FOUND when the key or the value is missing, and
// ERROR_UNSUPPORTED_TYPE when the value has another type.
bool RegGetStringValue(const std::u16string& key, const std::u16string& name, std::u16string* value);
bool RegGetDwordValue(const std::u16string& key, const std::u16string& name, uint32_t* value);
// The value's type (REG_SZ or REG_DWORD), or 0 with ERROR_FILE_NOT_FOUND.
uint32_t RegGetValueType(const std::u16string& key, const std::u16string& name);
bool RegKeyExists(const std::u16string& key);
// False with ERROR_FILE_NOT_FOUND when there was no such value.
bool RegDeleteValue(const std::u16string& key, const std::u16string& name);

}  // namespace platform
