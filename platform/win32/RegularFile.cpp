// Regular files that outside input names, on the Windows API. Only whole-file
// reads and identity are reached by the programs of the Windows build so far;
// the streaming reader and the replacing writer say so instead of pretending.
#include "platform/RegularFile.h"

#include <streambuf>

#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/win32/WinApi.h"

namespace platform {

namespace {
// Opens a file for reading; refuses folders and devices, which never block a
// read on Windows but are not files either.
FileRefusal OpenRegular(const std::string& hostPath, HANDLE* file) {
    // The backup-semantics flag lets CreateFileW open folders too. They then reach the attribute
    // test below and are reported as NotRegular, where without the flag the open itself would fail
    // and read as Failed.
    const std::u16string path = Utf8ToUtf16(hostPath);
    *file = ::CreateFileW(win32::Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (*file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileRefusal::Missing
                                                                              : FileRefusal::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // The order matters: info is filled by the second test and read only by the third. On refusal
    // the handle is closed and set back to INVALID_HANDLE_VALUE, so callers own a handle only
    // after FileRefusal::None.
    if (::GetFileType(*file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(*file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(*file);
        *file = INVALID_HANDLE_VALUE;
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FileRefusal::NotRegular;
    }
    return FileRefusal::None;
}
}  // namespace

RegularFileBytes ReadRegularHostFile(const std::string& hostPath, uint64_t maxBytes) {
    RegularFileBytes result;
    HANDLE file = INVALID_HANDLE_VALUE;
    result.refusal = OpenRegular(hostPath, &file);
    if (result.refusal != FileRefusal::None) {
        return result;
    }
    LARGE_INTEGER size;
    // The size is compared with the limit before any memory is set aside for it. A file of exactly
    // maxBytes is still read.
    if (!::GetFileSizeEx(file, &size)) {
        result.refusal = FileRefusal::Failed;
    } else if (static_cast<uint64_t>(size.QuadPart) > maxBytes) {
        result.refusal = FileRefusal::TooLarge;
    } else {
        result.bytes.resize(static_cast<size_t>(size.QuadPart));
        size_t done = 0;
        while (done < result.bytes.size()) {
            DWORD read = 0;
            // Reads go in pieces of at most 1 MiB, which keeps the count within a DWORD: a file of
            // 2.5 MiB takes pieces of 1, 1 and 0.5 MiB.
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(result.bytes.size() - done, 1u << 20));
            // A read of zero bytes means the end of the file; without this test a file that shrank
            // would keep the loop running for good.
            if (!::ReadFile(file, result.bytes.data() + done, chunk, &read, nullptr) || read == 0) {
                break;
            }
            done += read;
        }
        // A file that shrank while read is read as far as it went.
        result.bytes.resize(done);
    }
    ::CloseHandle(file);
    return result;
}

// Two names mean the same file when volume serial number and file index agree, so hard links match
// as well. Both files stay open during the comparison, because an index is sure to belong to its
// file only while that is open.
bool IsSameHostFile(const std::string& a, const std::string& b) {
    HANDLE first = INVALID_HANDLE_VALUE;
    HANDLE second = INVALID_HANDLE_VALUE;
    // If the first file is refused, the second is not opened and its handle stays invalid.
    const bool opened =
        OpenRegular(a, &first) == FileRefusal::None && OpenRegular(b, &second) == FileRefusal::None;
    BY_HANDLE_FILE_INFORMATION one;
    BY_HANDLE_FILE_INFORMATION two;
    const bool same = opened && ::GetFileInformationByHandle(first, &one) &&
                      ::GetFileInformationByHandle(second, &two) &&
                      one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
                      one.nFileIndexHigh == two.nFileIndexHigh && one.nFileIndexLow == two.nFileIndexLow;
    // A refused file left INVALID_HANDLE_VALUE behind, so this closes just what was opened.
    for (HANDLE file : {first, second}) {
        if (file != INVALID_HANDLE_VALUE) {
            ::CloseHandle(file);
        }
    }
    return same;
}

class CRegularFileReader::Buffer : public std::streambuf {};

// A stream without a buffer starts with badbit set, so reads fail from the start.
CRegularFileReader::CRegularFileReader() : std::istream(nullptr) {}

CRegularFileReader::~CRegularFileReader() = default;

FileRefusal CRegularFileReader::Open(const std::string&) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    setstate(std::ios::failbit);
    return FileRefusal::Failed;
}

class CReplacingFileWriter::Buffer : public std::streambuf {};

CReplacingFileWriter::CReplacingFileWriter() : std::ostream(nullptr) {}

CReplacingFileWriter::~CReplacingFileWriter() = default;

FileRefusal CReplacingFileWriter::Open(const std::string&) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    setstate(std::ios::failbit);
    return FileRefusal::Failed;
}

// The answer is false on each call, so a caller must treat the file as not written.
bool CReplacingFileWriter::Commit() {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

void CReplacingFileWriter::Discard() {}

}  // namespace platform
