#pragma once
// The meta file beside a data file: one value in the binary encoding that says
// which byte ranges are still missing, saved through a backup file so that a
// crash during a save never leaves a half-written meta file. User-interface thread only.

#include <cstdint>
#include <optional>
#include <string>

#include "commonlib/core/FileEx.h"
#include "commonlib/core/ProtoValue.h"
#include "commonlib/download/RangeList.h"

class CTaskMetaFile : public ProtoValue {
public:
    // Reads and decodes the file at `path` into this value (and remembers the path).
    bool LoadFile(const std::u16string& path);
    // Writes this value (a non-empty array or object) to the backup file, forces
    // it to disk, then moves it over the meta file in one step.
    bool Save();

    void SetPath(const std::u16string& path) { m_path = path; }
    const std::u16string& Path() const { return m_path; }

    int32_t m_errorCode = 0;
    int32_t m_errorKind = 0;  // 1 ("sys") after a failed load or save

private:
    bool WriteBackup(const std::string& bytes, const std::u16string& backup);

    CFileEx m_file;  // open only during a load or a save
    std::u16string m_path;
};

// The task's progress as the meta file stores it.
struct MetaProgress {
    int64_t fileTime = 0;      // "ft": the data file's last-write time at saving (Unix seconds)
    uint64_t size = 0;         // "fs"
    std::u16string key;        // "fh"
    uint64_t otherBytes = 0;   // "ps": bytes from sources other than HTTP
    uint64_t totalTimeMs = 0;  // "ct"
    RangeList gaps;            // "gl"
    ProtoValue log;            // "log": the task log's stored form
};

ProtoValue BuildProgressRecord(const MetaProgress& progress);

// A loaded record, or why it does not describe this download.
struct AcceptedProgress {
    std::optional<MetaProgress> progress;
    const char16_t* refusal = nullptr;
};
// Accepts a record only when it is an object with "fs" = size, "fh" = key, a
// "gl" array of ranges inside the file (start <= end < size), and a data file
// that is exactly `size` bytes long. "ft" is read for the log only: every write
// to the data file after the last save changes it, so it cannot tell a foreign
// file from an interrupted one. Never throws.
AcceptedProgress AcceptProgressRecord(const ProtoValue& record, uint64_t size, const std::u16string& key,
                                      int64_t dataFileLength);
