#pragma once
// The installer's own statistics client: install started and install finished,
// sent to the collector of the settings file's "BigServerUrl". Its caller sends
// after every event. User-interface thread only.

#include <string>

#include "commonlib/util/Singleton.h"
#include "commonlib/util/StatisticsClient.h"

class CBigDataLog : public CStatisticsClient, public CSingleton<CBigDataLog> {
public:
    using CSingleton<CBigDataLog>::Instance;
    // Without a URL until SetUrl: start-up hands it the configured collector.
    CBigDataLog();

    void SetUrl(const std::u16string& url);
    // Completes, encodes and queues one record in the classic format.
    bool AddRecord(const ProtoValue& record, RecordLayout layout);

    // The event builders: each fills its fixed fields on a copy and ends in AddRecord.
    bool AddInstallEvent(const ProtoValue& record);      // "vk_install", domestic
    bool AddIntlInstallEvent(const ProtoValue& record);  // "install_solvane", international
    bool AddEventRecord(const ProtoValue& record);       // EventLayout
    bool AddIntlEventRecord(const ProtoValue& record);   // IntlEventLayout
};

// The launcher's language setting: [Config] "VKINTLanguage" of
// "\SolvaneIntl\config_usr\permanent_config.ini" under the user's Documents
// folder, "CN" when absent.
std::u16string LauncherLanguageSetting();
