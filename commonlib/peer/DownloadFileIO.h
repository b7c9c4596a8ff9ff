#pragma once
// The data file of a download: the output stream one request writes its block
// through, the file names beside the destination, the creation of the data file,
// and the final move onto the destination.

#include <cstdint>
#include <string>

#include "commonlib/core/ProtoValueStream.h"
#include "commonlib/peer/DataFile.h"

// Error codes of the engine's own kind ("user", 3).
inline constexpr int32_t kDownloadErrorNoFile = 2001;
inline constexpr int32_t kDownloadErrorFullAnswer = 2008;
inline constexpr int32_t kDownloadErrorLength = 2009;
// Another task or process holds the data file; nothing of it was touched.
inline constexpr int32_t kDownloadErrorDataFileBusy = 2010;
// The data file's name no longer refers to the file the task wrote (deleted or replaced).
inline constexpr int32_t kDownloadErrorDataFileLost = 2011;
// A body in a Content-Encoding the request did not ask for.
inline constexpr int32_t kDownloadErrorEncoding = 2012;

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

    // Writes through the task's open data file at its own offsets (never by name,
    // and never moving a shared position). Bytes go to [offset, lastByte]; a write
    // that would pass lastByte is refused whole and ends the transfer.
    bool open(const CRefPtr<CDataFile>& file, uint64_t offset, uint64_t lastByte);
    int32_t Write(const void* data, int32_t count) override;
    void Close() override;
    // The answer is not the block's (a full answer to a ranged request): every
    // later byte is refused, so none of it reaches the file.
    void Reset() override;

    uint64_t Position() const { return m_position; }

private:
    int32_t Fail(int32_t kind, int32_t code);

    CRefPtr<CDataFile> m_file;  // released at Close, so an ended task's lock goes with its streams
    uint64_t m_position = 0;    // next byte's offset in the file
    uint64_t m_limit = 0;       // one past the block's last byte
    bool m_refused = false;
};

// Sets the data file to `size` bytes. With `discard` the old content goes first
// (a data file that belonged to another download).
bool CreateEmptyFile(CDataFile& file, uint64_t size, bool discard);

// The result of moving a finished data file onto its destination.
struct FinalMoveResult {
    int32_t type = 0;  // 0, 1 (system error) or 3 (the engine's own code)
    int32_t code = 0;
};
// Checks the finished data file and moves it onto the destination (retries 10),
// then deletes the meta file. Only the task's own file moves: its name must still
// refer to `file` and it must hold exactly `size` bytes, else (3, 2011) and the
// meta file goes (it describes a file that is gone). The content's MD5 is the
// installer's own check after the download, which offers the damaged-package
// choice. A failed move is (1, system error) and both files stay.
FinalMoveResult MoveDataFileToDestination(CDataFile& file, const std::u16string& destination, uint64_t size);
// Deletes the meta file (one attempt; a missing file counts as deleted).
bool DeleteMetaFile(const std::u16string& metaFile);
