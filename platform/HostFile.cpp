/*
 * Loads a host file into memory, or replaces one through a temporary beside it that is renamed
 * over the target. Both paths loop on raw descriptors, retry reads and writes interrupted by a
 * signal, and record the last error before cleanup calls can change errno.
 */
#include "platform/HostFile.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Errors.h"

namespace platform {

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

bool ReplaceHostFileAtomically(const std::string& hostPath, const std::string& bytes, unsigned mode) {
    // Unique per thread, so concurrent writers never share a temporary.
    const std::string temp =
        hostPath + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(::syscall(SYS_gettid));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    // A write may take fewer bytes than asked: if 6 of 10 are accepted, done becomes 6 and the
    // next call offers the remaining 4.
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it gets a fixed code instead of a stale
            // value.
            SetLastError(n == 0 ? ERROR_DISK_FULL : ErrorFromErrno(errno));
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The order matters: content is flushed before the rename makes it visible under the real
    // name.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), hostPath.c_str()) != 0) {
        SetLastErrorFromErrno();
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace platform
