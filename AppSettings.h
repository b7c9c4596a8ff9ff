#pragma once
// What configures one run of the installer: the process-wide settings record,
// the build strings of the executable's string table with the flags derived
// from them, the built-in service addresses, and the developer settings file
// "vkradodezudad.ini" beside the executable.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "commonlib/http/SpareAddress.h"
#include "commonlib/logger/DefaultKeys.h"

class CMainDlg;
class COptionParser;

// ---- Build strings

inline constexpr uint32_t IDS_CHANNEL = 1;
inline constexpr uint32_t IDS_GAME_ID = 2;
inline constexpr uint32_t IDS_GAME_NAME = 3;

// A string table as the executable carries it: blocks of 16 strings; string n
// lives in block n / 16 + 1 at index n % 16. A null entry is a missing string.
struct StringTableBlock {
    uint16_t blockId = 0;
    std::array<const char16_t*, 16> strings{};
};
using StringTable = std::vector<StringTableBlock>;

// The table compiled into this executable (channel, game id, game name).
const StringTable& BuildStringTable();
// String `id` of a table; empty when it is missing.
std::u16string LoadResString(uint32_t id, const StringTable& table = BuildStringTable());

// What the main window derives from the build strings.
struct BuildFlags {
    int32_t gameId = 0;
    bool testEdition = false;
    bool publicTestEdition = false;
    bool international = false;
    std::u16string channelId;
    std::u16string gameName;  // the window caption
};

// gameId from the decimal game-id string (-1: test, gameId 0; -2: public test,
// gameId 0; other negatives: test, absolute value); channelId from the channel
// ("intl" -> "0" and international, "steam_intl" -> "1", anything else as is).
BuildFlags DeriveBuildFlags(const std::u16string& channel, const std::u16string& gameIdText,
                            const std::u16string& gameName);
// The product folder name: "Valkeen内部版" for a test edition, else "Solvane"
// for an international build, else "TervolaValkeen".
std::u16string ProductFolderName(const BuildFlags& flags);

// ---- Built-in addresses (host names from the build configuration)

// Configuration endpoints of the install description.
std::u16string ConfigUrlDomestic();      // HTTPS
std::u16string ConfigUrlDomesticHttp();  // the same over plain HTTP, the fall-back
std::u16string ConfigUrlInternalTest();
std::u16string ConfigUrlPublicTest();
std::u16string ConfigUrlInternational();
// Data-collection base URL (HTTPS, no path) of the build.
std::u16string DefaultBigServerUrl(bool international);
// Download-log upload URL: plain HTTP on port 8080.
std::u16string DefaultDownloadLogUrl();
// Protocol list: HTTPS to the web host, or plain HTTP to an internal address for international builds.
std::u16string DefaultProtocolListUrl(bool international);
// Base of the account web pages (HTTPS, no trailing "/").
std::u16string DefaultAccountUrl(bool international);
// The publisher's Ed25519 public key the build carries (base64 of 32 bytes), or
// empty: then install descriptions are taken unsigned unless the settings file
// names a test key. Defined alone in BuiltInKey.cpp, so that a test executable
// can be linked with a key of its own as a build with a key would carry it.
std::string BuiltInPublisherKey();

// Defaults of the name-resolution settings: the public resolvers, the DNS
// port, and the spare address record (documentation addresses until deployed).
inline constexpr const char16_t* kDefaultPublicDnsServers =
    u"114.114.114.114;223.5.5.5;8.8.8.8;208.67.222.222";
inline constexpr int kDefaultDnsPort = 53;
std::u16string DefaultNetTestHost();
inline constexpr const char16_t* kDefaultNetTestDnsServers =
    u"192.0.2.53;198.51.100.53;203.0.113.53;192.0.2.54";
inline constexpr const char16_t* kDefaultDownloadSpares =
    u"192.0.2.101;192.0.2.102;198.51.100.101;203.0.113.101";
inline constexpr const char16_t* kDefaultConfigSpares =
    u"192.0.2.11;192.0.2.12;198.51.100.11;198.51.100.12;203.0.113.11;203.0.113.12";
// The region map: "<marker>=<address>;<address>;..." for each of the five regions.
inline constexpr int kSpareRegionCount = 5;
inline constexpr const char16_t* kDefaultSpareRegions[kSpareRegionCount] = {
    u"192.0.2.201=198.51.100.1;198.51.100.2;198.51.100.3;198.51.100.4",
    u"192.0.2.202=203.0.113.1;203.0.113.2;203.0.113.3;203.0.113.4",
    (u"192.0.2.203=198.51.100.21;198.51.100.22;198.51.100.23;198.51.100.24;198.51.100.25;198.51.100.26;"
     u"198.51.100.27"),
    u"192.0.2.204=203.0.113.21;203.0.113.22;203.0.113.23;203.0.113.24",
    u"192.0.2.205=192.0.2.31;192.0.2.32;192.0.2.33",
};

