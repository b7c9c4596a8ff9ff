// Files, folders and attributes on the Windows API. Paths are the system's own;
// sharing, read-only files and reparse points behave as the system makes them.
#include "platform/File.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/win32/WinApi.h"

namespace platform {

using win32::Wide;

namespace {

struct InjectedFailure {
    std::mutex mutex;
    uint32_t error = 0;
    int count = 0;

    void Set(uint32_t code, int times) {
        std::lock_guard lock(mutex);
        error = code;
        count = times;
    }
    // Takes one injected failure, setting the last error; false when none is due.
    bool Take() {
        std::lock_guard lock(mutex);
        if (count <= 0) {
            return false;
        }
        --count;
        ::SetLastError(error);
        return true;
    }
};

InjectedFailure g_moveFailures;
InjectedFailure g_deleteFailures;
InjectedFailure g_writeFailures;
// Only the tests arm write failures; the download writers skip the mutex otherwise.
std::atomic<bool> g_writeFailuresArmed{false};

HANDLE Native(FileHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

DWORD Disposition(Creation creation) {
    switch (creation) {
        case Creation::CreateNew:
            return CREATE_NEW;
        case Creation::CreateAlways:
            return CREATE_ALWAYS;
        case Creation::OpenExisting:
            return OPEN_EXISTING;
        case Creation::OpenAlways:
            return OPEN_ALWAYS;
        case Creation::TruncateExisting:
            return TRUNCATE_EXISTING;
    }
    return OPEN_EXISTING;
}

// The C library's open flags for a stdio mode ("rb", "wb", "a+", ...).
bool StdioFlags(const char* mode, DWORD* access, DWORD* disposition, int* flags) {
    const std::string text(mode);
    const bool plus = text.find('+') != std::string::npos;
    switch (text.empty() ? '\0' : text[0]) {
        case 'r':
            *access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
            *disposition = OPEN_EXISTING;
            *flags = plus ? _O_RDWR : _O_RDONLY;
            break;
        case 'w':
            *access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
            *disposition = CREATE_ALWAYS;
            *flags = plus ? _O_RDWR : _O_WRONLY;
            break;
        case 'a':
            *access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
            *disposition = OPEN_ALWAYS;
            *flags = (plus ? _O_RDWR : _O_WRONLY) | _O_APPEND;
            break;
        default:
            return false;
    }
    *flags |= text.find('b') != std::string::npos ? _O_BINARY : _O_TEXT;
    return true;
}

}  // namespace

FileHandle CreateFile(const std::u16string& path, uint32_t access, uint32_t share, Creation creation,
                      bool inheritable, bool followLinks) {
    DWORD desired = 0;
    desired |= (access & ACCESS_READ) ? GENERIC_READ : 0;
    desired |= (access & ACCESS_WRITE) ? GENERIC_WRITE : 0;
    DWORD shareMode = 0;
    shareMode |= (share & SHARE_READ) ? FILE_SHARE_READ : 0;
    shareMode |= (share & SHARE_WRITE) ? FILE_SHARE_WRITE : 0;
    shareMode |= (share & SHARE_DELETE) ? FILE_SHARE_DELETE : 0;
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, inheritable ? TRUE : FALSE};
    if (!followLinks) {
        // A truncating or replacing open must not reach a link at all; the check
        // after the open covers a link put there in between.
        const DWORD current = ::GetFileAttributesW(Wide(path));
        if (current != INVALID_FILE_ATTRIBUTES && (current & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            ::SetLastError(ERROR_CANT_RESOLVE_FILENAME);
            return INVALID_FILE_HANDLE;
        }
    }
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE file =
        ::CreateFileW(Wide(path), desired, shareMode, &security, Disposition(creation), flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return INVALID_FILE_HANDLE;
    }
    if (!followLinks) {
        // The open does not refuse a reparse point, it opens the point itself: what
        // was opened decides.
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(file, &info)) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(file);
            ::SetLastError(error);
            return INVALID_FILE_HANDLE;
        }
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            ::CloseHandle(file);
            ::SetLastError(ERROR_CANT_RESOLVE_FILENAME);
            return INVALID_FILE_HANDLE;
        }
    }
    return reinterpret_cast<FileHandle>(file);
}

