#pragma once
// The built-in keys of the run log's cipher, of the statistics bodies and of
// the download-log signature. Each is a setting ([Debug] LogKey, StatisticsKey,
// DownloadLogKey of the settings file); these are only the values used when
// the setting is absent. No key ever appears in a log line.

inline constexpr const char* kDefaultLogKey = "ApLogSeed9090512";          // 16 ASCII characters
inline constexpr const char* kDefaultStatisticsKey = "Hq7Tm3Zc";           // 8 ASCII characters
inline constexpr const char* kDefaultDownloadLogKey = "Dl5Kv8Wq3Np6Rz1T";  // 16 ASCII characters
