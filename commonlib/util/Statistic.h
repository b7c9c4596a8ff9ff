#pragma once
// The download engine's statistics client: per-source reports and other events
// of the download, sent to the install description's collector. The engine's
// one-second timer flushes it every third tick. User-interface thread only.

#include <cstdint>
#include <string>

#include "commonlib/util/Singleton.h"
#include "commonlib/util/StatisticsClient.h"

class CStatistic : public CStatisticsClient, public CSingleton<CStatistic> {
public:
    using CSingleton<CStatistic>::Instance;
    CStatistic();

    // Sets "os", "mac", "device_id" and "stats_obj"; a non-empty new URL selects
    // the log-list format and is the collector, else the default URL is.
    void Init(const std::u16string& newUrl, const std::u16string& defaultUrl);
    void AddCommonBigDataAttribute(const std::u16string& key, const std::u16string& value);
    // Completes and queues one record with EventLayout, in the format Init chose.
    bool AddRecord(const ProtoValue& record);
    // Fills the event fields from the attributes, then AddRecord.
    bool AddEventRecord(const ProtoValue& record);
    // The download-source report ("CDN"), then AddEventRecord.
    bool AddCdnEvent(const ProtoValue& record);

    // The engine timer's hook, with its tick count after the increment: every
    // third tick (3, 6, ...) sends the batch. True when a post started.
    bool FlushOnEngineTick(uint64_t tickCount);

    const std::u16string& NewUrl() const { return m_newUrl; }
    const ProtoValue& CommonAttributes() const { return m_commonAttributes; }

private:
    ProtoValue m_commonAttributes;  // "stats_obj", "info_version", ...
    std::u16string m_newUrl;        // non-empty: the log-list format
};
