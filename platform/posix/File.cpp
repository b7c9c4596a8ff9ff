/*
 * Carries out Windows-style file calls on POSIX descriptors and translates failures to the last
 * error. Paths are checked and mapped to host paths before a system call sees them. CreateFile
 * records each file's identity, access and sharing in g_open under g_openMutex; later opens,
 * deletes and moves consult that table, because POSIX itself does not enforce such sharing. The
 * table knows only handles that CreateFile made in this process, and CloseHandle must be used to
 * take them out again. Reads and seeks go straight to the descriptor without the lock.
 */
#include "platform/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/HostFile.h"
#include "platform/PathSpace.h"

namespace platform {

namespace {

// Device and inode name the file itself, so two paths or hard links to one file meet the same
// sharing rules. The defaulted comparison also supplies the equality the table searches use.
struct FileKey {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FileKey&) const = default;
};

struct OpenRecord {
    FileKey key;
    uint32_t access;
    uint32_t share;
};

// Held from the check to the action in CreateFile, DeleteFile and MoveFileReplace, so no other
// CreateFile can open the file between the two.
std::mutex g_openMutex;
// Keyed by descriptor number. The system reuses these numbers, so a record must not outlive its
// descriptor.
std::map<FileHandle, OpenRecord> g_open;
// A test seam: the next `count` calls fail with `error`. Guarded by g_openMutex.
struct InjectedFailure {
    uint32_t error = ERROR_SUCCESS;
    int count = 0;
    // Uses up one pending failure and sets its error; true tells the caller to fail without doing
    // the work.
    bool Take() {
        if (count <= 0) {
            return false;
        }
        --count;
        SetLastError(error);
        return true;
    }
};
InjectedFailure g_moveFailure;
InjectedFailure g_deleteFailure;
InjectedFailure g_writeFailure;
std::atomic<bool> g_writeFailureArmed{false};  // spares every write the lock while no failure waits

// Windows refuses these characters anywhere after the drive part of a path.
bool HasForbiddenCharacters(const std::u16string& path) {
    // The colon of "C:\a" is skipped, while the second one in "C:\a:b" is refused.
    size_t start = (path.size() >= 2 && path[1] == u':') ? 2 : 0;
    for (size_t i = start; i < path.size(); ++i) {
        char16_t c = path[i];
        if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
            c == u'*') {
            return true;
        }
    }
    return false;
}

