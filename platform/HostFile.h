#pragma once
// Whole-file reads and atomic replacement of host files, for the platform's own
// small stores (profile files, the registry file).

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The file's bytes; nullopt with the last error set when it cannot be read
// (a missing file included).
std::optional<std::string> ReadWholeHostFile(const std::string& hostPath);
// Creates a new, uniquely named temporary beside `path` ("<path>.tmp..."),
// exclusively and without following a link, so nothing already standing at its
// name is opened or truncated. The descriptor, or -1 with errno set.
int CreateHostTemporary(const std::string& path, unsigned mode, std::string* temp);
// The file a chain of symbolic links ends at (the path itself when it is no link).
std::string FinalLinkTarget(const std::string& hostPath);
// Writes a new, uniquely named temporary beside the file, syncs it and renames it
// over the file, so readers see the old or the new content, never a part. A link
// is written through: its final target is replaced, keeping that file's mode (and
// owner where allowed); `mode` is for a new file. False with the last error set
// (and no temporary left) on failure.
bool ReplaceHostFileAtomically(const std::string& hostPath, const std::string& bytes, unsigned mode);

// Holds an exclusive lock on a file (through links, on the final target) against
// writers in other processes that take the same lock; threads of one process
// order themselves with their own mutex. Creates an empty file when there is none.
class HostFileWriteLock {
public:
    explicit HostFileWriteLock(const std::string& hostPath);
    ~HostFileWriteLock();
    HostFileWriteLock(const HostFileWriteLock&) = delete;
    HostFileWriteLock& operator=(const HostFileWriteLock&) = delete;
    // ERROR_SUCCESS once held; ERROR_ACCESS_DENIED for a name that is not a regular file.
    uint32_t Error() const { return m_error; }

private:
    void Release();
    int m_fd = -1;  // the locked file; the lock ends when it is closed
    uint32_t m_error = 0;
};

}  // namespace platform
