/*
 * Reads host files whole and replaces them so that a reader opening the name finds either the old
 * content or the new, not a half-written mix. A replacement follows symbolic links to the real
 * file, fills a temporary file beside it, flushes that to disk and renames it over the target.
 * HostFileWriteLock holds an flock on the same resolved file. ReplaceHostFileAtomically does not
 * take that lock itself, so writers that must exclude each other hold it around their work.
 * Failures are reported through the last error or, for the lock, m_error.
 */
#include "platform/HostFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/Errors.h"

namespace platform {

namespace {

constexpr int kMaxLinkDepth = 40;  // as the kernel's own limit on a chain of links
constexpr int kTempAttempts = 16;

std::atomic<unsigned> g_tempCounter{0};

// Keeps the trailing slash, so a name can be appended directly: "/a/b" gives "/a/", and "b" gives
// an empty string.
std::string Folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// Process id, thread id and a shared counter keep the name unique, as in a.txt.tmp120_121_0. The
// temporary lies in the folder of `path`, so a later rename stays within one folder. Only a name
// already taken is tried again; on failure errno still holds the reason.
int CreateHostTemporary(const std::string& path, unsigned mode, std::string* temp) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        *temp = path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(::syscall(SYS_gettid)) +
                "_" + std::to_string(g_tempCounter.fetch_add(1));
        int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

namespace {

// A write may accept only part of the bytes, so each round goes on from `done`. The last error is
// set here, so the caller must not set it again from errno after its own clean-up calls.
bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            SetLastError(n == 0 ? ERROR_DISK_FULL : ErrorFromErrno(errno));
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The replaced file takes over the mode and, where allowed, the owner of the file it replaces.
void KeepIdentity(int fd, const std::string& path) {
    struct stat st {};
    // With no earlier file there is nothing to take over, and the temporary keeps the mode it was
    // created with.
    if (::stat(path.c_str(), &st) != 0) {
        return;
    }
    ::fchmod(fd, st.st_mode & 07777);
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Only the owner or root may give a file away; the mode is kept all the same.
    }
}

}  // namespace

std::optional<std::string> ReadWholeHostFile(const std::string& hostPath) {
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return std::nullopt;
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Recorded before close, which may change errno.
            SetLastErrorFromErrno();
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

// A rename over a symbolic link would replace the link and leave the file behind it unchanged, so
// links are followed first. A name that does not exist is returned as it is, which lets a new file
// be created there.
std::string FinalLinkTarget(const std::string& hostPath) {
    std::string path = hostPath;
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        char target[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), target, sizeof(target) - 1);
        if (n <= 0) {
            return path;
        }
        std::string next(target, static_cast<size_t>(n));
        // A relative target counts from the folder of the link: /etc/a pointing to b gives /etc/b.
        path = next[0] == '/' ? next : Folder(path) + next;
    }
    return path;
}

bool ReplaceHostFileAtomically(const std::string& hostPath, const std::string& bytes, unsigned mode) {
    const std::string target = FinalLinkTarget(hostPath);
    std::string temp;
    int fd = CreateHostTemporary(target, mode, &temp);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    KeepIdentity(fd, target);
    if (!WriteAll(fd, bytes)) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    // The data must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file. When a step fails, the target still has its old content.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
        SetLastErrorFromErrno();
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// flock needs an open file, so a missing one is created empty. The loop ends once the locked file
// is the one the name leads to, or with m_error set and no descriptor held.
HostFileWriteLock::HostFileWriteLock(const std::string& hostPath) {
    const std::string target = FinalLinkTarget(hostPath);
    for (;;) {
        // Non-blocking, so a FIFO at the name cannot hold the writer in open.
        m_fd = ::open(target.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            m_error = ErrorFromErrno(errno);
            return;
        }
        struct stat held {};
        if (::fstat(m_fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            m_error = ERROR_ACCESS_DENIED;  // only regular files are replaced
            Release();
            return;
        }
        int rc;
        while ((rc = ::flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            m_error = ErrorFromErrno(errno);
            Release();
            return;
        }
        // A writer that held the lock before may have renamed a new file over
        // the one locked here; then the lock guards nothing and is taken again.
        struct stat now {};
        if (::stat(target.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
            return;
        }
        Release();
    }
}

HostFileWriteLock::~HostFileWriteLock() {
    Release();
}

// Closing the descriptor gives up the lock, and the -1 turns a second call into a no-op.
void HostFileWriteLock::Release() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

}  // namespace platform
