#include "platform/Mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/PathSpace.h"

namespace platform {

namespace {

std::mutex g_mutex;
std::map<MutexHandle, int> g_handles;  // handle -> descriptor of the lock it holds, or -1
MutexHandle g_next = 1;

// A file name that keeps the name's identity: letters, digits, ".", "_" and
// "-" stay, every other UTF-8 byte becomes "%XX".
std::string LockFileName(const std::u16string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : Utf16ToUtf8(name)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
            c == '_' || c == '-') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out + ".lock";
}

// Not inherited: a started program must not keep the name after we end. A lock
// file this user may only read (another user's, say) still shows whether the
// name is held, since a lock needs no write access.
int OpenLockFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EACCES) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            errno = EACCES;
        }
    }
    return fd;
}

MutexHandle AddHandle(int fd) {
    std::lock_guard lock(g_mutex);
    MutexHandle handle = g_next++;
    g_handles[handle] = fd;
    return handle;
}

}  // namespace

MutexHandle CreateMutex(const std::u16string& name) {
    if (name.empty()) {
        SetLastError(ERROR_SUCCESS);
        return AddHandle(-1);
    }
    const std::string dir = PrefixDir() + "/mutex";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastErrorFromErrno();
        return 0;
    }
    int fd = OpenLockFile(dir + "/" + LockFileName(name));
    if (fd < 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    // flock belongs to the open file, so a second open in this process conflicts too.
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK) {
            SetLastError(ErrorFromErrno(err));
            return 0;
        }
        MutexHandle handle = AddHandle(-1);
        SetLastError(ERROR_ALREADY_EXISTS);
        return handle;
    }
    MutexHandle handle = AddHandle(fd);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

bool CloseMutex(MutexHandle handle) {
    int fd;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_handles.find(handle);
        if (it == g_handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        fd = it->second;
        g_handles.erase(it);
    }
    if (fd >= 0) {
        ::close(fd);  // releases the lock
    }
    return true;
}

}  // namespace platform
