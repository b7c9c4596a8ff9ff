/*
 * Loads and saves the progress of one download, and converts between the stored value and
 * MetaProgress. A load reads the whole file, parses it and replaces the object's own value;
 * AcceptProgressRecord decides whether such a value fits the download at hand. In the other
 * direction BuildProgressRecord makes the record, Save serializes it, WriteBackup writes the
 * backup and a move puts it in place. m_path, set by LoadFile or SetPath, must be known before
 * Save, and m_file is shared by both directions.
 */
#include "commonlib/download/TaskMetaFile.h"

#include "commonlib/core/ProtoValueStream.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/peer/DownloadFileIO.h"
#include "commonlib/util/FileUtils.h"
#include "platform/Errors.h"
#include "platform/File.h"

namespace {
constexpr const char16_t* kSource = u"TaskMetaFile";
// A meta file of a 32-bit signed size at most, as it was always read.
constexpr int64_t kMaxMetaBytes = INT32_MAX;

bool IsInteger(const ProtoValue& value) {
    return value.type() == ProtoValue::Integer;
}

int64_t IntegerOr0(const ProtoValue& value) {
    return IsInteger(value) ? value.integer() : 0;
}

// The meta file and its backup are this task's own names: a link found at one (an
// open refused with `openError`) goes as a link, and its target is never read or written.
bool RemoveLinkAt(const std::u16string& path, int32_t openError) {
    // Any other open error leaves the path alone, so WriteBackup tries a second open only after a
    // link was deleted.
    if (openError != static_cast<int32_t>(platform::ERROR_CANT_RESOLVE_FILENAME)) {
        return false;
    }
    LogEvent(LOG_ERRO, __LINE__, kSource, u"a link stood at %s; removed as a link", path);
    return platform::DeleteFile(path);
}
}  // namespace

bool CTaskMetaFile::LoadFile(const std::u16string& path) {
    if (m_file.IsOpen()) {
        return true;
    }
    // Remembered before the open, so a Save after a failed load still knows where to write.
    m_path = path;
    CFileExException error;
    if (!m_file.Open(path, CFileEx::kMetaLoad | CFileEx::kNoFollow, &error)) {
        m_errorKind = 1;
        m_errorCode = error.code;
        RemoveLinkAt(path, error.code);
        LogEvent(LOG_ERRO, __LINE__, kSource, u"[CTaskMetaFile::LoadFile]打开错误 %d:%d %s", 1, error.code,
                 path);
        return false;
    }
    std::string bytes;
    try {
        int64_t length = m_file.GetLength();
        // The upper limit also keeps the length within the uint32_t that Read takes; an empty file
        // holds no value to parse.
        if (length <= 0 || length > kMaxMetaBytes) {
            m_file.Close();
            LogEvent(LOG_ERRO, __LINE__, kSource, u"下载配置文件没有内容 %s", path);
            return false;
        }
        bytes.resize(static_cast<size_t>(length));
        uint32_t read = m_file.Read(bytes.data(), static_cast<uint32_t>(length));
        m_file.Close();
        if (read != static_cast<uint32_t>(length)) {
            LogEvent(LOG_ERRO, __LINE__, kSource, u"下载配置Read失败 %s %d ", path,
                     static_cast<int32_t>(platform::GetLastError()));
            return false;
        }
    } catch (const CFileExException& e) {
        m_file.Abort();
        LogEvent(LOG_ERRO, __LINE__, kSource, u"下载配置Read失败 %s %d ", path, e.code);
        return false;
    }
    // Parsed into a local value first, so that bytes that do not decode leave this object's value
    // as it was.
    ProtoValue parsed;
    if (!ParseProtoValue(parsed, bytes)) {
        return false;
    }
    static_cast<ProtoValue&>(*this) = std::move(parsed);
    return true;
}

bool CTaskMetaFile::WriteBackup(const std::string& bytes, const std::u16string& backup) {
    CFileExException error;
    bool opened = m_file.Open(backup, CFileEx::kMetaSave | CFileEx::kNoFollow, &error);
    if (!opened && RemoveLinkAt(backup, error.code)) {
        opened = m_file.Open(backup, CFileEx::kMetaSave | CFileEx::kNoFollow, &error);
    }
    if (!opened) {
        m_errorKind = 1;
        m_errorCode = error.code;
        LogEvent(LOG_ERRO, __LINE__, kSource, u"[CTaskMetaFile::Save]打开错误 %d:%d %s", 1, error.code,
                 backup);
        return false;
    }
    try {
        m_file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        // A longer leftover backup must not leave its tail behind the new value.
        m_file.SetLength(static_cast<int64_t>(bytes.size()));
        // Flushed before the close and before Save moves the file, so the meta name does not come
        // to point to contents still on their way to disk.
        m_file.Flush();
        m_file.Close();
    } catch (const CFileExException& e) {
        m_errorKind = 1;
        m_errorCode = e.code;
        m_file.Abort();
        return false;
    }
    return true;
}

