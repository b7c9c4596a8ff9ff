/*
 * Wraps a platform file handle and turns failed calls into exceptions. Open splits one flag word
 * into access, sharing and creation through the helpers below, and the other operations work on
 * the handle it stores. A system error code is read straight after the call that failed, before
 * another call can replace it. Close, Abort and the destructor differ in how they treat a failing
 * close: only Close raises it.
 */
#include "commonlib/core/FileEx.h"

#include "platform/Errors.h"

namespace {

// The low two bits form a number, not separate flags: 0xB0C2 ends in 2 and gives read and write,
// while 3 gives no access.
uint32_t DecodeAccess(uint32_t flags) {
    switch (flags & 0x3) {
        case 0:
            return platform::ACCESS_READ;
        case 1:
            return platform::ACCESS_WRITE;
        case 2:
            return platform::ACCESS_READ | platform::ACCESS_WRITE;
        default:
            return platform::ACCESS_NONE;
    }
}

// Also a number in a field. The word says what is denied, the result what is allowed: 0xB0A2 holds
// 0x20, deny write, and so shares reading.
uint32_t DecodeShare(uint32_t flags) {
    switch (flags & 0x70) {
        case 0x20:
            return platform::SHARE_READ;
        case 0x30:
            return platform::SHARE_WRITE;
        case 0x40:
            return platform::SHARE_READ | platform::SHARE_WRITE;
        default:  // 0x00, 0x10 and anything above 0x40 are exclusive
            return platform::SHARE_NONE;
    }
}

// kNoTruncate counts only together with kCreate. 0xB0C2 has both and opens or creates; 0x90A1 has
// kCreate alone and empties an existing file.
platform::Creation DecodeCreation(uint32_t flags) {
    if ((flags & CFileEx::kCreate) == 0) {
        return platform::Creation::OpenExisting;
    }
    return (flags & CFileEx::kNoTruncate) != 0 ? platform::Creation::OpenAlways
                                               : platform::Creation::CreateAlways;
}

int32_t LastError() {
    return static_cast<int32_t>(platform::GetLastError());
}

}  // namespace

CFileEx::~CFileEx() {
    // The result of the close is ignored, since an exception leaving a destructor would end the
    // program.
    if (IsOpen() && m_owned) {
        platform::CloseHandle(m_handle);
    }
}

void CFileEx::Raise(int32_t code, std::u16string message) {
    throw CFileExException(code, std::move(message));
}

int64_t CFileEx::GetPosition() {
    int64_t position = 0;
    // Moving by zero from the current place changes nothing but returns the position.
    if (!platform::SetFilePointer(m_handle, 0, kCurrent, &position)) {
        Raise(LastError());
    }
    return position;
}

bool CFileEx::Open(const std::u16string& path, uint32_t flags, CFileExException* error) {
    // Reset first, so a failed open leaves the object closed; GetPath still names the path tried.
    m_handle = platform::INVALID_FILE_HANDLE;
    m_owned = false;
    m_path = path;
    platform::FileHandle handle =
        platform::CreateFile(path, DecodeAccess(flags), DecodeShare(flags), DecodeCreation(flags),
                             (flags & kNoInherit) == 0, (flags & kNoFollow) == 0);
    if (handle == platform::INVALID_FILE_HANDLE) {
        if (error != nullptr) {
            error->code = LastError();
            error->message = u"INVALID_HANDLE_VALUE";
        }
        return false;
    }
    m_handle = handle;
    m_owned = true;
    return true;
}

int64_t CFileEx::Seek(int64_t offset, int origin) {
    int64_t position = 0;
    if (!platform::SetFilePointer(m_handle, offset, origin, &position)) {
        Raise(LastError());
    }
    return position;
}

void CFileEx::SetLength(int64_t length) {
    // The file is cut or extended at the file pointer, so the pointer moves first and stays at the
    // new end.
    Seek(length, kBegin);
    if (!platform::SetEndOfFile(m_handle)) {
        Raise(LastError());
    }
}

int64_t CFileEx::GetLength() {
    int64_t size = 0;
    if (!platform::GetFileSizeEx(m_handle, &size)) {
        Raise(LastError());
    }
    return size;
}

uint32_t CFileEx::Read(void* buffer, uint32_t count) {
    if (count == 0) {
        return 0;
    }
    uint32_t read = 0;
    if (!platform::ReadFile(m_handle, buffer, count, &read)) {
        Raise(LastError());
    }
    // May be less than count, as at the end of the file; that is not raised.
    return read;
}

void CFileEx::Write(const void* buffer, uint32_t count) {
    // Nothing to write succeeds before the handle is looked at, even on a closed file.
    if (count == 0) {
        return;
    }
    uint32_t written = 0;
    if (!platform::WriteFile(m_handle, buffer, count, &written)) {
        Raise(LastError(), m_path);
    }
    if (written != count) {
        // A short write without a system error gets its own code, -12, and like other write
        // failures carries the path.
        Raise(-12, m_path);
    }
}

// Closes without raising, whatever the close returns.
void CFileEx::Abort() {
    if (IsOpen()) {
        platform::CloseHandle(m_handle);
    }
    m_handle = platform::INVALID_FILE_HANDLE;
    m_owned = false;
    m_path.clear();
}

void CFileEx::Flush() {
    if (!IsOpen()) {
        return;
    }
    if (!platform::FlushFileBuffers(m_handle)) {
        Raise(LastError());
    }
}

void CFileEx::Close() {
    bool ok = true;
    int32_t error = 0;
    if (IsOpen()) {
        ok = platform::CloseHandle(m_handle);
        error = LastError();
    }
    // The members are cleared before any raise, so after a failed close the object counts as
    // closed and the destructor does not close the handle again.
    m_handle = platform::INVALID_FILE_HANDLE;
    m_owned = false;
    m_path.clear();
    if (!ok) {
        Raise(error);
    }
}
