/*
 * Builds the final report of a download task from its CTaskLog and hands it to the download log.
 * CompleteTaskReport first claims the record through TakeForReport, then stores three text
 * sections under "log" in the record's root and passes the root on, unless the file was already
 * complete.
 */
#include "commonlib/nettool/TaskReport.h"

#include "commonlib/logger/DownloadLog.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"

namespace {

ProtoValue TextArray(const std::vector<std::u16string>& texts) {
    ProtoValue array(ProtoValue::Array);
    for (const std::u16string& text : texts) {
        array.append(ProtoValue(text));
    }
    return array;
}

ProtoValue Section(const char16_t* title, const std::vector<std::u16string>& texts) {
    ProtoValue section(ProtoValue::Object);
    section[title] = TextArray(texts);
    return section;
}

}  // namespace

std::vector<std::u16string> SourceSpeedLines(const CTaskLog& record) {
    std::vector<std::u16string> lines;
    for (const auto& [source, bytes] : record.sourceBytes) {
        const auto time = record.sourceTimes.find(source);
        // Byte and time counters are joined by source name; a source with bytes but no time entry
        // gets no line.
        if (time == record.sourceTimes.end()) {
            continue;
        }
        const int64_t ms = time->second;
        // Bytes per second from milliseconds: 1500000 bytes in 3000 ms give 500000. The checks
        // prevent a division by zero and keep a negative counter from turning into a huge unsigned
        // number. The seconds shown are cut, so 2999 ms print as 2.
        const uint64_t speed =
            ms > 0 && bytes > 0 ? static_cast<uint64_t>(bytes) * 1000 / static_cast<uint64_t>(ms) : 0;
        lines.push_back(FormatW(u"源:%s,下载速度%s/秒，耗时%d秒", source, FormatSize(speed, true),
                                static_cast<int32_t>(ms / 1000)));
    }
    return lines;
}

std::vector<std::u16string> NetAnalysisLines(const CTaskLog& record) {
    std::vector<std::u16string> lines;
    for (const CTaskLog::NetRecord& entry : record.netRecords) {
        lines.push_back(FormatW(u"[%s]对%s网络分析：", FormatTime(entry.time), entry.domain));
        lines.push_back(FormatW(u"Ping:%s", entry.ping));
        lines.push_back(FormatW(u"TraceRoute:%s", entry.traceroute));
        // A numeric address has no name to resolve, so its entry gives three lines instead of
        // four.
        if (!IsNumericAddress(entry.domain)) {
            lines.push_back(FormatW(u"Nslookup:%s", entry.nslookup));
        }
    }
    return lines;
}

ProtoValue BuildTaskReportLog(const CTaskLog& record) {
    // All three sections are added in this order, even when one has no lines.
    ProtoValue log(ProtoValue::Array);
    log.append(Section(u"下载源速度分析", SourceSpeedLines(record)));
    log.append(Section(u"下载日志", record.lines));
    log.append(Section(u"网络分析", NetAnalysisLines(record)));
    return log;
}

bool UploadTaskReport(const ProtoValue& root, bool fileWasComplete, CDownloadLog& log) {
    if (fileWasComplete) {
        return false;
    }
    log.AddLog(root);
    return true;
}

bool CompleteTaskReport(CTaskLog& record, CDownloadLog& log) {
    // Claimed before anything is built, so a repeated call changes nothing. The claim stays used
    // up even when the upload is then skipped for a complete file.
    if (!record.TakeForReport()) {
        return false;
    }
    if (record.root.type() != ProtoValue::Object) {
        record.root = ProtoValue(ProtoValue::Object);
    }
    // Replaces an earlier "log" but keeps the other fields that the task put into the root.
    record.root[u"log"] = BuildTaskReportLog(record);
    return UploadTaskReport(record.root, record.fileWasComplete, log);
}

void CompleteTaskRecord(CTaskLog& record) {
    CompleteTaskReport(record, *CDownloadLog::Instance());
}
