/*
 * Works on Windows-style paths and on the folders and files they name, through the platform layer.
 * The path functions are pure text work, with NormalizePath as the base for finding parents and
 * names; the others ask or change the file system. Folder creation walks a path downwards from its
 * drive, while the checks for whether a folder can be made or written to walk upwards to the
 * nearest thing that exists. Failures come back as return values, and only CreateDirByVk also logs
 * them. The shared state is the executable's folder and the log path, each fixed at first use.
 */
#include "commonlib/util/FileUtils.h"

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "commonlib/logger/Logger.h"
#include "commonlib/util/Encoding.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/LocalTime.h"
#include "platform/PathSpace.h"

namespace {

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// False for a missing path as well as for a file, so callers cannot tell the two apart.
bool IsDirectory(const std::u16string& path) {
    platform::FileAttributes attributes;
    return platform::GetFileAttributes(path, &attributes) && attributes.directory;
}

// True for folders as well as files.
bool Exists(const std::u16string& path) {
    platform::FileAttributes attributes;
    return platform::GetFileAttributes(path, &attributes);
}

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Bounds how many taken names IsDirWritable steps past before it gives up.
constexpr int kProbeAttempts = 16;

// One entry of a tree being deleted. A link goes as the link and is never
// descended into, so nothing outside the tree is touched.
void DeleteEntry(const std::u16string& child, const platform::DirEntry& entry) {
    // This test comes first because a link to a folder may also be marked as a directory, and the
    // branch below would then descend into its target.
    if (entry.link) {
        if (entry.directory) {
            platform::RemoveDirectory(child);
        } else {
            platform::DeleteFile(child);
        }
    } else if (entry.directory) {
        // DeleteDirTree needs the trailing separator, since it appends names directly. Results are
        // not passed up: whatever survives makes the removal of the enclosing folder fail, and
        // that is what the caller sees.
        DeleteDirTree(child + u"\\");
    } else if (!platform::DeleteFile(child)) {
        // Windows refuses to delete a read-only file, so the attribute is cleared and the deletion
        // tried once more.
        platform::SetReadOnly(child, false);
        platform::DeleteFile(child);
    }
}

}  // namespace

std::u16string NormalizePath(const std::u16string& path) {
    std::u16string out;
    out.reserve(path.size());
    for (char16_t c : path) {
        if (IsSeparator(c)) {
            // Writes a separator only if the output does not already end in one: "D:/a//b/"
            // becomes "D:\a\b". A lone "\" ends up empty and "D:\" becomes "D:".
            if (out.empty() || out.back() != u'\\') {
                out.push_back(u'\\');
            }
        } else {
            out.push_back(c);
        }
    }
    if (!out.empty() && out.back() == u'\\') {
        out.pop_back();
    }
    return out;
}

std::u16string GetModuleDir() {
    static const std::u16string dir = [] {
        std::u16string module = platform::GetModuleFileName();
        size_t slash = module.find_last_of(u'\\');
        return slash == std::u16string::npos ? std::u16string() : module.substr(0, slash);
    }();
    return dir;
}

// "D:\a\b" gives "D:\a", and "D:" gives an empty string. Loops that climb a path rely on that
// shrinking to end.
std::u16string GetParentDir(const std::u16string& path) {
    std::u16string normal = NormalizePath(path);
    size_t slash = normal.find_last_of(u'\\');
    return slash == std::u16string::npos ? std::u16string() : normal.substr(0, slash);
}

// A trailing separator does not count: "D:\a\b\" gives "b". A path without separators is returned
// whole, once normalised.
std::u16string GetFileName(const std::u16string& path) {
    std::u16string normal = NormalizePath(path);
    size_t slash = normal.find_last_of(u'\\');
    return slash == std::u16string::npos ? normal : normal.substr(slash + 1);
}

// Splits at "\" only, so a "/" stays inside its piece and is refused below; normalise first if the
// path may contain one. Empty pieces pass, so a trailing or doubled "\" does not make a path
// invalid.
bool IsValidInstallPath(const std::u16string& path) {
    if (path.empty()) {
        return false;
    }
    std::vector<std::u16string> parts;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find(u'\\', start);
        parts.push_back(path.substr(start, slash == std::u16string::npos ? slash : slash - start));
        if (slash == std::u16string::npos) {
            break;
        }
        start = slash + 1;
    }
    // The first piece has to be a drive such as "D:", which rules out relative and network paths.
    if (parts[0].size() != 2 || parts[0][1] != u':') {
        return false;
    }
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].find_first_of(u"\\/:*?\"<>|") != std::u16string::npos) {
            return false;
        }
    }
    return true;
}