// ---- The developer settings file

inline constexpr const char16_t* kSettingsFileName = u"vkradodezudad.ini";
// The executable's folder followed by "\vkradodezudad.ini".
std::u16string SettingsFilePath();

// Everything read from section [Debug], once, at start-up. Absent keys (or a
// missing file) keep the built-in values; a present but empty address is empty.
struct SettingsFile {
    bool exists = false;               // something is there, read or refused
    bool refused = false;              // it was there but not read
    int32_t log = 1;                   // "Log"
    std::u16string bigServerUrl;       // "BigServerUrl"
    std::u16string updateUrl;          // "UpdateURL", read only when the file exists
    std::u16string downloadLogUrl;     // "DownloadLogUrl"
    std::u16string protocolListUrl;    // "ProtocolListUrl"
    std::u16string accountUrl;         // "AccountUrl"
    std::u16string publicDnsServers;   // "DnsServers"
    int dnsPort = kDefaultDnsPort;     // "DnsPort"
    std::u16string netTestHost;        // "NetTestHost"
    std::u16string netTestDnsServers;  // "NetTestDnsServers"
    std::u16string downloadSpares;     // "DownloadSpares"
    std::u16string configSpares;       // "ConfigSpares"
    // "SpareRegion1" to "SpareRegion5"; an empty value drops that region.
    std::vector<std::u16string> spareRegions;
    // "CaBundle": extra certificate authorities (PEM file); never read in a build with a key.
    std::u16string caBundle;
    uint64_t downloadLimitRate = 0;  // "DownloadLimitRate": bytes per second for all downloads, 0 none
    // Secrets: never written to a log line.
    std::string logKey = kDefaultLogKey;                  // "LogKey"
    std::string statisticsKey = kDefaultStatisticsKey;    // "StatisticsKey"
    std::string downloadLogKey = kDefaultDownloadLogKey;  // "DownloadLogKey"
    // "PublisherKey": a test key for a build without one; only a well-formed key
    // is taken. A build's own key is never replaced nor removed by the file.
    std::string publisherKey = BuiltInPublisherKey();
    // Values that were refused (the built-in value was kept), one text each,
    // naming the key but never a key's value.
    std::vector<std::u16string> problems;
};

// The largest settings file read; a larger one is refused unread.
inline constexpr uint64_t kSettingsFileLimit = 1024 * 1024;

// Reads the file once; a missing, empty or garbled file gives the defaults (of
// an international build when `international` is set). A file that is not a
// regular file, is over kSettingsFileLimit or cannot be read is refused: the
// defaults, `refused` set and a problem that says why. With `builtInKey` set
// (a build with its own key), "PublisherKey" and "CaBundle" are not taken: the
// file lies beside the executable, where a downloaded file can land.
SettingsFile ReadSettingsFile(const std::u16string& path, bool international,
                              const std::string& builtInKey = BuiltInPublisherKey());
// The same for a host path, outside the path space (so no prefix is made).
SettingsFile ReadHostSettingsFile(const std::string& hostPath, bool international,
                                  const std::string& builtInKey = BuiltInPublisherKey());

// The spare address record's values from the settings.
SpareAddressValues SpareAddressesFromSettings(const SettingsFile& settings);

// ---- The process-wide record

struct AppSettings {
    CMainDlg* mainWindow = nullptr;
    int32_t gameIdOverride = 0;      // option i
    bool hidden = false;             // option h
    bool forceInstall = false;       // option z
    bool launchAfterInstall = true;  // option r
    std::u16string downloadLogUrl = DefaultDownloadLogUrl();
    std::u16string installPathOption;  // option p
    int32_t logEnabled = 0;            // then [Debug] "Log"
    bool international = false;        // set from the build strings
    std::u16string language;           // "TW" or "EN" once chosen

    // The settings file as read at start-up.
    SettingsFile config;

    // The one record, created on first use.
    static AppSettings* Instance();
};

// Applies the parsed options h, i, r, p and z to the record.
void ApplyOptions(const COptionParser& parser, AppSettings& settings);

// Reads the three build strings, derives the flags and sets `international`
// in the record when the build is international (the main window's constructor).
BuildFlags LoadBuildFlags(AppSettings& settings, const StringTable& table = BuildStringTable());

// Reads the settings file into the record: `config`, `logEnabled` (from "Log")
// and `downloadLogUrl`; hands the log cipher key to the file logger and
// reports refused values to the trace logger. Call after LoadBuildFlags.
void LoadSettingsFile(AppSettings& settings, const std::u16string& path = SettingsFilePath());
