/*
 * Gathers the installer's configuration from three sources: strings compiled into the executable,
 * the command-line options and the [Debug] section of the settings file. InstallerMain applies the
 * options first, then LoadBuildFlags, and MainApp::Init then calls LoadSettingsFile. That order
 * matters because LoadBuildFlags sets the international flag by which the settings reader picks
 * its default addresses. Both file readers feed one parser, which starts from built-in values,
 * checks what the file overrides and collects a problem text for each refusal. The results land in
 * the single AppSettings record.
 */
#include "AppSettings.h"

#include <climits>

#include "commonlib/logger/Logger.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Ed25519.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/OptionParser.h"
#include "platform/Profile.h"

// The build configuration (cmake/BuildStrings.cmake) defines these for this file;
// the three strings of the string table go to the executable (exe/), the key to BuiltInKey.cpp.
#if !defined(VK_CONFIG_HOST) || !defined(VK_NET_TEST_HOST)
#error "build strings are not defined; configure with CMake"
#endif

namespace {

constexpr const char16_t* kDebug = u"Debug";

// The callers write u"" in front of a host macro: joining the two adjacent literals turns the
// narrow one into UTF-16, so the macros must expand to string literals.
std::u16string Host(const char16_t* host) {
    return std::u16string(host);
}

// Length is counted in UTF-8 bytes, and only 0x20 to 0x7E pass. A byte of a multi-byte character
// fails whether char is signed (negative, below 0x20) or unsigned (above 0x7E).
bool IsKeyText(const std::string& text, size_t length) {
    if (text.size() != length) {
        return false;
    }
    for (char c : text) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- Build strings

std::u16string LoadResString(uint32_t id, const StringTable& table) {
    // Ids 1 to 3 fall in block 1 at indexes 1 to 3; id 16 would be block 2, index 0.
    const uint32_t block = id / 16 + 1;
    const uint32_t index = id % 16;
    for (const StringTableBlock& b : table) {
        if (b.blockId == block) {
            const char16_t* text = b.strings[index];
            return text != nullptr ? std::u16string(text) : std::u16string();
        }
    }
    return {};
}

BuildFlags DeriveBuildFlags(const std::u16string& channel, const std::u16string& gameIdText,
                            const std::u16string& gameName) {
    BuildFlags flags;
    flags.gameName = gameName;
    const int32_t id = DecimalToInt(gameIdText);
    // The two special values are tested before the general negative case, which would otherwise
    // turn them into games 1 and 2. A text of "-7" reaches that case and gives a test edition with
    // gameId 7.
    if (id == -1) {
        flags.testEdition = true;
        flags.gameId = 0;
    } else if (id == -2) {
        flags.testEdition = true;
        flags.publicTestEdition = true;
        flags.gameId = 0;
    } else if (id < 0) {
        flags.testEdition = true;
        flags.gameId = id == INT32_MIN ? INT32_MAX : -id;  // the one negative without a positive twin
    } else {
        flags.gameId = id;
    }
    if (channel == u"intl") {
        flags.channelId = u"0";
        flags.international = true;
    } else if (channel == u"steam_intl") {
        // The international flag stays false for this channel, so ProductFolderName and the
        // default addresses take their domestic branch.
        flags.channelId = u"1";
    } else {
        flags.channelId = channel;
    }
    return flags;
}

std::u16string ProductFolderName(const BuildFlags& flags) {
    // The test edition is checked first, so an international test build gets the test folder name
    // too.
    if (flags.testEdition) {
        return u"Valkeen内部版";
    }
    return flags.international ? u"Solvane" : u"TervolaValkeen";
}

// ---- Built-in addresses

std::u16string ConfigUrlDomestic() {
    return u"https://" + Host(u"" VK_CONFIG_HOST) + u"/xqradodezudad.txt";
}
std::u16string ConfigUrlDomesticHttp() {
    return u"http://" + Host(u"" VK_CONFIG_HOST) + u"/xqradodezudad.txt";
}
std::u16string ConfigUrlInternalTest() {
    return u"https://" + Host(u"" VK_CONFIG_HOST) + u"/test/xqinstall_public.txt";
}
std::u16string ConfigUrlPublicTest() {
    return u"https://" + Host(u"" VK_CONFIG_HOST) + u"/test/xqinstall_public_test.txt";
}
std::u16string ConfigUrlInternational() {
    return u"https://" + Host(u"" VK_CONFIG_HOST_INTL) + u"/win/install_intl.txt";
}

std::u16string DefaultBigServerUrl(bool international) {
    return u"https://" + Host(international ? u"" VK_COLLECT_HOST_INTL : u"" VK_COLLECT_HOST);
}

std::u16string DefaultDownloadLogUrl() {
    return u"http://" + Host(u"" VK_DOWNLOAD_LOG_HOST) + u":8080/api/vk/data/rece_download_data";
}

std::u16string DefaultProtocolListUrl(bool international) {
    if (international) {
        return u"http://" + Host(u"" VK_PROTOCOL_ADDRESS_INTL) + u"/vk/protocol/list";
    }
    return u"https://" + Host(u"" VK_WEB_HOST) + u"/vk/protocol/list";
}

std::u16string DefaultAccountUrl(bool international) {
    return u"https://" + Host(international ? u"" VK_ACCOUNT_HOST_INTL : u"" VK_ACCOUNT_HOST);
}

std::u16string DefaultNetTestHost() {
    return Host(u"" VK_NET_TEST_HOST);
}

// ---- The settings file

std::u16string SettingsFilePath() {
    return GetModuleDir() + u"\\" + kSettingsFileName;
}

namespace {

constexpr char16_t kAbsent[] = u"\x01";  // no key text can contain it

template <class Text>
void ReadPublisherKey(const Text& text, SettingsFile& file) {
    // Passing kAbsent as the fallback tells a missing key from one that is present but empty. The
    // base64 text of 32 bytes is 44 characters, which fits the 64 asked for.
    const std::u16string value = text(u"PublisherKey", kAbsent, 64);
    if (value == kAbsent) {
        return;
    }
    const std::string ascii = ToUtf8(value);
    // Decoding only validates the text; the field keeps the base64 form. A refused value leaves
    // publisherKey as ReadTrustKeys set it.
    if (Base64Decode(ascii, kEd25519PublicKeySize)) {
        file.publisherKey = ascii;
    } else {
        file.problems.push_back(u"[Debug] PublisherKey ignored: it needs the base64 text of a 32-byte key");
    }
}

// The two keys that decide what a description must prove; in a build with its
// own key neither is taken, and a present one is named as ignored.
template <class Text>
void ReadTrustKeys(const Text& text, const std::string& builtInKey, SettingsFile& file) {
    // The parameter replaces the default that SettingsFile gave itself, so a caller that passes
    // another key decides the outcome. It is assigned before any look-up, so it stands unless a
    // valid test key overwrites it.
    file.publisherKey = builtInKey;
    if (builtInKey.empty()) {
        file.caBundle = text(u"CaBundle", u"", 2048);
        ReadPublisherKey(text, file);
        return;
    }
    for (const char16_t* key : {u"PublisherKey", u"CaBundle"}) {
        // Only presence is tested, so an empty entry is reported as well, and the message carries
        // the key's name without its value.
        if (text(key, kAbsent, 64) != kAbsent) {
            file.problems.push_back(FormatW(u"[Debug] %s ignored: this build carries its own key", key));
        }
    }
}

SettingsFile SettingsFromProfile(const platform::CProfileFile& profile, bool international,
                                 const std::string& builtInKey) {
    SettingsFile file;
    const platform::FileRefusal refusal = profile.Refusal();
    // Missing gives exists and refused both false, None gives exists alone, and any other refusal
    // sets both.
    file.exists = refusal != platform::FileRefusal::Missing;
    file.refused = file.exists && refusal != platform::FileRefusal::None;
    // There is no early return after a refusal: the look-ups below still run, because they are
    // what fills the fields with the built-in addresses.
    if (file.refused) {
        file.problems.push_back(FormatW(u"%s ignored: %s; every key keeps its built-in value",
                                        kSettingsFileName,
                                        FromUtf8(platform::RefusalText(refusal, kSettingsFileLimit))));
    }

    // ReadPublisherKey and ReadTrustKeys are templates so that they can take this lambda, whose
    // type has no name. It captures by reference and must not outlive this call.
    auto text = [&](const char16_t* key, const std::u16string& fallback, size_t buffer) {
        return profile.GetString(kDebug, key, fallback, buffer);
    };
    file.log = DecimalToInt(text(u"Log", u"1", 260));
    file.bigServerUrl = text(u"BigServerUrl", DefaultBigServerUrl(international), 260);
    if (file.exists) {
        file.updateUrl = text(u"UpdateURL", u"", 256);
    }

    constexpr size_t kLong = 2048;
    file.downloadLogUrl = text(u"DownloadLogUrl", DefaultDownloadLogUrl(), kLong);
    file.protocolListUrl = text(u"ProtocolListUrl", DefaultProtocolListUrl(international), kLong);
    file.accountUrl = text(u"AccountUrl", DefaultAccountUrl(international), kLong);
    file.publicDnsServers = text(u"DnsServers", kDefaultPublicDnsServers, kLong);
    file.netTestHost = text(u"NetTestHost", DefaultNetTestHost(), kLong);
    file.netTestDnsServers = text(u"NetTestDnsServers", kDefaultNetTestDnsServers, kLong);
    file.downloadSpares = text(u"DownloadSpares", kDefaultDownloadSpares, kLong);
    file.configSpares = text(u"ConfigSpares", kDefaultConfigSpares, kLong);
    // Key names count from 1 and the defaults from 0, so SpareRegion1 falls back to
    // kDefaultSpareRegions[0]. Each turn pushes exactly one entry, even an empty one, which keeps
    // index i tied to key i + 1.
    for (int i = 0; i < kSpareRegionCount; ++i) {
        const std::u16string key = FormatW(u"SpareRegion%d", i + 1);
        std::u16string region = text(key.c_str(), kDefaultSpareRegions[i], kLong);
        SpareRegion parsed;
        // The parsed region is thrown away; this is only a check, and the text is what gets
        // stored. An empty value skips it and is kept as a deliberate removal, not reported as a
        // problem.
        if (!region.empty() && !ParseSpareRegion(region, parsed)) {
            file.problems.push_back(FormatW(u"[Debug] %s ignored: it needs <marker>=<address>;...", key));
            region = kDefaultSpareRegions[i];
        }
        file.spareRegions.push_back(region);
    }

    const std::u16string port = text(u"DnsPort", u"", 64);
    if (!port.empty()) {
        // Five digits at most keep the conversion far from overflow. "00053" gives 53, "65536"
        // passes here but fails the range test, and "123456" or "-1" becomes 0 and is refused by
        // the same test.
        const bool digits = port.find_first_not_of(u"0123456789") == std::u16string::npos && port.size() <= 5;
        const int value = digits ? DecimalToInt(port) : 0;
        if (value >= 1 && value <= 65535) {
            file.dnsPort = value;
        } else {
            file.problems.push_back(u"[Debug] DnsPort ignored: it needs a number from 1 to 65535");
        }
    }

    const std::u16string rate = text(u"DownloadLimitRate", u"", 64);
    if (!rate.empty()) {
        // Fifteen digits stay below 10^15, well inside 64 bits, so std::stoull cannot throw on a
        // text that passed this test.
        const bool digits =
            rate.find_first_not_of(u"0123456789") == std::u16string::npos && rate.size() <= 15;
        if (digits) {
            file.downloadLimitRate = std::stoull(ToUtf8(rate));
        } else {
            file.problems.push_back(
                u"[Debug] DownloadLimitRate ignored: it needs bytes per second (0 for none)");
        }
    }

    struct KeySetting {
        const char16_t* name;
        std::string* target;
        size_t length;
    };
    // The targets point into the local file record, so an accepted key is written straight into
    // its field. The length is the exact number of characters required, not a maximum.
    const KeySetting keys[] = {{u"LogKey", &file.logKey, 16},
                               {u"StatisticsKey", &file.statisticsKey, 8},
                               {u"DownloadLogKey", &file.downloadLogKey, 16}};
    for (const KeySetting& key : keys) {
        // A missing key keeps its default silently, while an empty one has length 0, fails
        // IsKeyText and is reported.
        const std::u16string value = text(key.name, kAbsent, 64);
        if (value == kAbsent) {
            continue;
        }
        const std::string ascii = ToUtf8(value);
        if (IsKeyText(ascii, key.length)) {
            *key.target = ascii;
        } else {
            file.problems.push_back(FormatW(u"[Debug] %s ignored: it needs %d ASCII characters", key.name,
                                            static_cast<int>(key.length)));
        }
    }
    ReadTrustKeys(text, builtInKey, file);
    return file;
}

}  // namespace

SettingsFile ReadSettingsFile(const std::u16string& path, bool international, const std::string& builtInKey) {
    return SettingsFromProfile(platform::CProfileFile::Read(path, kSettingsFileLimit), international,
                               builtInKey);
}

SettingsFile ReadHostSettingsFile(const std::string& hostPath, bool international,
                                  const std::string& builtInKey) {
    return SettingsFromProfile(platform::CProfileFile::ReadHost(hostPath, kSettingsFileLimit), international,
                               builtInKey);
}

SpareAddressValues SpareAddressesFromSettings(const SettingsFile& settings) {
    SpareAddressValues values;
    values.testHostDnsServers = settings.netTestDnsServers;
    values.netTestHost = settings.netTestHost;
    values.downloadSpares = settings.downloadSpares;
    values.configSpares = settings.configSpares;
    for (const std::u16string& text : settings.spareRegions) {
        SpareRegion region;
        // SettingsFile holds only text, so each region is parsed again here. Texts that do not
        // parse are skipped, so regions may be shorter than spareRegions and their indexes need
        // not match.
        if (ParseSpareRegion(text, region)) {
            values.regions.push_back(std::move(region));
        }
    }
    return values;
}

// ---- The process-wide record

AppSettings* AppSettings::Instance() {
    // C++ lets only one thread construct this static, but later access to the record takes no
    // lock.
    static AppSettings settings;
    return &settings;
}

// An option that was not given leaves its field untouched. Since launchAfterInstall starts as
// true, only a value that converts to 0 turns it off.
void ApplyOptions(const COptionParser& parser, AppSettings& settings) {
    std::u16string value;
    if (parser.Has(OPT_HIDE)) {
        settings.hidden = true;
    }
    if (parser.GetFirstValue(OPT_ID, value)) {
        settings.gameIdOverride = DecimalToInt(value);
    }
    if (parser.GetFirstValue(OPT_RUN, value)) {
        settings.launchAfterInstall = DecimalToInt(value) != 0;
    }
    if (parser.GetFirstValue(OPT_PATH, value)) {
        settings.installPathOption = value;
    }
    if (parser.Has(OPT_VK)) {
        settings.forceInstall = true;
    }
}

BuildFlags LoadBuildFlags(AppSettings& settings, const StringTable& table) {
    BuildFlags flags = DeriveBuildFlags(LoadResString(IDS_CHANNEL, table), LoadResString(IDS_GAME_ID, table),
                                        LoadResString(IDS_GAME_NAME, table));
    // The flag is only ever raised here; a domestic build does not clear a value set earlier.
    if (flags.international) {
        settings.international = true;
    }
    return flags;
}

void LoadSettingsFile(AppSettings& settings, const std::u16string& path) {
    settings.config = ReadSettingsFile(path, settings.international);
    settings.logEnabled = settings.config.log;
    settings.downloadLogUrl = settings.config.downloadLogUrl;
    // MainApp::Init opens the file log after this function returns, so the key is already in place
    // by then.
    FileLogger::Instance()->SetKey(settings.config.logKey);
    for (const std::u16string& problem : settings.config.problems) {
        TraceLogger::Instance()->Log(LOG_WARN, u"%s", problem);
    }
}
