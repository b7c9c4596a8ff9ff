/*
 * Translates drive-letter paths to host paths and back, by way of a prefix folder whose dosdevices
 * subfolder has one entry for each drive, such as "c:". ToHostPath completes a path from the
 * current folder, looks up its drive and appends the cleaned rest, while FromHostPath picks the
 * drive whose folder covers the longest part of the host path. The prefix is chosen and filled on
 * first use and shares g_mutex with the test overrides. PrefixDir takes that non-recursive mutex,
 * so drive lookups and path conversions must not run while it is held.
 */
#include "platform/PathSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <pwd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/CodePage.h"
#include "platform/Errors.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
std::string g_prefix;  // empty until first use
std::optional<uint64_t> g_freeSpaceOverride;
std::u16string g_moduleOverride;

char16_t UpperLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}
bool IsLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// The part of a path after its drive, with "." and ".." resolved in the text the
// way Windows does: ".." never climbs above the root, so no path leaves its
// drive. Separators become "\\"; a trailing one is kept.
std::u16string ResolveDotSegments(std::u16string_view rest) {
    // Parts act as a stack: "\a\.\b\..\c\" pushes a and b, pops b, pushes c and comes out as
    // "\a\c\". A ".." on an empty stack is ignored, and runs of separators collapse into one.
    std::vector<std::u16string_view> parts;
    for (size_t i = 0; i < rest.size();) {
        while (i < rest.size() && IsSeparator(rest[i])) {
            ++i;
        }
        const size_t start = i;
        while (i < rest.size() && !IsSeparator(rest[i])) {
            ++i;
        }
        const std::u16string_view part = rest.substr(start, i - start);
        if (part == u"..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
    }
    std::u16string out;
    for (std::u16string_view part : parts) {
        out += u'\\';
        out += part;
    }
    // Makes sure the result starts with a separator even when no part is left, so that it can be
    // appended directly to a drive's folder.
    if (out.empty() || (!rest.empty() && IsSeparator(rest.back()))) {
        out += u'\\';
    }
    return out;
}

// The current folder as a Windows path, or nullopt (last error set).
std::optional<std::u16string> CurrentWindowsDir() {
    std::error_code ec;
    fs::path current = fs::current_path(ec);
    if (ec) {
        SetLastError(ErrorFromErrno(ec.value()));
        return std::nullopt;
    }
    return FromHostPath(current.string());
}

// A path with its drive: a rooted path without one ("\\a") takes the current
// folder's drive, as on Windows, and a relative one the current folder.
std::optional<std::u16string> FullWindowsPath(const std::u16string& path) {
    if (path.size() >= 2 && path[1] == u':') {
        return path;
    }
    std::optional<std::u16string> current = CurrentWindowsDir();
    if (!current) {
        return std::nullopt;
    }
    if (!path.empty() && IsSeparator(path[0])) {
        // The first two characters of the current folder are its drive: with "C:\work" current,
        // "\a" becomes "C:\a".
        return current->substr(0, 2) + path;
    }
    // When the current folder is a drive root this doubles the separator, as in "C:\\a";
    // ResolveDotSegments removes the extra one in ToHostPath.
    return *current + u"\\" + path;
}

// A variable that is set but empty counts as unset. VK_PREFIX is taken as the whole path, while
// the other bases get the subfolder appended.
std::string DefaultPrefix() {
    if (const char* env = std::getenv("VK_PREFIX"); env != nullptr && *env != '\0') {
        return env;
    }
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::string(home) + "/.local/share";
    } else {
        base = "/tmp";
    }
    return base + "/vkinstaller/prefix";
}

// Runs while PrefixDir holds g_mutex, so it works on its argument and must not call PrefixDir or
// DriveLink, which would lock again.
void CreatePrefix(const std::string& prefix) {
    std::error_code ec;
    fs::create_directories(prefix + "/dosdevices", ec);
    fs::create_directories(prefix + "/drive_c", ec);
    // Only a brand-new prefix gets the default drives; a user may have removed them.
    if (!fs::exists(prefix + "/.initialised", ec)) {
        // The link is relative to dosdevices, so drive C still points into the prefix after the
        // whole folder is moved.
        fs::create_symlink("../drive_c", prefix + "/dosdevices/c:", ec);
        fs::create_symlink("/", prefix + "/dosdevices/z:", ec);
        // The marker is written after the links, so a run that ends before this point leaves the
        // next one to try them again.
        FILE* marker = std::fopen((prefix + "/.initialised").c_str(), "w");
        if (marker != nullptr) {
            std::fclose(marker);
        }
    }
}

std::string DriveLink(char16_t letter) {
    std::string link = PrefixDir() + "/dosdevices/";
    // Links have lowercase names, so "C" and "c" both lead to "c:". The argument must be an ASCII
    // letter; the callers check this first.
    link.push_back(static_cast<char>(UpperLetter(letter) - u'A' + 'a'));
    link += ":";
    return link;
}

