#pragma once
// The system's file: 64-bit positions, failures raised as CFileExException
// (except Open, which returns false and fills an optional error record).

#include <cstdint>
#include <string>

#include "commonlib/core/ExceptionImpl.h"
#include "platform/File.h"

class CFileEx {
public:
    // Open-flag words. Bits 0-1 access, bits 4-6 sharing, 0x80 not inherited,
    // 0x1000 create (0x2000: keep an existing file), 0x8000 ignored.
    static constexpr uint32_t kModeRead = 0x0000;
    static constexpr uint32_t kModeWrite = 0x0001;
    static constexpr uint32_t kModeReadWrite = 0x0002;
    static constexpr uint32_t kShareExclusive = 0x0010;
    static constexpr uint32_t kShareDenyWrite = 0x0020;
    static constexpr uint32_t kShareDenyRead = 0x0030;
    static constexpr uint32_t kShareDenyNone = 0x0040;
    static constexpr uint32_t kNoInherit = 0x0080;
    static constexpr uint32_t kCreate = 0x1000;
    static constexpr uint32_t kNoTruncate = 0x2000;
    // A link at the path is not opened through: Open fails with ERROR_CANT_RESOLVE_FILENAME.
    static constexpr uint32_t kNoFollow = 0x4000;
    static constexpr uint32_t kTypeBinary = 0x8000;

    // The four words the system opens files with.
    static constexpr uint32_t kDataFile = 0xB0C2;      // read/write, shared, open or create
    static constexpr uint32_t kMetaSave = 0xB0A2;      // read/write, others may read, open or create
    static constexpr uint32_t kMetaLoad = 0x80A0;      // read, others may read, must exist
    static constexpr uint32_t kScratchWrite = 0x90A1;  // write, others may read, create and truncate

    CFileEx() = default;
    virtual ~CFileEx();
    CFileEx(const CFileEx&) = delete;
    CFileEx& operator=(const CFileEx&) = delete;

    virtual int64_t GetPosition();
    virtual bool Open(const std::u16string& path, uint32_t flags, CFileExException* error = nullptr);
    virtual int64_t Seek(int64_t offset, int origin);
    virtual void SetLength(int64_t length);
    virtual int64_t GetLength();
    virtual uint32_t Read(void* buffer, uint32_t count);
    virtual void Write(const void* buffer, uint32_t count);
    virtual void Abort();
    virtual void Flush();
    virtual void Close();

    bool IsOpen() const { return m_handle != platform::INVALID_FILE_HANDLE; }
    const std::u16string& GetPath() const { return m_path; }

    enum { kBegin = 0, kCurrent = 1, kEnd = 2 };

private:
    [[noreturn]] static void Raise(int32_t code, std::u16string message = {});

    platform::FileHandle m_handle = platform::INVALID_FILE_HANDLE;
    bool m_owned = false;
    std::u16string m_path;
};