bool DirCanBeMade(const std::u16string& path) {
    const std::u16string normal = NormalizePath(path);
    if (!IsValidInstallPath(normal) || !DriveExists(normal)) {
        return false;
    }
    // Climbs from the deepest folder, and the first thing that exists decides. For "D:\a\b\c"
    // where "D:\a" is a file, c and b are not found and a gives false. The loop stops at the two
    // units of "D:", whose existence was checked above.
    for (std::u16string dir = normal; dir.size() > 2; dir = GetParentDir(dir)) {
        platform::FileAttributes attributes;
        if (platform::GetFileAttributes(dir, &attributes)) {
            return attributes.directory;
        }
    }
    return true;
}

// Looks at the first two units only, so a full path may be passed. Only fixed drives count; a
// removable or network drive gives false.
bool DriveExists(const std::u16string& path) {
    if (path.size() < 2) {
        return false;
    }
    return platform::GetDriveType(path.substr(0, 2) + u"\\") == platform::DRIVE_FIXED;
}

// unixTime is written only on success.
bool GetFileModifiedTime(const std::u16string& path, int64_t& unixTime) {
    std::u16string full = (path.size() >= 2 && path[1] == u':') ? path : GetModuleDir() + u"\\" + path;
    platform::FileAttributes attributes;
    if (!platform::GetFileAttributes(full, &attributes)) {
        return false;
    }
    unixTime = attributes.lastWriteTime;
    return true;
}

// Creates each missing folder from the drive down. Network and relative paths are refused before
// anything is touched. Folders made before a failure stay in place.
bool CreateDirByVk(const std::u16string& path) {
    if (path.empty()) {
        return false;
    }
    if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
        return false;
    }
    if (path.size() < 2 || path[1] != u':') {
        return false;
    }
    std::u16string full = path;
    // The loop acts at separators, so a closing one is needed for the last folder to be created
    // too.
    if (!IsSeparator(full.back())) {
        full.push_back(u'\\');
    }
    // For "D:\a\b\" the prefixes are "D:", "D:\a" and "D:\a\b", so each parent exists before its
    // child is created.
    for (size_t i = 0; i < full.size(); ++i) {
        if (!IsSeparator(full[i])) {
            continue;
        }
        std::u16string prefix = full.substr(0, i);
        if (prefix.size() <= 2 || IsSeparator(prefix.back())) {
            // The drive itself ("D:") and doubled separators name nothing new to create.
            if (prefix.size() <= 2 && !DriveExists(prefix)) {
                // The error code is given outright because DriveExists returns only a yes or no.
                LogEvent(LOG_ERRO, 220, u"util\\FileUtils", u"CreateDirByVk:%s GetLastError %u", full,
                         platform::ERROR_PATH_NOT_FOUND);
                return false;
            }
            continue;
        }
        if (IsDirectory(prefix)) {
            continue;
        }
        if (!platform::CreateDirectory(prefix)) {
            LogEvent(LOG_ERRO, 220, u"util\\FileUtils", u"CreateDirByVk:%s GetLastError %u", full,
                     platform::GetLastError());
            return false;
        }
    }
    return true;
}

std::u16string LogFilePath() {
    // One run writes one file: the start time and the path are fixed at the first request.
    static const std::u16string path = MakeLogFilePath(GetModuleDir(), platform::GetLocalTime());
    // Runs on every call, so the folder comes back if it was deleted meanwhile. The path is
    // returned even when the folder cannot be made.
    CreateDirByVk(GetModuleDir() + u"\\MiniLog");
    return path;
}

bool DeleteDirTree(const std::u16string& folder) {
    if (folder == u"\\" || folder == u"/") {
        return true;
    }
    platform::FileAttributes attributes;
    // A tree that is already gone counts as deleted.
    if (!platform::GetFileAttributes(NormalizePath(folder), &attributes)) {
        return true;
    }
    if (attributes.link) {
        // A link given as the tree goes as the link; what it points at is not ours.
        return platform::RemoveDirectory(NormalizePath(folder));
    }
    std::vector<platform::DirEntry> entries;
    if (platform::FindFiles(folder + u"*.*", &entries)) {
        for (const auto& entry : entries) {
            // Following these two entries would recurse into the folder itself and its parent.
            if (entry.name == u"." || entry.name == u"..") {
                continue;
            }
            DeleteEntry(folder + entry.name, entry);
        }
    }
    // Succeeds only for an empty folder, so this result also covers every entry deleted above.
    return platform::RemoveDirectory(folder);
}

