#pragma once
// Start-up and shutdown wiring of the telemetry: the installer statistics
// client's collector, the body key of both statistics clients, and the
// download log's address, identity and signing key, all from the settings.
// User-interface thread.

#include <cstdint>
#include <string>

struct AppSettings;

// The download log's identity strings for the resource game id (0: none).
struct DownloadLogIdentity {
    std::u16string product;  // "1.0.2|rira_viroravori", then "|GameId:%d"
    std::u16string name;     // "rira_viroravori", then "|id:%d"
};
DownloadLogIdentity MakeDownloadLogIdentity(int32_t gameId);

// The installer statistics client takes the settings file's "BigServerUrl";
// both statistics clients take the body key. Call after the settings file was read.
void ApplyStatisticsSettings(const AppSettings& settings);
// Initialises the download log with the settings' upload address, the identity
// of the resource game id (the option i does not change it) and the signing key.
void InitDownloadLog(const AppSettings& settings, int32_t resourceGameId);
// The download engine's every-third-tick flush: sends the download statistics batch.
void FlushDownloadStatistics();
// Deletes the HTTP commands of both statistics clients, then shuts the download log down.
void ShutdownTelemetry();
