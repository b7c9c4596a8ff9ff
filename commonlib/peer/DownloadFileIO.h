#pragma once
// The data file of a download: the output stream one request writes its block
// through, the file names beside the destination, the creation of the data file,
// and the final move onto the destination.

#include <cstdint>
#include <string>

#include "commonlib/core/FileEx.h"
#include "commonlib/core/ProtoValueStream.h"

// Error codes of the engine's own kind ("user", 3).
inline constexpr int32_t kDownloadErrorNoFile = 2001;
inline constexpr int32_t kDownloadErrorFullAnswer = 2008;
inline constexpr int32_t kDownloadErrorLength = 2009;

std::u16string DataFilePath(const std::u16string& destination);  // + ".xqdt"
std::u16string MetaFilePath(const std::u16string& dataFile);     // + ".xqmt"
std::u16string MetaBackupPath(const std::u16string& metaFile);   // + ".mbk"

// Writes one block of the data file. Owned by one transfer: Write runs on the
// transfer thread, open on the user-interface thread before the transfer starts,
// Close wherever the transfer is detached (the transfer serialises the calls).
class CXQDownloadFileIO : public OBaseStream {
public:
    CXQDownloadFileIO() = default;
    ~CXQDownloadFileIO() override;

    // Opens `path` (created if missing, never truncated) with its own handle, so
    // streams on one file never share a position. Bytes go to [offset, lastByte];
    // a write that would pass lastByte is refused whole and ends the transfer.
    bool open(const std::u16string& path, uint64_t offset, uint64_t lastByte);
    int32_t Write(const void* data, int32_t count) override;
    void Close() override;
    // The answer is not the block's (a full answer to a ranged request): every
    // later byte is refused, so none of it reaches the file.
    void Reset() override;

    uint64_t Position() const { return m_position; }

private:
    int32_t Fail(int32_t kind, int32_t code);

    std::u16string m_path;
    CFileEx m_file;
    uint64_t m_position = 0;  // next byte's offset in the file
    uint64_t m_limit = 0;     // one past the block's last byte
    bool m_refused = false;
};

// Sets the data file to `size` bytes, creating it if missing. With `discard` the
// old content goes first (a data file that belonged to another download).
bool CreateEmptyFile(const std::u16string& dataFile, uint64_t size, bool discard);
// Forces the data file's written bytes to the disk; false on failure.
bool FlushDataFile(const std::u16string& dataFile);

// The result of moving a finished data file onto its destination.
struct FinalMoveResult {
    int32_t type = 0;  // 0 or 1 (system error)
    int32_t code = 0;
};
// Moves the data file onto the destination (retries 10), then deletes the meta
// file. A missing data file counts as done only when the destination already
// holds exactly `size` bytes; otherwise the result is (1, 2) and both files stay.
FinalMoveResult MoveDataFileToDestination(const std::u16string& dataFile, const std::u16string& destination,
                                          uint64_t size);
// Deletes the meta file (one attempt; a missing file counts as deleted).
bool DeleteMetaFile(const std::u16string& metaFile);
