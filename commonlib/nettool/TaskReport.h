#pragma once
// The readable report of a finished download, built from what its diagnostics
// record gathered: per-source speed lines, the task's own log lines and the
// network-analysis entries. It is the "log" member of the uploaded record.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "commonlib/core/ProtoValue.h"

struct NetAnalysisEntry {
    int64_t time = 0;  // Unix seconds
    std::u16string domain;
    std::u16string ping;
    std::u16string traceroute;
    std::u16string nslookup;
};

// What the report is built from; a diagnostics record fills it from its collections.
struct TaskReportInput {
    std::vector<std::u16string> lines;
    std::vector<NetAnalysisEntry> netRecords;
    std::map<std::u16string, int64_t> sourceBytes;  // by source name
    std::map<std::u16string, int64_t> sourceTimes;  // milliseconds, by source name
};

// "源:%s,下载速度%s/秒，耗时%d秒" for every source with both a byte count and a time.
std::vector<std::u16string> SourceSpeedLines(const TaskReportInput& input);
// Per entry: its heading, "Ping:%s", "TraceRoute:%s" and, unless the domain is
// a numeric address, "Nslookup:%s".
std::vector<std::u16string> NetAnalysisLines(const TaskReportInput& input);
// The "log" array: {"下载源速度分析": ...}, {"下载日志": ...}, {"网络分析": ...}.
ProtoValue BuildTaskReportLog(const TaskReportInput& input);

class CDownloadLog;
// Hands the finished report to the download log, unless the file was already
// complete on disk: such a task builds its report but uploads nothing. True when handed over.
bool UploadTaskReport(const ProtoValue& root, bool fileWasComplete, CDownloadLog& log);