// Finds out by creating a file, in the folder itself or, if it does not exist yet, in its nearest
// existing ancestor.
bool IsDirWritable(const std::u16string& path) {
    std::u16string dir = path;
    while (!dir.empty() && !IsDirectory(dir)) {
        dir = GetParentDir(dir);
    }
    if (dir.empty()) {
        return false;
    }
    // The name is predictable, so whatever already stands there (a file, a link)
    // is left alone: the probe is created new, never opened or truncated.
    const int stamp = static_cast<int>(std::time(nullptr));
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        std::u16string probe = attempt == 0 ? FormatW(u"%s\\vktest_%d.xqvk", dir, stamp)
                                            : FormatW(u"%s\\vktest_%d_%d.xqvk", dir, stamp, attempt);
        platform::FileHandle handle = platform::CreateFile(
            probe, platform::ACCESS_WRITE, platform::SHARE_NONE, platform::Creation::CreateNew, false);
        if (handle != platform::INVALID_FILE_HANDLE) {
            platform::CloseHandle(handle);
            platform::DeleteFile(probe);
            return true;
        }
        // Read straight after the failed creation, before another call can replace it. A taken
        // name leads to the next one, such as vktest_100_1.xqvk after vktest_100.xqvk; any other
        // error means the folder cannot be written to.
        const uint32_t error = platform::GetLastError();
        if (error != platform::ERROR_FILE_EXISTS && error != platform::ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return false;
}

bool CreateBlankFile(const std::u16string& path) {
    // The result can be ignored: without the folder, the creation below fails and reports it.
    CreateDirByVk(GetParentDir(path));
    platform::FileHandle handle = platform::CreateFile(path, platform::ACCESS_WRITE, platform::SHARE_NONE,
                                                       platform::Creation::CreateAlways, false);
    if (handle == platform::INVALID_FILE_HANDLE) {
        return false;
    }
    platform::CloseHandle(handle);
    return true;
}

// Creates a file holding just the UTF-16 little-endian byte order mark. An existing file is left
// untouched and gives false, and the folder must already exist.
bool CreateUnicodeFile(const std::u16string& path) {
    platform::FileHandle handle = platform::CreateFile(path, platform::ACCESS_WRITE, platform::SHARE_NONE,
                                                       platform::Creation::CreateNew, false);
    if (handle == platform::INVALID_FILE_HANDLE) {
        return false;
    }
    static const unsigned char bom[2] = {0xFF, 0xFE};
    uint32_t written = 0;
    bool ok = platform::WriteFile(handle, bom, sizeof(bom), &written) && written == sizeof(bom);
    platform::CloseHandle(handle);
    return ok;
}

bool DeleteFileRetry(const std::u16string& path, int retries) {
    if (!Exists(path)) {
        return true;
    }
    // Makes retries + 1 attempts with growing pauses: for 3 retries, four attempts with waits of
    // 1, 101 and 201 ms between them. There is no wait after the last.
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (platform::DeleteFile(path)) {
            return true;
        }
        if (retries != 0 && attempt < retries) {
            SleepMs(attempt * 100 + 1);
        }
    }
    return false;
}

bool MoveFileRetry(const std::u16string& from, const std::u16string& to, int retries) {
    // A missing source cannot appear by waiting, so it fails at once. The attempts and pauses are
    // those of DeleteFileRetry.
    if (!Exists(from)) {
        return false;
    }
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (platform::MoveFileReplace(from, to)) {
            return true;
        }
        if (retries != 0 && attempt < retries) {
            SleepMs(attempt * 100 + 1);
        }
    }
    return false;
}

int64_t GetFileSize(const std::u16string& path) {
    platform::FileHandle handle =
        platform::CreateFile(path, platform::ACCESS_READ, platform::SHARE_READ | platform::SHARE_WRITE,
                             platform::Creation::OpenExisting, false);
    if (handle != platform::INVALID_FILE_HANDLE) {
        int64_t end = -1;
        // The position reached at the end of the file is its size.
        bool ok = platform::SetFilePointer(handle, 0, 2, &end);
        platform::CloseHandle(handle);
        if (ok) {
            return end;
        }
    }
    // A file that cannot be opened (locked, say) still has a directory entry with its size.
    platform::FileAttributes attributes;
    if (platform::GetFileAttributes(path, &attributes) && !attributes.directory) {
        return static_cast<int64_t>(attributes.size);
    }
    return -1;
}

// False when the path does not exist; otherwise the result of the attribute change.
bool ClearReadOnly(const std::u16string& path) {
    platform::FileAttributes attributes;
    if (!platform::GetFileAttributes(path, &attributes)) {
        return false;
    }
    return platform::SetReadOnly(path, false);
}
