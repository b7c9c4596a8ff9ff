// The per-user registry through the system's registry calls (HKEY_CURRENT_USER).
#include "platform/Registry.h"

#include <vector>

#include "platform/win32/WinApi.h"

namespace platform {

using win32::Wide;

namespace {
// Sets the last error from a registry status and answers whether it succeeded.
bool Check(LSTATUS status) {
    ::SetLastError(static_cast<DWORD>(status));
    // The status goes into the last error on success too, so after a good call the last error
    // reads ERROR_SUCCESS rather than some older failure.
    return status == ERROR_SUCCESS;
}

// Creates the key if it is missing, missing parents included, then writes one value. The size
// counts bytes, and for strings it has to include the terminator.
bool SetValue(const std::u16string& key, const std::u16string& name, DWORD type, const void* data,
              DWORD size) {
    HKEY handle = nullptr;
    if (!Check(::RegCreateKeyExW(HKEY_CURRENT_USER, Wide(key), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle,
                                 nullptr))) {
        return false;
    }
    // The status is held until the key is closed and only then passed to Check, so closing cannot
    // disturb the last error the caller sees.
    const LSTATUS status =
        ::RegSetValueExW(handle, Wide(name), 0, type, static_cast<const BYTE*>(data), size);
    ::RegCloseKey(handle);
    return Check(status);
}

// The value's type and bytes; false with the last error set when it is missing.
bool QueryValue(const std::u16string& key, const std::u16string& name, DWORD* type, std::vector<BYTE>* data) {
    HKEY handle = nullptr;
    if (!Check(::RegOpenKeyExW(HKEY_CURRENT_USER, Wide(key), 0, KEY_QUERY_VALUE, &handle))) {
        return false;
    }
    DWORD size = 0;
    // With no buffer given, this call reports only the type and the size in bytes.
    LSTATUS status = ::RegQueryValueExW(handle, Wide(name), nullptr, type, nullptr, &size);
    // Another program may enlarge the value between the size query and the read. The read then
    // answers ERROR_MORE_DATA with the new size in size, and the loop tries again with a larger
    // buffer.
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        data->resize(size);
        status = ::RegQueryValueExW(handle, Wide(name), nullptr, type, data->data(), &size);
        if (status == ERROR_SUCCESS) {
            // The value may also have shrunk since its size was asked, so the buffer is cut to the
            // bytes really read.
            data->resize(size);
            break;
        }
    }
    ::RegCloseKey(handle);
    return Check(status);
}
}  // namespace

bool RegSetStringValue(const std::u16string& key, const std::u16string& name, const std::u16string& value) {
    // Bytes, not characters, with the terminator counted: "ab" gives (2 + 1) * 2 = 6.
    const DWORD size = static_cast<DWORD>((value.size() + 1) * sizeof(char16_t));
    return SetValue(key, name, REG_SZ, value.c_str(), size);
}

bool RegSetDwordValue(const std::u16string& key, const std::u16string& name, uint32_t value) {
    const DWORD data = value;
    return SetValue(key, name, REG_DWORD, &data, sizeof(data));
}

bool RegGetStringValue(const std::u16string& key, const std::u16string& name, std::u16string* value) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!QueryValue(key, name, &type, &data)) {
        return false;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        ::SetLastError(ERROR_UNSUPPORTED_TYPE);
        return false;
    }
    // The division drops an odd last byte: 7 stored bytes make 3 characters, and the copy below
    // takes just 6 bytes.
    std::u16string text(data.size() / sizeof(char16_t), u'\0');
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(text.size() * sizeof(char16_t)),
              reinterpret_cast<BYTE*>(text.data()));
    // Stored strings usually carry their terminator; some writers leave it out.
    while (!text.empty() && text.back() == u'\0') {
        text.pop_back();
    }
    *value = text;
    return true;
}

bool RegGetDwordValue(const std::u16string& key, const std::u16string& name, uint32_t* value) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!QueryValue(key, name, &type, &data)) {
        return false;
    }
    // The size check must come before the four bytes are indexed. They are joined lowest first, so
    // 2C 01 00 00 reads as 300.
    if (type != REG_DWORD || data.size() != sizeof(DWORD)) {
        ::SetLastError(ERROR_UNSUPPORTED_TYPE);
        return false;
    }
    *value = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
             (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
    return true;
}

uint32_t RegGetValueType(const std::u16string& key, const std::u16string& name) {
    DWORD type = 0;
    std::vector<BYTE> data;
    // REG_NONE is also 0, so only the last error tells a value of that type from a failed query.
    return QueryValue(key, name, &type, &data) ? type : 0;
}

bool RegKeyExists(const std::u16string& key) {
    HKEY handle = nullptr;
    // A key that exists but may not be opened for reading answers false as well; the last error
    // tells the two cases apart.
    if (!Check(::RegOpenKeyExW(HKEY_CURRENT_USER, Wide(key), 0, KEY_READ, &handle))) {
        return false;
    }
    ::RegCloseKey(handle);
    return true;
}

bool RegDeleteValue(const std::u16string& key, const std::u16string& name) {
    HKEY handle = nullptr;
    if (!Check(::RegOpenKeyExW(HKEY_CURRENT_USER, Wide(key), 0, KEY_SET_VALUE, &handle))) {
        return false;
    }
    const LSTATUS status = ::RegDeleteValueW(handle, Wide(name));
    ::RegCloseKey(handle);
    // Deleting a value that is not there counts as a failure, with ERROR_FILE_NOT_FOUND as the
    // last error.
    return Check(status);
}

}  // namespace platform
