#include "TelemetrySetup.h"

#include "AppSettings.h"
#include "MainApp.h"
#include "commonlib/logger/BigDataLog.h"
#include "commonlib/logger/DownloadLog.h"
#include "commonlib/util/Statistic.h"

void ApplyStatisticsSettings(const AppSettings& settings) {
    CBigDataLog::Instance()->SetUrl(settings.config.bigServerUrl);
    CBigDataLog::Instance()->SetKey(settings.config.statisticsKey);
    CStatistic::Instance()->SetKey(settings.config.statisticsKey);
}

void InitDownloadLog(const AppSettings& settings, int32_t resourceGameId) {
    const DownloadLogIdentity identity = MakeDownloadLogIdentity(resourceGameId);
    CDownloadLog* log = CDownloadLog::Instance();
    log->SetSigningKey(settings.config.downloadLogKey);
    log->Init(settings.downloadLogUrl, identity.product, identity.name);
}

void ShutdownTelemetry() {
    CBigDataLog::Instance()->DeleteCommand();
    CStatistic::Instance()->DeleteCommand();
    CDownloadLog::Instance()->Shutdown();
}
