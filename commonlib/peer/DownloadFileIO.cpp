#include "commonlib/peer/DownloadFileIO.h"

#include "commonlib/logger/Logger.h"
#include "commonlib/util/FileUtils.h"
#include "platform/Errors.h"

namespace {
constexpr const char16_t* kStreamSource = u"peer\\XQFileIO";
constexpr const char16_t* kTaskSource = u"DownloadTask";
constexpr int kFinalMoveRetries = 10;
constexpr uint32_t kErrorFileNotFound = 2;
}  // namespace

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

int32_t CXQDownloadFileIO::Fail(int32_t kind, int32_t code) {
    errorKind = kind;
    errorCode = code;
    return -1;
}

bool CXQDownloadFileIO::open(const std::u16string& path, uint64_t offset, uint64_t lastByte) {
    Close();
    m_path = path;
    m_refused = false;
    CFileExException error;
    if (!m_file.Open(path, CFileEx::kDataFile, &error)) {
        LogEvent(LOG_ERRO, __LINE__, kStreamSource, u"[CDownloadFileIO]打开错误 %d:%d %s", kStreamSys,
                 error.code, path);
        Fail(kStreamSys, error.code);
        return false;
    }
    try {
        if (offset != 0) {
            m_file.Seek(static_cast<int64_t>(offset), CFileEx::kBegin);
        }
    } catch (const CFileExException& e) {
        LogEvent(LOG_ERRO, __LINE__, kStreamSource, u"CDownloadFileIO::open %s %d:%d", path, kStreamSys,
                 e.code);
        m_file.Abort();
        Fail(kStreamSys, e.code);
        return false;
    }
    m_position = offset;
    m_limit = lastByte + 1;
    return true;
}

int32_t CXQDownloadFileIO::Write(const void* data, int32_t count) {
    if (!m_file.IsOpen()) {
        return Fail(kStreamUser, kDownloadErrorNoFile);
    }
    if (m_refused) {
        return Fail(kStreamHttp, kDownloadErrorFullAnswer);
    }
    if (count < 0 || m_position + static_cast<uint64_t>(count) > m_limit) {
        LogEvent(LOG_ERRO, __LINE__, kStreamSource, u"[CDownloadFileIO]超出块范围 %lld+%d>%lld %s",
                 static_cast<long long>(m_position), count, static_cast<long long>(m_limit), m_path);
        return Fail(kStreamUser, kDownloadErrorLength);
    }
    try {
        m_file.Write(data, static_cast<uint32_t>(count));
    } catch (const CFileExException& e) {
        LogEvent(LOG_ERRO, __LINE__, kStreamSource, u"[CDownloadFileIO]打开错误 %d:%d", kStreamSys, e.code);
        return Fail(kStreamSys, e.code);
    }
    m_position += static_cast<uint64_t>(count);
    return count;
}

void CXQDownloadFileIO::Close() {
    if (m_file.IsOpen()) {
        m_file.Abort();
    }
    errorCode = 0;
    errorKind = 0;
}

void CXQDownloadFileIO::Reset() {
    m_refused = true;
}

bool CreateEmptyFile(const std::u16string& dataFile, uint64_t size, bool discard) {
    CFileEx file;
    CFileExException error;
    if (!file.Open(dataFile, CFileEx::kDataFile, &error)) {
        LogEvent(LOG_ERRO, __LINE__, kTaskSource, u"[CreateEmptyFile]打开错误 %d:%d %s", kStreamSys,
                 error.code, dataFile);
        return false;
    }
    try {
        if (discard) {
            file.SetLength(0);
        }
        file.SetLength(static_cast<int64_t>(size));
        file.Close();
    } catch (const CFileExException& e) {
        LogEvent(LOG_ERRO, __LINE__, kTaskSource, u"CDownloadTask::SetLength %s %lld %d:%d", dataFile,
                 static_cast<long long>(size), kStreamSys, e.code);
        file.Abort();
        return false;
    }
    return true;
}

bool FlushDataFile(const std::u16string& dataFile) {
    CFileEx file;
    if (!file.Open(dataFile, CFileEx::kDataFile)) {
        return false;
    }
    try {
        file.Flush();
        file.Close();
    } catch (const CFileExException&) {
        file.Abort();
        return false;
    }
    return true;
}

bool DeleteMetaFile(const std::u16string& metaFile) {
    bool deleted = DeleteFileRetry(metaFile, 0);
    LogEvent(LOG_INFO, __LINE__, kTaskSource, u"配置零时文件已经删除完毕");
    return deleted;
}

FinalMoveResult MoveDataFileToDestination(const std::u16string& dataFile, const std::u16string& destination,
                                          uint64_t size) {
    if (GetFileSize(dataFile) < 0) {
        // Only a destination that is already whole makes a missing data file harmless.
        if (GetFileSize(destination) == static_cast<int64_t>(size)) {
            DeleteMetaFile(MetaFilePath(dataFile));
            return {};
        }
        LogEvent(LOG_INFO, __LINE__, kTaskSource, u"文件下载完成，但是文件重命名失败 et:%d", 2);
        return {kStreamSys, static_cast<int32_t>(kErrorFileNotFound)};
    }
    if (!MoveFileRetry(dataFile, destination, kFinalMoveRetries)) {
        auto error = static_cast<int32_t>(platform::GetLastError());
        LogEvent(LOG_INFO, __LINE__, kTaskSource, u"文件下载完成，但是文件重命名失败 et:%d", error);
        return {kStreamSys, error};
    }
    DeleteMetaFile(MetaFilePath(dataFile));
    return {};
}