// The folder a drive letter stands for, or nullopt when the drive does not exist.
std::optional<std::string> DriveTarget(char16_t letter) {
    if (!IsLetter(letter)) {
        return std::nullopt;
    }
    std::string link = DriveLink(letter);
    struct stat st {};
    // stat follows the link, so a link whose target is gone, or is not a folder, counts as no
    // drive.
    if (::stat(link.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) {
        return link;  // a plain folder works as a drive too
    }
    // A relative target is read from the folder that holds the link: with the prefix "/p",
    // "../drive_c" becomes "/p/dosdevices/../drive_c" and is then normalised to "/p/drive_c".
    if (target.is_relative()) {
        target = fs::path(PrefixDir()) / "dosdevices" / target;
    }
    std::string resolved = target.lexically_normal().string();
    while (resolved.size() > 1 && resolved.back() == '/') {
        resolved.pop_back();
    }
    return resolved;
}

}  // namespace

// Returns a copy taken under the lock, so a later reset cannot change the string in a caller's
// hands.
std::string PrefixDir() {
    std::lock_guard lock(g_mutex);
    if (g_prefix.empty()) {
        g_prefix = DefaultPrefix();
        CreatePrefix(g_prefix);
    }
    return g_prefix;
}

// The next PrefixDir call reads the environment again and creates that prefix if needed; files of
// the old one stay on disk.
void ResetPrefixForTesting() {
    std::lock_guard lock(g_mutex);
    g_prefix.clear();
}

// Tests each letter from A to Z, so the result is in alphabetical order. FromHostPath relies on
// that order to settle ties.
std::vector<char16_t> GetDriveLetters() {
    std::vector<char16_t> letters;
    for (char16_t c = u'A'; c <= u'Z'; ++c) {
        if (DriveTarget(c)) {
            letters.push_back(c);
        }
    }
    return letters;
}

