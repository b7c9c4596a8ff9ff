#pragma once
// The readable report of a finished download, built from what its diagnostics
// record gathered: per-source speed lines, the task's own log lines and the
// network-analysis entries. It is the "log" member of the uploaded record.

#include <string>
#include <vector>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/nettool/TaskLog.h"

// "源:%s,下载速度%s/秒，耗时%d秒" for every source with both a byte count and a time.
std::vector<std::u16string> SourceSpeedLines(const CTaskLog& record);
// Per entry: its heading, "Ping:%s", "TraceRoute:%s" and, unless the domain is
// a numeric address, "Nslookup:%s".
std::vector<std::u16string> NetAnalysisLines(const CTaskLog& record);
// The "log" array: {"下载源速度分析": ...}, {"下载日志": ...}, {"网络分析": ...}.
ProtoValue BuildTaskReportLog(const CTaskLog& record);

class CDownloadLog;
// Hands the finished report to the download log, unless the file was already
// complete on disk: such a task builds its report but uploads nothing. True when handed over.
bool UploadTaskReport(const ProtoValue& root, bool fileWasComplete, CDownloadLog& log);
// Once the task has set `completed` and written its summary into the record's
// `root`: adds the report's "log" array and hands `root` to the download log,
// unless the file was already complete. Runs once per record; true when handed over.
bool CompleteTaskReport(CTaskLog& record, CDownloadLog& log);
// The download engine's record-complete hook: completes the record into the
// process-wide download log.
void CompleteTaskRecord(CTaskLog& record);
