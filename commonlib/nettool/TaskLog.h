#pragma once
// A download task's diagnostics record: its own log lines, per-source byte and
// time counters and network-analysis entries. It lives on in the task's meta
// file ("log") and may outlive the task (the queue keeps a reference).
// User-interface thread only; the reference count is thread-safe.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/thread/RefPtr.h"

class CTaskLog : public CRefThreadSafeBase<CTaskLog> {
public:
    struct NetRecord {
        int64_t time = 0;  // Unix seconds
        std::u16string domain;
        std::u16string ping;
        std::u16string traceroute;
        std::u16string nslookup;
        friend bool operator==(const NetRecord&, const NetRecord&) = default;
    };

    // Appends "[time] [category] message" with the local time of now.
    void AddLine(std::u16string_view category, std::u16string_view message);

    // The stored form: "tl", "nt", "ws", "it", each only when not empty.
    void Save(ProtoValue& stored) const;
    // Replaces the collections from the stored form; anything malformed is skipped.
    void Load(const ProtoValue& stored);

    // True once, after the task has set `completed`: the record is then reported
    // (CompleteTaskReport), never twice.
    bool TakeForReport();

    std::vector<std::u16string> lines;
    std::vector<NetRecord> netRecords;
    std::map<std::u16string, int64_t> sourceBytes;
    std::map<std::u16string, int64_t> sourceTimes;
    bool fileWasComplete = false;
    bool completed = false;
    ProtoValue root;  // the report's fields (filled by the task and the report)

private:
    bool m_reported = false;  // TakeForReport said yes
};
