/*
 * Carries received bytes into the data file and turns the finished file into the destination. A
 * stream is opened on one block; each Write checks its state and range, writes at its own position
 * and only then advances. Once all blocks are in, MoveDataFileToDestination checks the file,
 * renames it and finally drops the meta file.
 */
#include "commonlib/peer/DownloadFileIO.h"

#include "commonlib/download/SpeedCenter.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/util/FileUtils.h"
#include "platform/Errors.h"

namespace {
constexpr const char16_t* kStreamSource = u"peer\\XQFileIO";
constexpr const char16_t* kTaskSource = u"DownloadTask";
constexpr int kFinalMoveRetries = 10;
}  // namespace

// The three names build on each other: "a.exe" gives "a.exe.xqdt", then "a.exe.xqdt.xqmt", then
// "a.exe.xqdt.xqmt.mbk".
std::u16string DataFilePath(const std::u16string& destination) {
    return destination + u".xqdt";
}
std::u16string MetaFilePath(const std::u16string& dataFile) {
    return dataFile + u".xqmt";
}
std::u16string MetaBackupPath(const std::u16string& metaFile) {
    return metaFile + u".mbk";
}

CXQDownloadFileIO::~CXQDownloadFileIO() {
    CXQDownloadFileIO::Close();
}

// Gives -1 so that Write can return it directly; the cause stays in errorKind and errorCode until
// Close clears them.
int32_t CXQDownloadFileIO::Fail(int32_t kind, int32_t code) {
    errorKind = kind;
    errorCode = code;
    return -1;
}

bool CXQDownloadFileIO::open(const CRefPtr<CDataFile>& file, uint64_t offset, uint64_t lastByte) {
    // Comes first because it clears the error fields; a failure below then leaves its own code in
    // them.
    Close();
    m_refused = false;
    if (!file) {
        Fail(kStreamUser, kDownloadErrorNoFile);
        return false;
    }
    m_file = file;
    m_position = offset;
    // For offset 100 and lastByte 199 the limit is 200, so 100 bytes fit and 101 are refused.
    m_limit = lastByte + 1;
    return true;
}

int32_t CXQDownloadFileIO::Write(const void* data, int32_t count) {
    if (!m_file) {
        return Fail(kStreamUser, kDownloadErrorNoFile);
    }
    if (m_refused) {
        return Fail(kStreamHttp, kDownloadErrorFullAnswer);
    }
    // A negative count is caught first, as the cast would turn it into a huge number.
    if (count < 0 || m_position + static_cast<uint64_t>(count) > m_limit) {
        LogEvent(LOG_ERRO, __LINE__, kStreamSource, u"[CDownloadFileIO]超出块范围 %lld+%d>%lld %s",
                 static_cast<long long>(m_position), count, static_cast<long long>(m_limit), m_file->Path());
        return Fail(kStreamUser, kDownloadErrorLength);
    }
    if (uint32_t error = 0; !m_file->WriteAt(m_position, data, static_cast<uint32_t>(count), error)) {
        LogEvent(LOG_ERRO, __LINE__, kStreamSource, u"[CDownloadFileIO]打开错误 %d:%d", kStreamSys,
                 static_cast<int32_t>(error));
        return Fail(kStreamSys, static_cast<int32_t>(error));
    }
    // Moves only after a successful write, which lets the peer take Position() as proof of how
    // much of the block was written.
    m_position += static_cast<uint64_t>(count);
    CSpeedCenter::Instance()->Throttle(static_cast<uint64_t>(count));
    return count;
}

void CXQDownloadFileIO::Close() {
    // Drops only this stream's reference. The error fields are cleared too, so a caller that needs
    // them copies them first, as OpenStream does.
    m_file.reset();
    errorCode = 0;
    errorKind = 0;
}

void CXQDownloadFileIO::Reset() {
    // Only sets a flag: the file stays referenced, and the next open() lifts the refusal.
    m_refused = true;
}

bool CreateEmptyFile(CDataFile& file, uint64_t size, bool discard) {
    if (uint32_t error = 0; !file.SetLength(size, discard, error)) {
        LogEvent(LOG_ERRO, __LINE__, kTaskSource, u"CDownloadTask::SetLength %s %lld %d:%d", file.Path(),
                 static_cast<long long>(size), kStreamSys, static_cast<int32_t>(error));
        return false;
    }
    return true;
}

bool DeleteMetaFile(const std::u16string& metaFile) {
    bool deleted = DeleteFileRetry(metaFile, 0);
    LogEvent(LOG_INFO, __LINE__, kTaskSource, u"配置零时文件已经删除完毕");
    return deleted;
}

namespace {
// Why the finished data file may not become the destination; (0, 0) when it may.
FinalMoveResult CheckFinishedFile(CDataFile& file, uint64_t size) {
    // The move below works by name, so the name must still lead to the open file. An unreadable
    // length is -1 and so counts as a mismatch.
    if (!file.IsAtName(file.Path()) || file.Length() != static_cast<int64_t>(size)) {
        LogEvent(LOG_ERRO, __LINE__, kTaskSource,
                 u"the data file was deleted or replaced during the download: %s", file.Path());
        DeleteMetaFile(MetaFilePath(file.Path()));
        return {kStreamUser, kDownloadErrorDataFileLost};
    }
    return {};
}
}  // namespace

FinalMoveResult MoveDataFileToDestination(CDataFile& file, const std::u16string& destination, uint64_t size) {
    if (FinalMoveResult refused = CheckFinishedFile(file, size); refused.type != 0) {
        return refused;
    }
    if (!MoveFileRetry(file.Path(), destination, kFinalMoveRetries)) {
        auto error = static_cast<int32_t>(platform::GetLastError());
        LogEvent(LOG_INFO, __LINE__, kTaskSource, u"文件下载完成，但是文件重命名失败 et:%d", error);
        return {kStreamSys, error};
    }
    // Deleted only after the rename succeeded; a failed move still has its meta file beside the
    // data file.
    DeleteMetaFile(MetaFilePath(file.Path()));
    return {};
}
