#pragma once
// The data file of one download, opened once by its task: every stream writes
// through this one handle at its own offsets, so a name that is deleted or
// replaced during the download can never take the bytes elsewhere. The handle
// holds an exclusive lock (one task, in one process, per data file) and lets the
// file be moved by name while open, for the final move. Shared by reference count
// between the task (user-interface thread) and its streams (transfer thread).

#include <cstdint>
#include <string>

#include "commonlib/thread/RefPtr.h"
#include "platform/File.h"

class CDataFile : public CRefThreadSafeBase<CDataFile> {
public:
    // Opens or creates `path` without following a link; a link found there is
    // removed as a link (its target is never opened) and the file is made anew.
    // Null with `error` set on failure: ERROR_LOCK_VIOLATION when another task or
    // process holds the file, in which case nothing was changed.
    static CRefPtr<CDataFile> Open(const std::u16string& path, uint32_t& error);

    const std::u16string& Path() const { return m_path; }
    // Sets the length; with `discard` the old content goes first. False with `error` set.
    bool SetLength(uint64_t size, bool discard, uint32_t& error);
    // -1 when the length cannot be read.
    int64_t Length() const;
    // Writes all of `count` bytes at `offset`; false with `error` set. Any thread.
    bool WriteAt(uint64_t offset, const void* data, uint32_t count, uint32_t& error);
    // Forces the written bytes to the disk.
    bool Flush(uint32_t& error);
    // Whether the name (not followed if a link) still refers to this very file.
    bool IsAtName(const std::u16string& name) const;

private:
    CDataFile(std::u16string path, platform::FileHandle handle);
    ~CDataFile();
    friend class CRefThreadSafeBase<CDataFile>;

    const std::u16string m_path;
    const platform::FileHandle m_handle;
};