bool CTaskMetaFile::Save() {
    // An empty value is refused here, before the backup is touched, so it cannot replace a meta
    // file that still lists gaps.
    if ((type() != Array && type() != Object) || size() == 0 || m_file.IsOpen() || m_path.empty()) {
        return false;
    }
    std::string bytes;
    if (!SerializeProtoValue(*this, bytes)) {
        return false;
    }
    std::u16string backup = MetaBackupPath(m_path);
    if (!WriteBackup(bytes, backup)) {
        return false;
    }
    // The only step that touches the meta file; when it fails the old one stays valid.
    MoveFileRetry(backup, m_path, 0);
    return true;
}

ProtoValue BuildProgressRecord(const MetaProgress& progress) {
    ProtoValue record(ProtoValue::Object);
    record[u"ft"] = ProtoValue(progress.fileTime);
    record[u"fs"] = ProtoValue(static_cast<int64_t>(progress.size));
    record[u"fh"] = ProtoValue(progress.key);
    record[u"ps"] = ProtoValue(static_cast<int64_t>(progress.otherBytes));
    record[u"ct"] = ProtoValue(static_cast<int64_t>(progress.totalTimeMs));
    // A finished file has no gaps and leaves this array empty; ReadGaps takes the null it comes
    // back as for an empty list.
    ProtoValue& gl = record[u"gl"] = ProtoValue(ProtoValue::Array);
    for (const ByteRange& r : progress.gaps) {
        ProtoValue range(ProtoValue::Object);
        range[u"start"] = ProtoValue(static_cast<int64_t>(r.start));
        range[u"end"] = ProtoValue(static_cast<int64_t>(r.end));
        gl.append(std::move(range));
    }
    record[u"log"] = progress.log.isNull() ? ProtoValue(ProtoValue::Object) : progress.log;
    return record;
}

namespace {
// Returns null on success and otherwise the reason. Gaps read before a bad element stay in the
// list, so the caller must drop it, as AcceptProgressRecord does.
const char16_t* ReadGaps(const ProtoValue& record, uint64_t size, RangeList& gaps) {
    if (!record.has(u"gl")) {
        return u"no gap list";
    }
    const ProtoValue& gl = record.get(u"gl");
    if (gl.isNull()) {
        return nullptr;  // an empty array is stored as a null value
    }
    if (gl.type() != ProtoValue::Array) {
        return u"no gap list";
    }
    for (const ProtoValue& element : gl) {
        const ProtoValue& start = element.get(u"start");
        const ProtoValue& end = element.get(u"end");
        // The order matters: start is not negative and end is not below it, so the cast of end
        // cannot wrap. With a size of 100, a gap of 90 to 99 passes and 90 to 100 is refused.
        if (!IsInteger(start) || !IsInteger(end) || start.integer() < 0 || start.integer() > end.integer() ||
            static_cast<uint64_t>(end.integer()) >= size) {
            return u"a gap outside the file";
        }
        // Overlapping entries merge, so no byte is listed twice: 0 to 9 and then 5 to 19 become 0
        // to 19.
        gaps.Add(static_cast<uint64_t>(start.integer()), static_cast<uint64_t>(end.integer()));
    }
    return nullptr;
}
}  // namespace

AcceptedProgress AcceptProgressRecord(const ProtoValue& record, uint64_t size, const std::u16string& key,
                                      int64_t dataFileLength) {
    if (record.type() != ProtoValue::Object) {
        return {std::nullopt, u"not an object"};
    }
    const ProtoValue& fs = record.get(u"fs");
    const ProtoValue& fh = record.get(u"fh");
    if (!IsInteger(fs) || static_cast<uint64_t>(fs.integer()) != size) {
        return {std::nullopt, u"another size"};
    }
    if (fh.type() != ProtoValue::String || fh.string() != key) {
        return {std::nullopt, u"another key"};
    }
    if (dataFileLength < 0 || static_cast<uint64_t>(dataFileLength) != size) {
        return {std::nullopt, u"data file of another length"};
    }
    MetaProgress progress;
    if (const char16_t* refusal = ReadGaps(record, size, progress.gaps)) {
        return {std::nullopt, refusal};
    }
    progress.fileTime = IntegerOr0(record.get(u"ft"));
    progress.size = size;
    progress.key = key;
    // A non-integer or negative counter becomes 0 and does not refuse the record, since the gaps
    // do not depend on it.
    progress.otherBytes = static_cast<uint64_t>(std::max<int64_t>(0, IntegerOr0(record.get(u"ps"))));
    progress.totalTimeMs = static_cast<uint64_t>(std::max<int64_t>(0, IntegerOr0(record.get(u"ct"))));
    progress.log = record.get(u"log");
    return {std::move(progress), nullptr};
}
