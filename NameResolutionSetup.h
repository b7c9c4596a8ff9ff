#pragma once
// Start-up wiring of name resolution: the settings file's resolvers, DNS port
// and spare addresses go to the look-up threads and the spare address record.

struct SettingsFile;

// Call once on the user-interface thread, after the settings file was read and
// before the first look-up or download starts.
void ApplyNameResolutionSettings(const SettingsFile& config);
