// Path comparison as Windows does it: the full path with either separator,
// links resolved where the path exists, names compared without case.
#include "platform/PathSpace.h"
#include "platform/win32/WinApi.h"

namespace platform {

namespace {

// Makes the path absolute against the current directory, whether or not it exists; empty on
// failure.
std::wstring FullPath(const std::wstring& path) {
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return {};
    }
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    // The first call counts the terminating zero and the second does not: for "C:\a" size is 5 and
    // length 4. A length of size or more means the path no longer fitted, and the result is empty.
    full.resize(length < size ? length : 0);
    return full;
}

// The final path of an existing file or folder, without its "\\?\" prefix; empty when missing.
std::wstring FinalPath(const std::wstring& path) {
    // Access 0 is enough to ask for the name and all sharing is allowed, so files in use by others
    // can still be opened. Without the backup flag folders could not be opened.
    HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    wchar_t buffer[32768];
    const DWORD length = ::GetFinalPathNameByHandleW(handle, buffer, static_cast<DWORD>(std::size(buffer)),
                                                     FILE_NAME_NORMALIZED);
    ::CloseHandle(handle);
    if (length == 0 || length >= std::size(buffer)) {
        return {};
    }
    std::wstring final(buffer, length);
    // This test has to come first, as the shorter prefix matches these paths too.
    // "\\?\UNC\server\share" loses 8 characters and becomes "\\server\share".
    if (final.starts_with(L"\\\\?\\UNC\\")) {
        final = L"\\\\" + final.substr(8);
    } else if (final.starts_with(L"\\\\?\\")) {
        final = final.substr(4);
    }
    return final;
}

// Brings a path to the one form that SamePath and PathIsInside compare. A path that cannot be
// opened keeps its absolute form; empty means it could not be resolved.
std::wstring Resolved(const std::u16string& path) {
    if (path.empty()) {
        return {};
    }
    std::wstring full = FullPath(win32::Wide(path));
    if (full.empty()) {
        return {};
    }
    if (std::wstring final = FinalPath(full); !final.empty()) {
        full = std::move(final);
    }
    for (wchar_t& c : full) {
        c = c == L'/' ? L'\\' : c;
    }
    // Trailing separators go, but a root such as "C:\" keeps its own, since "C:" alone means
    // something else.
    while (full.size() > 3 && full.back() == L'\\') {
        full.pop_back();
    }
    return full;
}

// Takes lengths because PathIsInside compares just the start of a longer string. The comparison is
// ordinal, so the user's locale has no influence.
bool SameIgnoringCase(const wchar_t* a, int aLength, const wchar_t* b, int bLength) {
    return ::CompareStringOrdinal(a, aLength, b, bLength, TRUE) == CSTR_EQUAL;
}

}  // namespace

// Paths that cannot be resolved equal nothing, not even each other.
bool SamePath(const std::u16string& a, const std::u16string& b) {
    const std::wstring first = Resolved(a);
    const std::wstring second = Resolved(b);
    return !first.empty() && !second.empty() &&
           SameIgnoringCase(first.data(), static_cast<int>(first.size()), second.data(),
                            static_cast<int>(second.size()));
}

bool PathIsInside(const std::u16string& path, const std::u16string& folder) {
    const std::wstring inner = Resolved(path);
    std::wstring outer = Resolved(folder);
    if (inner.empty() || outer.empty()) {
        return false;
    }
    // The closing separator makes the match end at a whole name: "C:\data" becomes "C:\data\",
    // which "C:\database\x" does not start with. The folder itself is shorter than that, so it is
    // not inside itself.
    if (outer.back() != L'\\') {
        outer.push_back(L'\\');
    }
    return inner.size() > outer.size() && SameIgnoringCase(inner.data(), static_cast<int>(outer.size()),
                                                           outer.data(), static_cast<int>(outer.size()));
}

bool FileNamesIgnoreCase() {
    return true;
}

}  // namespace platform
