#pragma once
// Start-up and shutdown wiring of the telemetry: the installer statistics
// client's collector, the body key of both statistics clients, and the
// download log's address, identity and signing key, all from the settings.
// User-interface thread.

#include <cstdint>

struct AppSettings;

// The installer statistics client takes the settings file's "BigServerUrl";
// both statistics clients take the body key. Call after the settings file was read.
void ApplyStatisticsSettings(const AppSettings& settings);
// Initialises the download log with the settings' upload address, the identity
// of the resource game id (the option i does not change it) and the signing key.
void InitDownloadLog(const AppSettings& settings, int32_t resourceGameId);
// Deletes the HTTP commands of both statistics clients, then shuts the download log down.
void ShutdownTelemetry();
