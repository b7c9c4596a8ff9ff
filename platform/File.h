#pragma once
// Files, folders and attributes addressed by Windows paths. Every call that
// fails returns false (or an invalid handle) and sets the thread's last error
// to a Windows code.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

using FileHandle = intptr_t;
inline constexpr FileHandle INVALID_FILE_HANDLE = -1;

enum FileAccess : uint32_t { ACCESS_NONE = 0, ACCESS_READ = 1, ACCESS_WRITE = 2 };
// SHARE_DELETE lets the file be moved or deleted by name while this handle stays open.
enum FileShare : uint32_t { SHARE_NONE = 0, SHARE_READ = 1, SHARE_WRITE = 2, SHARE_DELETE = 4 };
enum class Creation {
    CreateNew,         // fail when the file exists
    CreateAlways,      // create or truncate
    OpenExisting,      // fail when the file is missing
    OpenAlways,        // open or create, keeping the content
    TruncateExisting,  // fail when missing, else truncate
};

// Sharing is enforced between the opens of this process, as Windows does: an
// open whose access or sharing conflicts with an open handle to the same file
// fails with ERROR_SHARING_VIOLATION. Other processes are not constrained.
// With `followLinks` false a symbolic link at the path is never opened through: the
// open fails with ERROR_CANT_RESOLVE_FILENAME and the link's target stays untouched.
FileHandle CreateFile(const std::u16string& path, uint32_t access, uint32_t share, Creation creation,
                      bool inheritable, bool followLinks = true);
bool CloseHandle(FileHandle handle);
bool ReadFile(FileHandle handle, void* buffer, uint32_t count, uint32_t* read);
bool WriteFile(FileHandle handle, const void* buffer, uint32_t count, uint32_t* written);
// origin: 0 begin, 1 current, 2 end.
bool SetFilePointer(FileHandle handle, int64_t offset, int origin, int64_t* newPosition);
bool SetEndOfFile(FileHandle handle);
bool GetFileSizeEx(FileHandle handle, int64_t* size);
bool FlushFileBuffers(FileHandle handle);
// Writes at an offset without moving the handle's position, so several threads
// may write through one handle at once, each at its own offsets.
bool WriteFileAt(FileHandle handle, uint64_t offset, const void* buffer, uint32_t count, uint32_t* written);
// Locks the whole file for this handle until it closes. Fails at once with
// ERROR_LOCK_VIOLATION while another handle, of this or another process, holds it.
bool LockFileExclusive(FileHandle handle);
// Whether `path`, not followed if it is a link, names the very file the handle has open.
bool HandleIsAtPath(FileHandle handle, const std::u16string& path);

// A buffered C stream on a Windows path ("rb", "wb", ...), or null with the last error set.
FILE* OpenStdioFile(const std::u16string& path, const char* mode);

struct FileAttributes {
    bool exists = false;
    bool directory = false;
    bool readOnly = false;
    uint64_t size = 0;
    int64_t lastWriteTime = 0;  // Unix seconds
    bool link = false;          // the name itself is a symbolic link (a reparse point on Windows)
};
// False (last error set) when the path does not exist.
bool GetFileAttributes(const std::u16string& path, FileAttributes* attributes);
bool SetReadOnly(const std::u16string& path, bool readOnly);

// Lets the owner run a regular file (the bit a verified download needs before it
// is started). A link at the path is refused, never followed.
bool SetFileExecutable(const std::u16string& path);
// The same for the file a handle holds (nothing to do on Windows).
bool SetFileExecutable(FileHandle handle);
// A read-only file is refused with ERROR_ACCESS_DENIED, as on Windows.
bool DeleteFile(const std::u16string& path);
// Replaces an existing target; moves across devices by copying.
bool MoveFileReplace(const std::u16string& from, const std::u16string& to);
// Test seam: the next MoveFileReplace calls (count of them) fail with this error.
void FailNextMovesForTesting(uint32_t error, int count = 1);
// Test seam: the next WriteFileAt calls (count of them) fail with this error (a full disk).
void FailNextWritesForTesting(uint32_t error, int count = 1);
// Test seam: the next DeleteFile calls (count of them) fail with this error.
void FailNextDeletesForTesting(uint32_t error, int count = 1);

bool CreateDirectory(const std::u16string& path);
// An empty folder, or a link to a folder (the link goes, its target stays).
bool RemoveDirectory(const std::u16string& path);

struct DirEntry {
    std::u16string name;
    bool directory = false;  // a link to a folder counts, as on Windows
    bool link = false;       // a symbolic link: removing it never touches its target
};
// Entries matching a search path such as "C:\\dir\\*.*": the folder is the text up
// to the last separator, the rest a pattern of "*" and "?" ("*.*" matches every
// name, as on Windows). "." and ".." come first for a folder, as on Windows.
// False (last error set) when the folder cannot be read.
bool FindFiles(const std::u16string& searchPath, std::vector<DirEntry>* entries);

}  // namespace platform