uint32_t GetDriveType(const std::u16string& root) {
    // Accepts "C", "C:" and anything longer that starts with a letter and a colon; only the letter
    // matters for the lookup.
    if (root.empty() || !IsLetter(root[0]) || (root.size() > 1 && root[1] != u':')) {
        return DRIVE_NO_ROOT_DIR;
    }
    return DriveTarget(root[0]) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

bool DefineDrive(char16_t letter, const std::string& hostTarget) {
    if (!IsLetter(letter)) {
        SetLastError(ERROR_INVALID_DRIVE);
        return false;
    }
    std::string link = DriveLink(letter);
    std::error_code ec;
    // An error here is passed over because the drive may simply not exist yet. If an old entry
    // could not be removed, create_symlink fails on it and that error is reported. Removing a link
    // leaves its target alone.
    fs::remove(link, ec);
    fs::create_symlink(hostTarget, link, ec);
    if (ec) {
        SetLastError(ErrorFromErrno(ec.value()));
        return false;
    }
    return true;
}

bool GetDiskFreeSpace(const std::u16string& path, uint64_t* freeToCaller, uint64_t* totalBytes) {
    if (path.size() < 2 || path[1] != u':') {
        SetLastError(ERROR_INVALID_DRIVE);
        return false;
    }
    auto target = DriveTarget(path[0]);
    if (!target) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    struct statvfs vfs {};
    if (::statvfs(target->c_str(), &vfs) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000. Widening to 64 bits first keeps the product from overflowing where the
    // block count is a 32-bit type.
    uint64_t freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    {
        std::lock_guard lock(g_mutex);
        // Replaces only the free figure; the total still comes from the real file system, and the
        // drive must exist all the same.
        if (g_freeSpaceOverride) {
            freeBytes = *g_freeSpaceOverride;
        }
    }
    if (freeToCaller != nullptr) {
        *freeToCaller = freeBytes;
    }
    if (totalBytes != nullptr) {
        *totalBytes = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    }
    return true;
}

void SetFreeSpaceOverrideForTesting(std::optional<uint64_t> freeBytes) {
    std::lock_guard lock(g_mutex);
    g_freeSpaceOverride = freeBytes;
}

std::optional<std::string> ToHostPath(const std::u16string& windowsPath) {
    if (windowsPath.size() >= 2 && IsSeparator(windowsPath[0]) && IsSeparator(windowsPath[1])) {
        SetLastError(ERROR_BAD_PATHNAME);  // network paths have no host counterpart
        return std::nullopt;
    }
    std::optional<std::u16string> full = FullWindowsPath(windowsPath);
    if (!full) {
        return std::nullopt;
    }
    auto target = DriveTarget((*full)[0]);
    if (!target) {
        SetLastError(IsLetter((*full)[0]) ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
        return std::nullopt;
    }
    // The full path has its letter and colon in front by now, so dropping two characters is within
    // range.
    std::u16string rest = ResolveDotSegments(std::u16string_view(*full).substr(2));
    for (char16_t& c : rest) {
        if (c == u'\\') {
            c = u'/';
        }
    }
    // The rest already starts with a slash, so a drive that stands for "/" adds nothing: "Z:\etc"
    // becomes "/etc" and not "//etc".
    return (*target == "/" ? std::string() : *target) + Utf16ToHost(rest);
}

std::u16string FromHostPath(const std::string& hostPath) {
    std::error_code ec;
    fs::path absolute = fs::absolute(hostPath, ec).lexically_normal();
    std::string path = absolute.string();
    // Also try the resolved form, so that a path reached through a link still finds its drive.
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    std::string resolvedPath = ec ? path : canonical.string();

    // These values stand when no drive covers the path: the result is then Z: followed by the
    // whole path.
    char16_t bestLetter = u'Z';
    std::string bestTail = path;
    size_t bestLength = 0;
    bool found = false;
    for (char16_t letter : GetDriveLetters()) {
        auto target = DriveTarget(letter);
        std::vector<std::string> forms{*target};
        // The drive's folder may itself lie behind a link, so its resolved form is compared as
        // well as the form the drive entry gives.
        fs::path canon = fs::weakly_canonical(*target, ec);
        if (!ec && canon.string() != *target) {
            forms.push_back(canon.string());
        }
        for (const std::string& t : forms) {
            for (const std::string& candidate : {path, resolvedPath}) {
                bool root = t == "/";
                // The character after the match must be a slash, or "/data2" would count as inside
                // a drive on "/data".
                bool inside = root || candidate == t ||
                              (candidate.size() > t.size() && candidate.compare(0, t.size(), t) == 0 &&
                               candidate[t.size()] == '/');
                // A drive on "/" counts as length 0, so it loses to a drive that covers more, and
                // its tail keeps the leading slash. With C on "/p/drive_c" and Z on "/",
                // "/p/drive_c/a" gives "C:\a" and "/etc" gives "Z:\etc".
                size_t length = root ? 0 : t.size();
                // A strict comparison keeps the first of equal matches, which means the earlier
                // letter and, within a drive, the unresolved path.
                if (inside && (!found || length > bestLength)) {
                    found = true;
                    bestLength = length;
                    bestLetter = letter;
                    bestTail = candidate.substr(length);
                }
            }
        }
    }
    const std::string& tail = bestTail;
    std::u16string result;
    result.push_back(bestLetter);
    result.push_back(u':');
    std::u16string wideTail = HostToUtf16(tail);
    for (char16_t& c : wideTail) {
        if (c == u'/') {
            c = u'\\';
        }
    }
    // The path was the drive's own folder, so the result is its root, as in "C:\".
    if (wideTail.empty()) {
        wideTail = u"\\";
    }
    return result + wideTail;
}

std::u16string GetModuleFileName() {
    {
        std::lock_guard lock(g_mutex);
        if (!g_moduleOverride.empty()) {
            return g_moduleOverride;
        }
    }
    char buffer[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) {
        SetLastErrorFromErrno();
        return {};
    }
    return FromHostPath(std::string(buffer, static_cast<size_t>(n)));
}

// An empty path removes the override, and the real executable is reported again.
void SetModuleFileNameForTesting(const std::u16string& windowsPath) {
    std::lock_guard lock(g_mutex);
    g_moduleOverride = windowsPath;
}

// Returns the Windows form of the folder; the host form serves only to check that it exists or to
// create it. An empty result means failure, including a missing folder when create is false.
std::u16string GetSpecialFolderPath(SpecialFolder folder, bool create) {
    std::u16string path;
    switch (folder) {
        case SpecialFolder::CommonAppData:
            path = u"C:\\ProgramData";
            break;
        case SpecialFolder::CommonDocuments:
            path = u"C:\\users\\Public\\Documents";
            break;
        case SpecialFolder::PersonalDocuments: {
            std::string user;
            // The account database comes before USER, so a changed environment variable does not
            // move the folder while the account has an entry.
            if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr) {
                user = pw->pw_name;
            } else if (const char* env = std::getenv("USER"); env != nullptr) {
                user = env;
            } else {
                user = "user";
            }
            path = u"C:\\users\\" + HostToUtf16(user) + u"\\Documents";
            break;
        }
    }
    auto host = ToHostPath(path);
    if (!host) {
        return {};
    }
    std::error_code ec;
    if (!fs::is_directory(*host, ec)) {
        if (!create || !fs::create_directories(*host, ec)) {
            SetLastError(ec ? ErrorFromErrno(ec.value()) : ERROR_PATH_NOT_FOUND);
            return {};
        }
    }
    return path;
}

}  // namespace platform
