// The last error is the system's own; errno of the C library maps to the code
// the same failure gives from the Windows API.
#include "platform/Errors.h"

#include <cerrno>

#include "platform/win32/WinApi.h"

namespace platform {

// Turns failures of C library calls into Windows error codes, so that callers read one kind of
// error whichever interface failed. The mapping is a plain switch in which several errno values
// may share a code (EACCES, EPERM and EISDIR give ERROR_ACCESS_DENIED), and an unlisted value
// gives ERROR_INVALID_FUNCTION. SetLastErrorFromErrno applies it to the current errno and stores
// the outcome in the calling thread's last error, which the get and set wrappers also use.
uint32_t ErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EBUSY:
            return ERROR_SHARING_VIOLATION;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        case ENOSPC:
        case EFBIG:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

uint32_t GetLastError() {
    return ::GetLastError();
}

void SetLastError(uint32_t code) {
    ::SetLastError(code);
}

uint32_t SetLastErrorFromErrno() {
    // errno is read before anything else runs, since a later C library call may overwrite it.
    const uint32_t code = ErrorFromErrno(errno);
    ::SetLastError(code);
    return code;
}

}  // namespace platform
