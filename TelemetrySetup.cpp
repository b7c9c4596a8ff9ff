/*
 * Passes settings to the process-wide statistics and download log objects, and later flushes or
 * shuts them down. The functions keep no state of their own; everything lives in those singletons.
 */
#include "TelemetrySetup.h"

#include "AppSettings.h"
#include "commonlib/logger/BigDataLog.h"
#include "commonlib/logger/DownloadLog.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/Statistic.h"

DownloadLogIdentity MakeDownloadLogIdentity(int32_t gameId) {
    DownloadLogIdentity identity{u"1.0.2|rira_viroravori", u"rira_viroravori"};
    // Id 0 leaves both strings bare. Id 7 gives "1.0.2|rira_viroravori|GameId:7" and
    // "rira_viroravori|id:7".
    if (gameId != 0) {
        identity.product = FormatW(u"%s|GameId:%d", identity.product, gameId);
        identity.name = FormatW(u"%s|id:%d", identity.name, gameId);
    }
    return identity;
}

void ApplyStatisticsSettings(const AppSettings& settings) {
    CBigDataLog::Instance()->SetUrl(settings.config.bigServerUrl);
    CBigDataLog::Instance()->SetKey(settings.config.statisticsKey);
    CStatistic::Instance()->SetKey(settings.config.statisticsKey);
}

void InitDownloadLog(const AppSettings& settings, int32_t resourceGameId) {
    const DownloadLogIdentity identity = MakeDownloadLogIdentity(resourceGameId);
    CDownloadLog* log = CDownloadLog::Instance();
    // Set before Init, so the key is already in place when the log starts up.
    log->SetSigningKey(settings.config.downloadLogKey);
    log->Init(settings.downloadLogUrl, identity.product, identity.name);
}

void ShutdownTelemetry() {
    CBigDataLog::Instance()->DeleteCommand();
    CStatistic::Instance()->DeleteCommand();
    CDownloadLog::Instance()->Shutdown();
}

void FlushDownloadStatistics() {
    CStatistic::Instance()->Send();
}