bool CloseHandle(FileHandle handle) {
    return ::CloseHandle(Native(handle)) != 0;
}

bool ReadFile(FileHandle handle, void* buffer, uint32_t count, uint32_t* read) {
    DWORD done = 0;
    const bool ok = ::ReadFile(Native(handle), buffer, count, &done, nullptr) != 0;
    if (read != nullptr) {
        *read = done;
    }
    return ok;
}

bool WriteFile(FileHandle handle, const void* buffer, uint32_t count, uint32_t* written) {
    DWORD done = 0;
    const bool ok = ::WriteFile(Native(handle), buffer, count, &done, nullptr) != 0;
    if (written != nullptr) {
        *written = done;
    }
    return ok;
}

bool SetFilePointer(FileHandle handle, int64_t offset, int origin, int64_t* newPosition) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    const DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
    if (!::SetFilePointerEx(Native(handle), distance, &position, method)) {
        return false;
    }
    if (newPosition != nullptr) {
        *newPosition = position.QuadPart;
    }
    return true;
}

bool SetEndOfFile(FileHandle handle) {
    return ::SetEndOfFile(Native(handle)) != 0;
}

bool GetFileSizeEx(FileHandle handle, int64_t* size) {
    LARGE_INTEGER value;
    if (!::GetFileSizeEx(Native(handle), &value)) {
        return false;
    }
    *size = value.QuadPart;
    return true;
}

bool FlushFileBuffers(FileHandle handle) {
    return ::FlushFileBuffers(Native(handle)) != 0;
}

bool WriteFileAt(FileHandle handle, uint64_t offset, const void* buffer, uint32_t count, uint32_t* written) {
    if (written != nullptr) {
        *written = 0;
    }
    if (g_writeFailuresArmed.load(std::memory_order_relaxed) && g_writeFailures.Take()) {
        return false;
    }
    // Positioned by the file pointer, not by an OVERLAPPED offset: Wine answers
    // each write that carries an OVERLAPPED with a round trip to its server (a
    // completion notice), which made a 256 MiB download take twice curl's time.
    // The lock keeps two writers' seeks and writes from interleaving; the
    // position is put back, as the callers expect.
    static std::mutex pointer;
    const std::lock_guard<std::mutex> lock(pointer);
    LARGE_INTEGER zero{};
    LARGE_INTEGER before{};
    if (!::SetFilePointerEx(Native(handle), zero, &before, FILE_CURRENT)) {
        return false;
    }
    uint32_t done = 0;
    bool ok = true;
    while (ok && done < count) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset + done);
        DWORD n = 0;
        ok = ::SetFilePointerEx(Native(handle), at, nullptr, FILE_BEGIN) &&
             ::WriteFile(Native(handle), static_cast<const char*>(buffer) + done, count - done, &n, nullptr);
        if (ok && n == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            ok = false;
        }
        done += n;
    }
    const DWORD error = ::GetLastError();
    ::SetFilePointerEx(Native(handle), before, nullptr, FILE_BEGIN);
    ::SetLastError(error);
    if (written != nullptr) {
        *written = done;
    }
    return ok;
}

