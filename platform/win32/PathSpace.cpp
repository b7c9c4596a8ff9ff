// The Windows path space is the system's own: a Windows path is the host path,
// drives are the system's, special folders come from the shell. The "host" form
// of a path is its UTF-8 text, for the code that keeps host paths as bytes.
#include "platform/PathSpace.h"

#include <mutex>

#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/win32/WinApi.h"

namespace platform {

using win32::Wide;

namespace {
std::mutex g_mutex;
std::optional<uint64_t> g_freeSpaceOverride;
std::u16string g_moduleFileNameOverride;

// "C", "C:" or "C:\..." -> "C:\"; empty for anything without a drive letter.
std::u16string DriveRoot(const std::u16string& path) {
    if (path.empty()) {
        return {};
    }
    const char16_t letter = path[0];
    const bool isLetter = (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
    if (!isLetter || (path.size() > 1 && path[1] != u':')) {
        return {};
    }
    return std::u16string(1, letter) + u":\\";
}
}  // namespace

// There is no prefix on Windows; the build's own data live in the system's folders.
std::string PrefixDir() {
    return {};
}

void ResetPrefixForTesting() {}

std::vector<char16_t> GetDriveLetters() {
    std::vector<char16_t> letters;
    const DWORD mask = ::GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if ((mask & (1u << i)) != 0) {
            letters.push_back(static_cast<char16_t>(u'A' + i));
        }
    }
    return letters;
}

uint32_t GetDriveType(const std::u16string& root) {
    const std::u16string drive = DriveRoot(root);
    if (drive.empty()) {
        return DRIVE_NO_ROOT_DIR;
    }
    return ::GetDriveTypeW(Wide(drive));
}

// A drive letter for a folder, as "subst" makes one.
bool DefineDrive(char16_t letter, const std::string& hostTarget) {
    const std::u16string device = std::u16string(1, letter) + u":";
    const std::u16string target = Utf8ToUtf16(hostTarget);
    ::DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, Wide(device), nullptr);
    return ::DefineDosDeviceW(0, Wide(device), Wide(target)) != 0;
}

bool GetDiskFreeSpace(const std::u16string& path, uint64_t* freeToCaller, uint64_t* totalBytes) {
    const std::u16string drive = DriveRoot(path);
    ULARGE_INTEGER available;
    ULARGE_INTEGER total;
    if (!::GetDiskFreeSpaceExW(drive.empty() ? Wide(path) : Wide(drive), &available, &total, nullptr)) {
        return false;
    }
    std::lock_guard lock(g_mutex);
    // Either may be null, as the system's own call allows.
    if (freeToCaller != nullptr) {
        *freeToCaller = g_freeSpaceOverride.value_or(available.QuadPart);
    }
    if (totalBytes != nullptr) {
        *totalBytes = total.QuadPart;
    }
    return true;
}

void SetFreeSpaceOverrideForTesting(std::optional<uint64_t> freeBytes) {
    std::lock_guard lock(g_mutex);
    g_freeSpaceOverride = freeBytes;
}

std::optional<std::string> ToHostPath(const std::u16string& windowsPath) {
    if (windowsPath.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    // One spelling per drive, as the POSIX path space gives: host paths are
    // compared as text, and "d:" and "D:" are the same drive.
    std::u16string path = windowsPath;
    if (path.size() >= 2 && path[1] == u':' && path[0] >= u'a' && path[0] <= u'z') {
        path[0] = static_cast<char16_t>(path[0] - u'a' + u'A');
    }
    return Utf16ToUtf8(path);
}

std::u16string FromHostPath(const std::string& hostPath) {
    return Utf8ToUtf16(hostPath);
}

std::u16string GetModuleFileName() {
    {
        std::lock_guard lock(g_mutex);
        if (!g_moduleFileNameOverride.empty()) {
            return g_moduleFileNameOverride;
        }
    }
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            return win32::FromWide(buffer.c_str(), length);
        }
        buffer.resize(buffer.size() * 2);
    }
}

void SetModuleFileNameForTesting(const std::u16string& windowsPath) {
    std::lock_guard lock(g_mutex);
    g_moduleFileNameOverride = windowsPath;
}

std::u16string GetSpecialFolderPath(SpecialFolder folder, bool create) {
    int id = CSIDL_PERSONAL;
    if (folder == SpecialFolder::CommonAppData) {
        id = CSIDL_COMMON_APPDATA;
    } else if (folder == SpecialFolder::CommonDocuments) {
        id = CSIDL_COMMON_DOCUMENTS;
    }
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, id | (create ? CSIDL_FLAG_CREATE : 0), nullptr, SHGFP_TYPE_CURRENT,
                                  path))) {
        return {};
    }
    return win32::FromWide(path);
}

}  // namespace platform