// The common gate for path arguments: an empty path and a forbidden character each get their own
// error before any mapping is tried.
std::optional<std::string> MapPath(const std::u16string& path) {
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    if (HasForbiddenCharacters(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    return ToHostPath(path);
}

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".".
std::string HostParent(const std::string& host) {
    size_t slash = host.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : host.substr(0, slash);
}

// ENOENT means "file not found" when the folder exists, else "path not found".
uint32_t MissingError(const std::string& host) {
    struct stat st {};
    if (::stat(HostParent(host).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return ERROR_FILE_NOT_FOUND;
    }
    return ERROR_PATH_NOT_FOUND;
}

// Takes the errno value by copy, because the stat in MissingError may overwrite errno itself.
uint32_t ErrorForPath(int err, const std::string& host) {
    if (err == ENOENT) {
        return MissingError(host);
    }
    return ErrorFromErrno(err);
}

// Only the owner's write bit decides: mode 0464 is read-only although the group may write.
bool IsReadOnlyMode(mode_t mode) {
    return (mode & S_IWUSR) == 0;
}

enum class Links { kFollow, kOwn };

// What stat finds at a host path (lstat with Links::kOwn); nullopt with the
// path's Windows error set when nothing is there.
std::optional<struct stat> StatHost(const std::string& host, Links links) {
    struct stat st {};
    const int result = links == Links::kFollow ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st);
    if (result != 0) {
        SetLastError(ErrorForPath(errno, host));
        return std::nullopt;
    }
    return st;
}

// Under g_openMutex: a failure a test injected comes first, as the system's
// own would; else what StatHost finds.
std::optional<struct stat> StatUnlessInjected(InjectedFailure& failure, const std::string& host,
                                              Links links) {
    if (failure.Take()) {
        return std::nullopt;
    }
    return StatHost(host, links);
}

struct FoundPath {
    std::string host;
    struct stat st;
};

// The start of the functions that look at what a path names: the path on the
// host and what stat finds there; nullopt with the Windows error set when the
// path is refused or names nothing.
std::optional<FoundPath> FindPath(const std::u16string& path) {
    auto host = MapPath(path);
    if (!host) {
        return std::nullopt;
    }
    auto st = StatHost(*host, Links::kFollow);
    if (!st) {
        return std::nullopt;
    }
    return FoundPath{std::move(*host), *st};
}

// Sharing must hold in both directions against each open record of the same file. A reader that
// granted only SHARE_READ blocks a new writer, and a new open that grants only SHARE_READ fails
// while a writer is open. The caller holds g_openMutex.
bool SharingAllows(const FileKey& key, uint32_t access, uint32_t share) {
    for (const auto& [handle, record] : g_open) {
        if (record.key != key) {
            continue;
        }
        bool newAccessAllowed = ((access & ACCESS_READ) == 0 || (record.share & SHARE_READ) != 0) &&
                                ((access & ACCESS_WRITE) == 0 || (record.share & SHARE_WRITE) != 0);
        bool oldAccessAllowed = ((record.access & ACCESS_READ) == 0 || (share & SHARE_READ) != 0) &&
                                ((record.access & ACCESS_WRITE) == 0 || (share & SHARE_WRITE) != 0);
        if (!newAccessAllowed || !oldAccessAllowed) {
            return false;
        }
    }
    return true;
}

// Open by a handle that does not let the file be moved or deleted by name.
bool IsOpen(const FileKey& key) {
    for (const auto& [handle, record] : g_open) {
        if (record.key == key && (record.share & SHARE_DELETE) == 0) {
            return true;
        }
    }
    return false;
}

// Writes a temporary file first and renames it over the target, so the target name shows either
// the old contents or the complete new ones. Reports failure through errno, not the last error.
bool CopyFileContents(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    struct stat st {};
    ::fstat(in, &st);
    std::string temp;
    int out = CreateHostTemporary(to, st.st_mode & 0777, &temp);
    if (out < 0) {
        // close may change errno, and the caller still needs the reason the temporary could not be
        // made.
        int saved = errno;
        ::close(in);
        errno = saved;
        return false;
    }
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        // write may take fewer bytes than it was given, so the rest of the block is offered again
        // from `done`.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) {
            break;
        }
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target
    // name on a file with missing contents.
    ok = ok && ::fsync(out) == 0;
    ::close(out);
    ::close(in);
    // After a failed copy the rename is not tried, and the target stays as it was.
    if (!ok || ::rename(temp.c_str(), to.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    return true;
}

bool UnlinkLink(const std::string& host) {
    if (::unlink(host.c_str()) != 0) {
        SetLastError(ErrorForPath(errno, host));
        return false;
    }
    return true;
}

}  // namespace

// Refuses what Windows would refuse first, then translates the creation mode to open flags, and
// records the handle last. The lock covers all of it, so two threads cannot both pass the sharing
// check and then open in conflict.
FileHandle CreateFile(const std::u16string& path, uint32_t access, uint32_t share, Creation creation,
                      bool inheritable, bool followLinks) {
    auto host = MapPath(path);
    if (!host) {
        return INVALID_FILE_HANDLE;
    }
    std::lock_guard lock(g_openMutex);
    struct stat st {};
    bool exists = (followLinks ? ::stat(host->c_str(), &st) : ::lstat(host->c_str(), &st)) == 0;
    // Only lstat can report a link, so this refuses links just when followLinks is off.
    if (exists && S_ISLNK(st.st_mode)) {
        SetLastError(ERROR_CANT_RESOLVE_FILENAME);
        return INVALID_FILE_HANDLE;
    }
    if (exists) {
        if (S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_FILE_HANDLE;
        }
        if (creation == Creation::CreateNew) {
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_FILE_HANDLE;
        }
        // Truncating changes the contents, so it counts as writing even for a read-only open:
        // CreateAlways with only ACCESS_READ is refused while another handle denies SHARE_WRITE.
        bool truncates = creation == Creation::CreateAlways || creation == Creation::TruncateExisting;
        if (IsReadOnlyMode(st.st_mode) && ((access & ACCESS_WRITE) != 0 || truncates)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_FILE_HANDLE;
        }
        // Checked before opening, so a refused open never truncates the file.
        if (!SharingAllows(FileKey{st.st_dev, st.st_ino}, access | (truncates ? uint32_t{ACCESS_WRITE} : 0u),
                           share)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_FILE_HANDLE;
        }
    } else if (creation == Creation::OpenExisting || creation == Creation::TruncateExisting) {
        SetLastError(MissingError(*host));
        return INVALID_FILE_HANDLE;
    }

    // A descriptor survives exec unless O_CLOEXEC is set, so only an inheritable handle goes
    // without it.
    int flags = (inheritable ? 0 : O_CLOEXEC) | (followLinks ? 0 : O_NOFOLLOW);
    if ((access & ACCESS_READ) != 0 && (access & ACCESS_WRITE) != 0) {
        flags |= O_RDWR;
    } else if ((access & ACCESS_WRITE) != 0) {
        flags |= O_WRONLY;
    } else {
        // Also taken when neither access bit is asked for, since POSIX has no open without an
        // access mode.
        flags |= O_RDONLY;
    }
    switch (creation) {
        case Creation::CreateNew:
            // O_EXCL makes the open fail if another process created the name after the check
            // above.
            flags |= O_CREAT | O_EXCL;
            break;
        case Creation::CreateAlways:
            flags |= O_CREAT | O_TRUNC;
            break;
        case Creation::OpenExisting:
            break;
        case Creation::OpenAlways:
            flags |= O_CREAT;
            break;
        case Creation::TruncateExisting:
            flags |= O_TRUNC;
            break;
    }
    // A read-only handle that truncates: truncate by path, so the handle itself stays unable to write.
    bool truncateByPath = (flags & O_TRUNC) != 0 && (flags & O_ACCMODE) == O_RDONLY;
    if (truncateByPath) {
        // POSIX leaves O_TRUNC together with O_RDONLY undefined, so it must not reach open.
        flags &= ~O_TRUNC;
    }
    // The process's umask takes bits away from 0666; an existing file keeps its mode.
    int fd = ::open(host->c_str(), flags, 0666);
    if (fd < 0) {
        // A link that appeared since the check above.
        SetLastError(!followLinks && errno == ELOOP ? ERROR_CANT_RESOLVE_FILENAME
                                                    : ErrorForPath(errno, *host));
        return INVALID_FILE_HANDLE;
    }
    // ftruncate needs a descriptor open for writing, so on this one it is the truncate by path
    // that does the work.
    if (truncateByPath && ::ftruncate(fd, 0) != 0 && ::truncate(host->c_str(), 0) != 0) {
        SetLastErrorFromErrno();
        ::close(fd);
        return INVALID_FILE_HANDLE;
    }
    ::fstat(fd, &st);
    // The key comes from the descriptor itself, since for a new file the check by path had nothing
    // to report.
    g_open[fd] = OpenRecord{FileKey{st.st_dev, st.st_ino}, access, share};
    // Windows reports ERROR_ALREADY_EXISTS for an always-open of an existing file.
    SetLastError(exists && (creation == Creation::OpenAlways || creation == Creation::CreateAlways)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return fd;
}

bool CloseHandle(FileHandle handle) {
    {
        // The record goes before the descriptor is closed. In the other order a CreateFile on
        // another thread could get the same number, and its new record would be erased here.
        std::lock_guard lock(g_openMutex);
        g_open.erase(handle);
    }
    if (handle < 0 || ::close(static_cast<int>(handle)) != 0) {
        SetLastError(handle < 0 ? ERROR_INVALID_HANDLE : ErrorFromErrno(errno));
        return false;
    }
    return true;
}

// Reads on until `count` bytes or the end of the file. The end is no failure: asking for 100 bytes
// when 30 are left returns true with 30 in `read`. After an error `read` still tells how many
// bytes arrived.
bool ReadFile(FileHandle handle, void* buffer, uint32_t count, uint32_t* read) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(static_cast<int>(handle), static_cast<char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            SetLastErrorFromErrno();
            if (read != nullptr) {
                *read = static_cast<uint32_t>(done);
            }
            return false;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (read != nullptr) {
        *read = static_cast<uint32_t>(done);
    }
    return true;
}

// Writes at the handle's current position and repeats after a partial write, so true means all
// `count` bytes were accepted. On failure `written` holds the part that went through.
bool WriteFile(FileHandle handle, const void* buffer, uint32_t count, uint32_t* written) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(static_cast<int>(handle), static_cast<const char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // EBADF on a live descriptor means it was opened without write access.
            bool readOnlyHandle = n < 0 && errno == EBADF && ::fcntl(static_cast<int>(handle), F_GETFD) != -1;
            // A write that returns 0 sets no errno, so it is reported as a full disk.
            SetLastError(n == 0           ? ERROR_DISK_FULL
                         : readOnlyHandle ? ERROR_ACCESS_DENIED
                                          : ErrorFromErrno(errno));
            if (written != nullptr) {
                *written = static_cast<uint32_t>(done);
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (written != nullptr) {
        *written = static_cast<uint32_t>(done);
    }
    return true;
}

// Origins 0, 1 and 2 count from the start, the current position and the end; another value is
// refused. A position past the end is allowed and does not make the file longer by itself.
bool SetFilePointer(FileHandle handle, int64_t offset, int origin, int64_t* newPosition) {
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    off_t result = ::lseek(static_cast<int>(handle), static_cast<off_t>(offset), whence);
    if (result < 0) {
        // Windows calls a seek before the start "negative seek"; both are parameter errors here.
        SetLastError(errno == EINVAL ? 131 : ErrorFromErrno(errno));
        return false;
    }
    if (newPosition != nullptr) {
        *newPosition = result;
    }
    return true;
}

// Cuts or extends the file to the current position: at position 10, a file of 4 bytes gains 6 zero
// bytes.
bool SetEndOfFile(FileHandle handle) {
    off_t position = ::lseek(static_cast<int>(handle), 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(static_cast<int>(handle), position) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool GetFileSizeEx(FileHandle handle, int64_t* size) {
    struct stat st {};
    if (::fstat(static_cast<int>(handle), &st) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    *size = st.st_size;
    return true;
}

bool FlushFileBuffers(FileHandle handle) {
    // fdatasync writes the data and what is needed to read it back, such as a new size, but may
    // leave out timestamps.
    if (::fdatasync(static_cast<int>(handle)) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

namespace {
// Lowers the flag under the lock once the last failure is used up. If another thread took that one
// first, this returns false and the write goes ahead normally.
bool TakeWriteFailure() {
    std::lock_guard lock(g_openMutex);
    bool taken = g_writeFailure.Take();
    g_writeFailureArmed = g_writeFailure.count > 0;
    return taken;
}
}  // namespace

// Unlike WriteFile it neither uses nor moves the handle's position, so threads can write separate
// ranges through one handle. An injected failure writes nothing.
bool WriteFileAt(FileHandle handle, uint64_t offset, const void* buffer, uint32_t count, uint32_t* written) {
    // The relaxed load is only a hint; the count that decides is read under the lock in
    // TakeWriteFailure.
    if (g_writeFailureArmed.load(std::memory_order_relaxed) && TakeWriteFailure()) {
        if (written != nullptr) {
            *written = 0;
        }
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < count) {
        ssize_t n = ::pwrite(static_cast<int>(handle), static_cast<const char*>(buffer) + done, count - done,
                             static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            SetLastError(n == 0 ? ERROR_DISK_FULL : ErrorFromErrno(errno));
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (written != nullptr) {
        *written = static_cast<uint32_t>(done);
    }
    return ok;
}

// Does not wait: a lock held elsewhere gives ERROR_LOCK_VIOLATION at once. flock is advisory, so
// it stops only others who ask for the lock too, and it belongs to the open itself, so a second
// open of the file in this process conflicts as well. It is independent of the sharing in g_open.
bool LockFileExclusive(FileHandle handle) {
    int rc = 0;
    while ((rc = ::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        SetLastError(errno == EWOULDBLOCK ? ERROR_LOCK_VIOLATION : ErrorFromErrno(errno));
        return false;
    }
    return true;
}

// Tells whether the name still leads to the file that is open, which ends when another file is
// renamed over it. lstat is used so that a link at the path does not pass, even one to this very
// file. Errors count as no.
bool HandleIsAtPath(FileHandle handle, const std::u16string& path) {
    auto host = MapPath(path);
    struct stat open {};
    struct stat named {};
    if (!host || ::fstat(static_cast<int>(handle), &open) != 0 || ::lstat(host->c_str(), &named) != 0) {
        return false;
    }
    return S_ISREG(named.st_mode) && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// The stream gets no record in g_open, so DeleteFile and MoveFileReplace do not treat its file as
// open.
FILE* OpenStdioFile(const std::u16string& path, const char* mode) {
    auto host = MapPath(path);
    if (!host) {
        return nullptr;
    }
    struct stat st {};
    // fopen can open a folder for reading and fail only at the first read, so folders are refused
    // up front.
    if (::stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::string fullMode = std::string(mode) + "e";  // not inherited by children
    FILE* file = std::fopen(host->c_str(), fullMode.c_str());
    if (file == nullptr) {
        SetLastError(ErrorForPath(errno, *host));
    }
    return file;
}

// Describes what a link leads to, and only `link` tells about the path itself. A link whose target
// is gone therefore fails as missing, with `attributes` left untouched.
bool GetFileAttributes(const std::u16string& path, FileAttributes* attributes) {
    const auto found = FindPath(path);
    if (!found) {
        return false;
    }
    const struct stat& st = found->st;
    struct stat own {};
    attributes->link = ::lstat(found->host.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    attributes->exists = true;
    attributes->directory = S_ISDIR(st.st_mode);
    // Folders do not report as read-only, whatever their mode.
    attributes->readOnly = !attributes->directory && IsReadOnlyMode(st.st_mode);
    attributes->size = static_cast<uint64_t>(st.st_size);
    attributes->lastWriteTime = st.st_mtim.tv_sec;
    return true;
}

bool SetReadOnly(const std::u16string& path, bool readOnly) {
    const auto found = FindPath(path);
    if (!found) {
        return false;
    }
    const mode_t was = found->st.st_mode;
    // Clears all three write bits but gives back only the owner's: 0664 becomes 0444, and then
    // 0644.
    mode_t mode = readOnly ? (was & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (was | S_IWUSR);
    // The mask drops the file type bits, which st_mode holds beside the permissions.
    if (::chmod(found->host.c_str(), mode & 07777) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool SetFileExecutable(const std::u16string& path) {
    auto host = MapPath(path);
    if (!host) {
        return false;
    }
    // O_NOFOLLOW: a link planted at the path must not lend its target the bit.
    int fd = ::open(host->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ErrorForPath(errno, *host));
        return false;
    }
    // This descriptor was never entered in g_open, so a plain close is enough afterwards.
    const bool ok = SetFileExecutable(static_cast<FileHandle>(fd));
    ::close(fd);
    return ok;
}

// Works on the descriptor, so the file that was checked is the file that is changed. Only the
// owner's execute bit is added: 0644 becomes 0744.
bool SetFileExecutable(FileHandle handle) {
    const int fd = static_cast<int>(handle);
    struct stat st {};
    bool ok =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, (st.st_mode | S_IXUSR) & 07777) == 0;
    // A regular file got as far as fchmod, so errno has the reason; anything else is refused as
    // such.
    if (!ok && S_ISREG(st.st_mode)) {
        SetLastErrorFromErrno();
    } else if (!ok) {
        SetLastError(ERROR_ACCESS_DENIED);
    }
    return ok;
}

// Looks at the path with lstat, so a link is judged and removed itself and its target stays.
bool DeleteFile(const std::u16string& path) {
    auto host = MapPath(path);
    if (!host) {
        return false;
    }
    std::lock_guard lock(g_openMutex);
    const auto st = StatUnlessInjected(g_deleteFailure, *host, Links::kOwn);
    if (!st) {
        return false;
    }
    // unlink asks for write permission on the folder, not the file, so the read-only refusal has
    // to be made here. It is limited to regular files because a link's own mode says nothing about
    // its target.
    if (S_ISDIR(st->st_mode) || (S_ISREG(st->st_mode) && IsReadOnlyMode(st->st_mode))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // POSIX would let an open file be unlinked; the table supplies the refusal Windows callers
    // expect.
    if (IsOpen(FileKey{st->st_dev, st->st_ino})) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
    if (::unlink(host->c_str()) != 0) {
        SetLastError(ErrorForPath(errno, *host));
        return false;
    }
    return true;
}

// Tries a rename first and copies only when the two paths lie on different file systems. The lock
// is held throughout, so CreateFile waits even during a long copy.
bool MoveFileReplace(const std::u16string& from, const std::u16string& to) {
    auto hostFrom = MapPath(from);
    if (!hostFrom) {
        return false;
    }
    auto hostTo = MapPath(to);
    if (!hostTo) {
        return false;
    }
    std::lock_guard lock(g_openMutex);
    const auto st = StatUnlessInjected(g_moveFailure, *hostFrom, Links::kFollow);
    if (!st) {
        return false;
    }
    // Neither an open source nor an open or read-only target may be replaced.
    if (IsOpen(FileKey{st->st_dev, st->st_ino})) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
    // A target that does not exist needs no checks, and the rename then creates the name.
    if (struct stat target{}; ::stat(hostTo->c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode) || IsReadOnlyMode(target.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (IsOpen(FileKey{target.st_dev, target.st_ino})) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return false;
        }
    }
    if (::rename(hostFrom->c_str(), hostTo->c_str()) == 0) {
        return true;
    }
    // rename cannot cross file systems. Only a file is copied instead; a folder keeps the EXDEV
    // error.
    if (errno == EXDEV && !S_ISDIR(st->st_mode)) {
        // The source is removed only once the copy is in place. If that removal fails, both files
        // remain and the move reports failure.
        if (CopyFileContents(*hostFrom, *hostTo) && ::unlink(hostFrom->c_str()) == 0) {
            return true;
        }
    }
    // The source was found above, so ENOENT is put down to the target, where a missing folder
    // gives ERROR_PATH_NOT_FOUND.
    SetLastError(ErrorForPath(errno, errno == ENOENT ? *hostTo : *hostFrom));
    return false;
}

void FailNextMovesForTesting(uint32_t error, int count) {
    std::lock_guard lock(g_openMutex);
    // Replaces whatever was still pending, so a count of 0 cancels it.
    g_moveFailure = InjectedFailure{error, count};
}

void FailNextWritesForTesting(uint32_t error, int count) {
    std::lock_guard lock(g_openMutex);
    g_writeFailure = InjectedFailure{error, count};
    // Set under the same lock as the count, so the two agree whenever the lock is free.
    g_writeFailureArmed = count > 0;
}

void FailNextDeletesForTesting(uint32_t error, int count) {
    std::lock_guard lock(g_openMutex);
    g_deleteFailure = InjectedFailure{error, count};
}

bool CreateDirectory(const std::u16string& path) {
    auto host = MapPath(path);
    if (!host) {
        return false;
    }
    // "/a/b//" becomes "/a/b", while the size test keeps the root "/" whole.
    while (host->size() > 1 && host->back() == '/') {
        host->pop_back();
    }
    if (::mkdir(host->c_str(), 0777) != 0) {
        // For mkdir, ENOENT means that a parent folder is missing, so it must not be reported as a
        // missing file.
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                     : errno == EEXIST                   ? ERROR_ALREADY_EXISTS
                                                         : ErrorFromErrno(errno));
        return false;
    }
    return true;
}

// Removes an empty folder, or a link to a folder without touching the folder behind it. A link to
// a file, a link with no target and a plain file all give ERROR_DIRECTORY.
bool RemoveDirectory(const std::u16string& path) {
    auto host = MapPath(path);
    if (!host) {
        return false;
    }
    while (host->size() > 1 && host->back() == '/') {
        host->pop_back();  // "link/" would name the link's target
    }
    struct stat st {};
    if (::lstat(host->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        struct stat target {};
        if (S_ISLNK(st.st_mode) && ::stat(host->c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
            return UnlinkLink(*host);
        }
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    // rmdir refuses a folder that still has entries, which comes back as ERROR_DIR_NOT_EMPTY.
    if (::rmdir(host->c_str()) != 0) {
        SetLastError(ErrorForPath(errno, *host));
        return false;
    }
    return true;
}

// Splits the search path after its last separator: "C:\logs\*.txt" lists "C:\logs\" and keeps the
// names that match "*.txt". The list is cleared first, so it is empty after a failure.
bool FindFiles(const std::u16string& searchPath, std::vector<DirEntry>* entries) {
    entries->clear();
    size_t cut = searchPath.find_last_of(u"\\/");
    std::u16string folder = cut == std::u16string::npos ? u"." : searchPath.substr(0, cut + 1);
    std::u16string pattern = cut == std::u16string::npos ? searchPath : searchPath.substr(cut + 1);
    // Only the folder part is checked, since the pattern may hold wildcards.
    if (HasForbiddenCharacters(folder)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    auto host = ToHostPath(folder);
    if (!host) {
        return false;
    }
    DIR* dir = ::opendir(host->c_str());
    if (dir == nullptr) {
        SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorForPath(errno, *host));
        return false;
    }
    // On Windows "*.*" also matches names without a dot, while fnmatch would insist on one.
    std::string glob = pattern == u"*.*" ? std::string("*") : Utf16ToHost(pattern);
    std::vector<DirEntry> dots;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // Without flags, "*" also matches a leading dot, so "." and ".." and dot files are listed.
        if (::fnmatch(glob.c_str(), name.c_str(), 0) != 0) {
            continue;
        }
        DirEntry item{HostToUtf16(name), entry->d_type == DT_DIR, entry->d_type == DT_LNK};
        // Some file systems do not fill in d_type, and for a link it does not tell whether the
        // target is a folder, so both cases are looked up.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            const std::string child = *host + "/" + name;
            struct stat st {};
            item.directory = ::stat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            item.link = ::lstat(child.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        }
        (name == "." || name == ".." ? dots : *entries).push_back(std::move(item));
    }
    ::closedir(dir);
    // readdir promises no order, so the dot entries are gathered apart and put in front.
    entries->insert(entries->begin(), dots.begin(), dots.end());
    // A search that matches nothing is a failure, not an empty success.
    if (entries->empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    return true;
}

}  // namespace platform