// Byte-range locks are mandatory on Windows: locking the data would block reads
// through other handles. One byte far past any real file length carries the lock.
bool LockFileExclusive(FileHandle handle) {
    OVERLAPPED overlapped{};
    overlapped.Offset = 0xFFFFFFFEu;
    overlapped.OffsetHigh = 0xFFFFFFFFu;
    if (::LockFileEx(Native(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &overlapped)) {
        return true;
    }
    const DWORD error = ::GetLastError();
    ::SetLastError(error == ERROR_IO_PENDING ? ERROR_LOCK_VIOLATION : error);
    return false;
}

bool HandleIsAtPath(FileHandle handle, const std::u16string& path) {
    BY_HANDLE_FILE_INFORMATION open;
    if (!::GetFileInformationByHandle(Native(handle), &open)) {
        return false;
    }
    // No access rights asked: only the identity is read, and no sharing mode of
    // the data file's own handle can refuse it.
    HANDLE named =
        ::CreateFileW(Wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(named, &info) != 0;
    ::CloseHandle(named);
    return known &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           info.dwVolumeSerialNumber == open.dwVolumeSerialNumber &&
           info.nFileIndexHigh == open.nFileIndexHigh && info.nFileIndexLow == open.nFileIndexLow;
}

// Opened by the system call, so the last error is the system's own, then handed
// to the C library.
FILE* OpenStdioFile(const std::u16string& path, const char* mode) {
    DWORD access = 0;
    DWORD disposition = 0;
    int flags = 0;
    if (!StdioFlags(mode, &access, &disposition, &flags)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE file = ::CreateFileW(Wide(path), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
    if (fd < 0) {
        ::CloseHandle(file);
        ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    FILE* stream = ::_fdopen(fd, mode);
    if (stream == nullptr) {
        SetLastErrorFromErrno();
        ::_close(fd);
    }
    return stream;
}

bool GetFileAttributes(const std::u16string& path, FileAttributes* attributes) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(Wide(path), GetFileExInfoStandard, &data)) {
        *attributes = FileAttributes{};
        return false;
    }
    attributes->exists = true;
    attributes->directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    attributes->readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    attributes->link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    attributes->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    attributes->lastWriteTime = win32::UnixSecondsFromFileTime(data.ftLastWriteTime);
    return true;
}

bool SetReadOnly(const std::u16string& path, bool readOnly) {
    const DWORD current = ::GetFileAttributesW(Wide(path));
    if (current == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    const DWORD wanted =
        readOnly ? (current | FILE_ATTRIBUTE_READONLY) : (current & ~FILE_ATTRIBUTE_READONLY);
    return ::SetFileAttributesW(Wide(path), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted) != 0;
}

// Windows runs a file by its name, not a permission bit: only the refusals remain.
// Windows runs any file it may read; there is no bit to give.
bool SetFileExecutable(FileHandle /*handle*/) {
    return true;
}

bool SetFileExecutable(const std::u16string& path) {
    const DWORD current = ::GetFileAttributesW(Wide(path));
    if (current == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    if ((current & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

bool DeleteFile(const std::u16string& path) {
    if (g_deleteFailures.Take()) {
        return false;
    }
    return ::DeleteFileW(Wide(path)) != 0;
}

bool MoveFileReplace(const std::u16string& from, const std::u16string& to) {
    if (g_moveFailures.Take()) {
        return false;
    }
    return ::MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
}

void FailNextMovesForTesting(uint32_t error, int count) {
    g_moveFailures.Set(error, count);
}

void FailNextWritesForTesting(uint32_t error, int count) {
    g_writeFailures.Set(error, count);
    g_writeFailuresArmed = true;
}

void FailNextDeletesForTesting(uint32_t error, int count) {
    g_deleteFailures.Set(error, count);
}

bool CreateDirectory(const std::u16string& path) {
    return ::CreateDirectoryW(Wide(path), nullptr) != 0;
}

// A junction or folder link goes as the link; its target is not entered.
bool RemoveDirectory(const std::u16string& path) {
    return ::RemoveDirectoryW(Wide(path)) != 0;
}

bool FindFiles(const std::u16string& searchPath, std::vector<DirEntry>* entries) {
    entries->clear();
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(Wide(searchPath), &data);
    if (find == INVALID_HANDLE_VALUE) {
        // An existing folder with no match is an empty result, as callers expect.
        return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    do {
        DirEntry entry;
        entry.name = win32::FromWide(data.cFileName);
        entry.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entries->push_back(std::move(entry));
    } while (::FindNextFileW(find, &data));
    const DWORD error = ::GetLastError();
    ::FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
        ::SetLastError(error);
        return false;
    }
    return true;
}

}  // namespace platform
