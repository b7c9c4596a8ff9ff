#include "commonlib/util/Statistic.h"

#include "commonlib/logger/Logger.h"
#include "commonlib/logger/StatRecord.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/DeviceId.h"

namespace {

constexpr const char16_t* kSource = u"util\\Statistic";

// The device attribute "uid" as a number: 0 when absent or not a number.
int64_t UidOf(const ProtoValue& attributes) {
    const ProtoValue& uid = attributes.get(u"uid");
    if (uid.type() == ProtoValue::Integer) {
        return uid.integer();
    }
    return uid.type() == ProtoValue::String ? DecimalToInt(uid.string()) : 0;
}

}  // namespace

CStatistic::CStatistic() : CStatisticsClient(kSource) {}

void CStatistic::Init(const std::u16string& newUrl, const std::u16string& defaultUrl) {
    const std::u16string deviceId = GetDeviceId();
    m_deviceAttributes[u"os"] = GetOSName();
    m_deviceAttributes[u"mac"] = deviceId;
    m_deviceAttributes[u"device_id"] = deviceId;
    m_commonAttributes[u"stats_obj"] = ProtoValue(u"2");
    m_newUrl = newUrl;
    m_url = newUrl.empty() ? defaultUrl : newUrl;
}

void CStatistic::AddCommonBigDataAttribute(const std::u16string& key, const std::u16string& value) {
    m_commonAttributes[key] = value;
    LogEvent(LOG_INFO, __LINE__, kSource, u"AddCommonBigDataAttribute %s:%s", key, value);
}

bool CStatistic::AddRecord(const ProtoValue& record) {
    if (!AcceptsRecord(record)) {
        return false;
    }
    const ProtoValue completed = Complete(record, EventLayout);
    if (m_newUrl.empty()) {
        QueueClassic(completed, EventLayout);
    } else {
        QueueLogList(completed, EventLayout);
    }
    return true;
}

bool CStatistic::AddEventRecord(const ProtoValue& record) {
    if (!record.isNull() && record.type() != ProtoValue::Object) {
        return false;
    }
    ProtoValue event = RecordCopy(record);
    SetEventFields(event, kEventLogName);
    event[u"info_version"] = m_commonAttributes.get(u"info_version");
    event[u"stats_obj"] = m_commonAttributes.get(u"stats_obj");
    event[u"uid"] = ProtoValue(UidOf(m_deviceAttributes));
    return AddRecord(event);
}

bool CStatistic::AddCdnEvent(const ProtoValue& record) {
    if (!record.isNull() && record.type() != ProtoValue::Object) {
        return false;
    }
    ProtoValue event = RecordCopy(record);
    event[u"event_id"] = ProtoValue(u"CDN");
    event[u"event_label"] = ProtoValue(u"1");
    SetStatsColumn(event, u"client_type", ProtoValue(1));
    return AddEventRecord(event);
}

bool CStatistic::FlushOnEngineTick(uint64_t tickCount) {
    return tickCount % 3 == 0 && Send();
}
