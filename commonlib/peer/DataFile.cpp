/*
 * Opens, locks, sizes and writes a download's data file through one handle. Open hands out an
 * object only after the handle is valid and locked, so the other methods use it without testing
 * it. Where a platform call fails, its error code goes into the caller's `error`, and the return
 * value says whether to look there.
 */
#include "commonlib/peer/DataFile.h"

#include "commonlib/logger/Logger.h"
#include "platform/Errors.h"

namespace {
constexpr const char16_t* kSource = u"peer\\DataFile";

// OpenAlways keeps the content of an existing file, so a partly downloaded one can be continued,
// and creates a missing one. SHARE_DELETE is what lets the file be renamed while this handle is
// open.
platform::FileHandle OpenNoFollow(const std::u16string& path) {
    return platform::CreateFile(path, platform::ACCESS_READ | platform::ACCESS_WRITE,
                                platform::SHARE_READ | platform::SHARE_WRITE | platform::SHARE_DELETE,
                                platform::Creation::OpenAlways, false, false);
}
}  // namespace

CDataFile::CDataFile(std::u16string path, platform::FileHandle handle)
    : m_path(std::move(path)), m_handle(handle) {}

CDataFile::~CDataFile() {
    // Runs when the last reference goes; closing the handle also gives up the exclusive lock.
    platform::CloseHandle(m_handle);
}

CRefPtr<CDataFile> CDataFile::Open(const std::u16string& path, uint32_t& error) {
    platform::FileHandle handle = OpenNoFollow(path);
    if (handle == platform::INVALID_FILE_HANDLE &&
        platform::GetLastError() == platform::ERROR_CANT_RESOLVE_FILENAME) {
        // A link at a name that only this task creates: it goes as a link, its target stays.
        LogEvent(LOG_ERRO, __LINE__, kSource, u"a link stood at the data file; removed as a link: %s", path);
        // One second chance only. If the link cannot be deleted, `handle` stays invalid and the
        // check below reports the failure.
        if (platform::DeleteFile(path)) {
            handle = OpenNoFollow(path);
        }
    }
    if (handle == platform::INVALID_FILE_HANDLE) {
        error = platform::GetLastError();
        LogEvent(LOG_ERRO, __LINE__, kSource, u"data file open failed %d %s", static_cast<int32_t>(error),
                 path);
        return nullptr;
    }
    // The lock comes before any change of length or content, so a file that somebody else holds is
    // left as it was.
    if (!platform::LockFileExclusive(handle)) {
        // Read before LogEvent and CloseHandle run, since either could replace the last error.
        error = platform::GetLastError();
        LogEvent(LOG_ERRO, __LINE__, kSource, u"data file is being downloaded by another process %d %s",
                 static_cast<int32_t>(error), path);
        platform::CloseHandle(handle);
        return nullptr;
    }
    error = 0;
    return CRefPtr<CDataFile>(new CDataFile(path, handle));
}

bool CDataFile::SetLength(uint64_t size, bool discard, uint32_t& error) {
    // With `discard` and a size of 1000 the lengths set are 0, then 1000: cutting to zero drops
    // the old bytes, which setting 1000 alone would keep. Without it the same length is set twice,
    // which changes nothing the second time.
    for (uint64_t length : {discard ? uint64_t{0} : size, size}) {
        if (!platform::SetFilePointer(m_handle, static_cast<int64_t>(length), 0, nullptr) ||
            !platform::SetEndOfFile(m_handle)) {
            error = platform::GetLastError();
            return false;
        }
    }
    return true;
}

int64_t CDataFile::Length() const {
    int64_t size = 0;
    return platform::GetFileSizeEx(m_handle, &size) ? size : -1;
}

bool CDataFile::WriteAt(uint64_t offset, const void* data, uint32_t count, uint32_t& error) {
    uint32_t written = 0;
    // The offset travels with the call, so streams writing different blocks need not share or move
    // a file pointer.
    if (!platform::WriteFileAt(m_handle, offset, data, count, &written)) {
        error = platform::GetLastError();
        return false;
    }
    return true;
}

bool CDataFile::Flush(uint32_t& error) {
    if (!platform::FlushFileBuffers(m_handle)) {
        error = platform::GetLastError();
        return false;
    }
    return true;
}

bool CDataFile::IsAtName(const std::u16string& name) const {
    return platform::HandleIsAtPath(m_handle, name);
}
