/*
 * Builds the install statistics events in layers and puts them in the base client's queue. The
 * install builders add their fixed fields and pass the record on to the event builders, which add
 * the shared fields and end in AddRecord, where it is completed for its layout and queued. Nothing
 * here starts a send; that is left to the caller.
 */
#include "commonlib/logger/BigDataLog.h"

#include "commonlib/logger/StatRecord.h"
#include "commonlib/util/DeviceId.h"
#include "platform/PathSpace.h"
#include "platform/Profile.h"

namespace {

constexpr const char16_t* kSource = u"logger\\BigDataLog";

// The fields both event builders set; "lang" is carried by IntlEventLayout only.
ProtoValue EventFields(const ProtoValue& record, const char16_t* logName) {
    // The copy comes first and the fixed fields after it, so a caller's own "stats_obj", "uid" or
    // "lang" is replaced while the caller's record stays as it was.
    ProtoValue event = RecordCopy(record);
    SetEventFields(event, logName);
    event[u"stats_obj"] = ProtoValue(2);
    event[u"uid"] = ProtoValue(0);
    event[u"lang"] = LauncherLanguageSetting();
    return event;
}

ProtoValue InstallFields(const ProtoValue& record, const char16_t* eventId) {
    ProtoValue event = RecordCopy(record);
    event[u"event_id"] = ProtoValue(eventId);
    SetStatsColumn(event, u"client_type", ProtoValue(1));
    event[u"event_label"] = ProtoValue(1);
    return event;
}

// A null record passes as one without fields of its own; other types are turned away before a
// builder sets fields by name.
bool IsMapOrNull(const ProtoValue& record) {
    return record.isNull() || record.type() == ProtoValue::Object;
}

}  // namespace

std::u16string LauncherLanguageSetting() {
    const std::u16string documents =
        platform::GetSpecialFolderPath(platform::SpecialFolder::PersonalDocuments, false);
    // The setting is looked up at each call and not kept here, so an event carries the language
    // found when it is built.
    const std::u16string path = documents + u"\\SolvaneIntl\\config_usr\\permanent_config.ini";
    return platform::GetPrivateProfileString(u"Config", u"VKINTLanguage", u"CN", 260, path);
}

CBigDataLog::CBigDataLog() : CStatisticsClient(kSource) {
    m_deviceAttributes[u"device_id"] = GetDeviceId();
}

void CBigDataLog::SetUrl(const std::u16string& url) {
    m_url = url;
}

bool CBigDataLog::AddRecord(const ProtoValue& record, RecordLayout layout) {
    if (!AcceptsRecord(record)) {
        return false;
    }
    QueueClassic(Complete(record, layout), layout);
    return true;
}

bool CBigDataLog::AddInstallEvent(const ProtoValue& record) {
    return IsMapOrNull(record) && AddEventRecord(InstallFields(record, u"vk_install"));
}

bool CBigDataLog::AddIntlInstallEvent(const ProtoValue& record) {
    return IsMapOrNull(record) && AddIntlEventRecord(InstallFields(record, u"install_solvane"));
}

bool CBigDataLog::AddEventRecord(const ProtoValue& record) {
    return IsMapOrNull(record) && AddRecord(EventFields(record, kEventLogName), EventLayout);
}

bool CBigDataLog::AddIntlEventRecord(const ProtoValue& record) {
    if (!IsMapOrNull(record)) {
        return false;
    }
    ProtoValue event = EventFields(record, kIntlEventLogName);
    event[u"region"] = ProtoValue(u"");
    return AddRecord(event, IntlEventLayout);
}
