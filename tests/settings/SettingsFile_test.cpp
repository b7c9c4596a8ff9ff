/*
 * Checks what the settings file reader returns for missing, damaged, refused, partly wrong and
 * valid files. A test writes bytes to the fixture's prefix, reads them back through
 * ReadSettingsFile and compares the fields and the list of problems. Expected defaults are spelled
 * out here and shared through ExpectDefaults, which ExpectRefused also uses after checking the
 * refusal message. Later tests follow the values onward into the spare address record, the
 * application settings and the file logger, whose single instance is shared and must get its
 * default key back.
 */
#include "tests/settings/SettingsFileTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "AppSettings.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/util/Encoding.h"
#include "platform/PathSpace.h"
#include "tests/support/TestPrefix.h"

namespace {

// Builds a little-endian file: the FF FE mark, then the low byte of each unit before the high one,
// so U+0041 becomes 41 00. Surrogate pairs need no special care, as they are already two units.
std::string Utf16File(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// The same text with the mark and the two bytes of each unit swapped, so U+0041 becomes 00 41.
std::string Utf16BigEndianFile(const std::u16string& text) {
    std::string bytes = "\xFE\xFF";
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c >> 8));
        bytes.push_back(static_cast<char>(c & 0xFF));
    }
    return bytes;
}

// The built-in values as the settings table documents them, written out so that a
// slip in the reader's own constants cannot pass; host names come from the build
// configuration.
constexpr char16_t kDnsServers[] = u"114.114.114.114;223.5.5.5;8.8.8.8;208.67.222.222";
constexpr char16_t kNetTestDnsServers[] = u"192.0.2.53;198.51.100.53;203.0.113.53;192.0.2.54";
constexpr char16_t kDownloadSpares[] = u"192.0.2.101;192.0.2.102;198.51.100.101;203.0.113.101";
constexpr char16_t kConfigSpares[] =
    u"192.0.2.11;192.0.2.12;198.51.100.11;198.51.100.12;203.0.113.11;203.0.113.12";
// Each entry is a marker, an equals sign and a list separated by semicolons. Key SpareRegionN
// fills index N - 1, so the order here matters.
const std::vector<std::u16string> kSpareRegions = {
    u"192.0.2.201=198.51.100.1;198.51.100.2;198.51.100.3;198.51.100.4",
    u"192.0.2.202=203.0.113.1;203.0.113.2;203.0.113.3;203.0.113.4",
    u"192.0.2.203=198.51.100.21;198.51.100.22;198.51.100.23;198.51.100.24;198.51.100.25;198.51.100.26;"
    u"198.51.100.27",
    u"192.0.2.204=203.0.113.21;203.0.113.22;203.0.113.23;203.0.113.24",
    u"192.0.2.205=192.0.2.31;192.0.2.32;192.0.2.33",
};
// The lengths matter as well as the text: the two log keys have 16 characters and the statistics
// key has 8.
constexpr char kLogKey[] = "ApLogSeed9090512";
constexpr char kStatisticsKey[] = "Hq7Tm3Zc";
constexpr char kDownloadLogKey[] = "Dl5Kv8Wq3Np6Rz1T";

}  // namespace

// The international flag changes only the big server, protocol list and account addresses; the
// other expectations hold for both editions. The problem list must be empty, so a caller that
// expects a problem has to check and clear it first. It sits outside the unnamed namespace because
// the shared header declares it for other test sources.
void ExpectDefaults(const SettingsFile& f, bool international) {
    EXPECT_EQ(f.log, 1);
    EXPECT_EQ(f.bigServerUrl,
              international ? u"https://" EXPECT_COLLECT_HOST_INTL : u"https://" EXPECT_COLLECT_HOST);
    EXPECT_EQ(f.updateUrl, u"");
    EXPECT_EQ(f.downloadLogUrl, u"http://" EXPECT_DOWNLOAD_LOG_HOST u":8080/api/vk/data/rece_download_data");
    EXPECT_EQ(f.protocolListUrl, international ? u"http://" EXPECT_PROTOCOL_ADDRESS_INTL u"/vk/protocol/list"
                                               : u"https://" EXPECT_WEB_HOST u"/vk/protocol/list");
    EXPECT_EQ(f.accountUrl,
              international ? u"https://" EXPECT_ACCOUNT_HOST_INTL : u"https://" EXPECT_ACCOUNT_HOST);
    EXPECT_EQ(f.publicDnsServers, kDnsServers);
    EXPECT_EQ(f.dnsPort, 53);
    EXPECT_EQ(f.netTestHost, u"" EXPECT_NET_TEST_HOST);
    EXPECT_EQ(f.netTestDnsServers, kNetTestDnsServers);
    EXPECT_EQ(f.downloadSpares, kDownloadSpares);
    EXPECT_EQ(f.configSpares, kConfigSpares);
    EXPECT_EQ(f.caBundle, u"");
    EXPECT_EQ(f.spareRegions, kSpareRegions);
    EXPECT_EQ(f.logKey, kLogKey);
    EXPECT_EQ(f.statisticsKey, kStatisticsKey);
    EXPECT_EQ(f.downloadLogKey, kDownloadLogKey);
    EXPECT_EQ(f.publisherKey, BuiltInPublisherKey());
    EXPECT_TRUE(f.problems.empty());
}

void SettingsFileTest::ExpectRefused(const std::string& reason) {
    SettingsFile f = ReadSettingsFile(kIni, false);
    EXPECT_TRUE(f.exists);
    EXPECT_TRUE(f.refused);
    // A fatal check, because the next one reads problems[0] and would run past an empty list.
    ASSERT_EQ(f.problems.size(), 1u);
    EXPECT_EQ(ToUtf8(f.problems[0]),
              "vkradodezudad.ini ignored: " + reason + "; every key keeps its built-in value");
    f.problems.clear();
    ExpectDefaults(f, false);
}

namespace {

TEST_F(SettingsFileTest, MissingFileGivesDefaults) {
    for (bool international : {false, true}) {
        SettingsFile f = ReadSettingsFile(kIni, international);
        EXPECT_FALSE(f.exists);
        ExpectDefaults(f, international);
    }
}

TEST_F(SettingsFileTest, EmptyAndGarbledFilesGiveDefaults) {
    // A fixed seed gives the same garbage on every run, so a failure can be repeated.
    std::mt19937 random(20170309);
    std::string garbage(4096, '\0');
    for (char& c : garbage) {
        c = static_cast<char>(random());
    }
    // The later entries are a UTF-16 mark followed by half a unit, a section heading without its
    // closing bracket, and a key without an equals sign. All of them count as an existing file
    // with nothing to report.
    const std::string files[] = {"", garbage, "\xFF\xFE" + garbage, "\xFF\xFE\x01", "[Debug", "[Debug]\nLog"};
    for (const std::string& bytes : files) {
        Write(bytes);
        SettingsFile f = ReadSettingsFile(kIni, true);
        EXPECT_TRUE(f.exists);
        ExpectDefaults(f, true);
    }
}

// One text in three encodings must give the same values. Log=5 belongs to another section and must
// be ignored, while the lower-case [debug] heading must still match, so Log ends as 0.
TEST_F(SettingsFileTest, ValuesFromAnsiAndUtf16Files) {
    const std::u16string text =
        u"[Other]\r\nLog=5\r\n[debug]\r\nLog=0\r\nBigServerUrl=http://127.0.0.1:9000\r\n"
        u"UpdateURL=http://127.0.0.1:9001/desc.txt\r\nDownloadLogUrl=\r\nProtocolListUrl=http://127.0.0.1/"
        u"p\r\n"
        u"AccountUrl=http://localhost:9002\r\nDnsServers=127.0.0.1;127.0.0.2\r\nDnsPort=5353\r\n"
        u"NetTestHost=marker.test\r\nNetTestDnsServers=127.0.0.3\r\nDownloadSpares=127.0.0.4;127.0.0.5\r\n"
        u"ConfigSpares=127.0.0.6\r\nCaBundle=C:\\certs\\ca.pem\r\nLogKey=0123456789abcdef\r\n"
        u"StatisticsKey=8charKey\r\nDownloadLogKey=fedcba9876543210\r\nSpareRegion2=\r\n"
        u"SpareRegion5=127.0.0.9=127.0.0.10;127.0.0.11\r\nDownloadLimitRate=1048576\r\n"
        u"PublisherKey=11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\r\n";
    for (const std::string& bytes : {ToUtf8(text), Utf16File(text), Utf16BigEndianFile(text)}) {
        Write(bytes);
        SettingsFile f = ReadSettingsFile(kIni, false, "");  // a build without a key of its own
        EXPECT_TRUE(f.exists);
        EXPECT_EQ(f.log, 0);
        EXPECT_EQ(f.bigServerUrl, u"http://127.0.0.1:9000");
        EXPECT_EQ(f.updateUrl, u"http://127.0.0.1:9001/desc.txt");
        EXPECT_EQ(f.downloadLogUrl, u"");  // present and empty: uploads are off
        EXPECT_EQ(f.protocolListUrl, u"http://127.0.0.1/p");
        EXPECT_EQ(f.accountUrl, u"http://localhost:9002");
        EXPECT_EQ(f.publicDnsServers, u"127.0.0.1;127.0.0.2");
        EXPECT_EQ(f.dnsPort, 5353);
        EXPECT_EQ(f.netTestHost, u"marker.test");
        EXPECT_EQ(f.netTestDnsServers, u"127.0.0.3");
        EXPECT_EQ(f.downloadSpares, u"127.0.0.4;127.0.0.5");
        EXPECT_EQ(f.configSpares, u"127.0.0.6");
        EXPECT_EQ(f.caBundle, u"C:\\certs\\ca.pem");
        EXPECT_EQ(f.downloadLimitRate, 1048576u);
        EXPECT_EQ(f.logKey, "0123456789abcdef");
        EXPECT_EQ(f.statisticsKey, "8charKey");
        EXPECT_EQ(f.downloadLogKey, "fedcba9876543210");
        EXPECT_EQ(f.publisherKey, "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
        // SpareRegion2 is present but empty, which clears index 1 instead of restoring its
        // default; SpareRegion5 replaces index 4, and the other three stay built in.
        EXPECT_EQ(f.spareRegions,
                  (std::vector<std::u16string>{kSpareRegions[0], u"", kSpareRegions[2], kSpareRegions[3],
                                               u"127.0.0.9=127.0.0.10;127.0.0.11"}));
        EXPECT_TRUE(f.problems.empty());

        // The spare address record takes the redirected values; the emptied region is gone.
        SpareAddressValues spares = SpareAddressesFromSettings(f);
        EXPECT_EQ(spares.testHostDnsServers, u"127.0.0.3");
        EXPECT_EQ(spares.netTestHost, u"marker.test");
        EXPECT_EQ(spares.downloadSpares, u"127.0.0.4;127.0.0.5");
        EXPECT_EQ(spares.configSpares, u"127.0.0.6");
        // Five regions less the emptied one leave four, so the region from SpareRegion5 moves from
        // index 4 to 3. Its text is split at the first equals sign into marker and addresses.
        ASSERT_EQ(spares.regions.size(), 4u);
        EXPECT_EQ(spares.regions[3].marker, u"127.0.0.9");
        EXPECT_EQ(spares.regions[3].addresses, u"127.0.0.10;127.0.0.11");
    }
}

// Files that are not regular files (FIFOs, devices) are refused in
// SettingsFileSpecial_test.cpp, which only the Linux build has.
TEST_F(SettingsFileTest, RefusedFilesGiveDefaultsAndSayWhy) {
    const std::string host = m_prefix.Host(kIni);
    // The folder case uses create_directory, which does not create missing parents.
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    // Keys a reader must not take from a refused file, padded past the limit.
    std::string oversized = "[Debug]\nLog=0\nLogKey=0123456789abcdef\n;";
    oversized.resize(kSettingsFileLimit + 1, 'x');
    const struct {
        const char* what;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"folder", [&] { std::filesystem::create_directory(host); }, "not a regular file"},
        {"1 MiB and a byte", [&] { Write(oversized); }, "larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        ExpectRefused(c.reason);
        // The path must be free again before the next case, since a file cannot be written where a
        // folder stands.
        std::filesystem::remove(host);
    }
}

TEST_F(SettingsFileTest, AFileOfExactlyTheLimitIsRead) {
    std::string bytes = "[Debug]\nLogKey=0123456789abcdef\n;";
    // The closing text is 6 bytes long, a line break and Log=0, so padding to the limit less 6
    // makes the file exactly as long as allowed. The padding belongs to a comment line. Since
    // Log=0 is the very end, reading it as 0 and not the default 1 shows that no byte was cut off.
    bytes.resize(kSettingsFileLimit - 6, 'x');
    bytes += "\nLog=0";
    ASSERT_EQ(bytes.size(), kSettingsFileLimit);
    Write(bytes);
    const SettingsFile f = ReadSettingsFile(kIni, false);
    EXPECT_FALSE(f.refused);
    EXPECT_EQ(f.log, 0);
    EXPECT_EQ(f.logKey, "0123456789abcdef");
    EXPECT_TRUE(f.problems.empty());
}

TEST_F(SettingsFileTest, BufferSizesAndLogNumber) {
    // The address has 17 + 400 = 417 characters, more than either field keeps: the big server
    // address is cut to 259 and the update address to 255, without a problem being reported. Log
    // takes the leading number, so " 7 days" gives 7 and "off" gives 0.
    const std::u16string longUrl = u"http://127.0.0.1/" + std::u16string(400, u'a');
    Write(ToUtf8(u"[Debug]\nLog= 7 days\nBigServerUrl=" + longUrl + u"\nUpdateURL=" + longUrl + u"\n"));
    SettingsFile f = ReadSettingsFile(kIni, true);
    EXPECT_EQ(f.log, 7);
    EXPECT_EQ(f.bigServerUrl, longUrl.substr(0, 259));
    EXPECT_EQ(f.updateUrl, longUrl.substr(0, 255));
    Write("[Debug]\nLog=off\n");
    EXPECT_EQ(ReadSettingsFile(kIni, true).log, 0);
}

// Each line breaks one rule: a key of the wrong length, a port outside 1 to 65535 or with trailing
// text, a region without a marker, a rate that is not a plain number, or a malformed publisher
// key. It must cost only that value, which falls back to its default, and leave exactly one
// problem.
TEST_F(SettingsFileTest, RefusedValuesKeepDefaultsAndNeverShowTheValue) {
    const struct {
        std::string line;
        std::string key;
    } cases[] = {
        {"LogKey=short-secret", "LogKey"},
        {"LogKey=0123456789abcdef0", "LogKey"},
        {"StatisticsKey=seven77", "StatisticsKey"},
        {"DownloadLogKey=\xE5\xAF\x86\xE9\x92\xA5-secret-xyz", "DownloadLogKey"},
        {"DnsPort=0", "DnsPort"},
        {"DnsPort=65536", "DnsPort"},
        {"DnsPort=53x", "DnsPort"},
        {"DnsPort=-1", "DnsPort"},
        {"SpareRegion4=no-marker-here", "SpareRegion4"},
        {"SpareRegion1==192.0.2.1", "SpareRegion1"},
        {"DownloadLimitRate=1m", "DownloadLimitRate"},
        {"DownloadLimitRate=-5", "DownloadLimitRate"},
        {"PublisherKey=11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHUR", "PublisherKey"},
        {"PublisherKey=11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=AAAA", "PublisherKey"},
        {"PublisherKey=-----BEGIN PUBLIC KEY-----", "PublisherKey"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Write("[Debug]\n" + c.line + "\n");
        SettingsFile f = ReadSettingsFile(kIni, false);
        ASSERT_EQ(f.problems.size(), 1u);
        const std::string problem = ToUtf8(f.problems[0]);
        EXPECT_NE(problem.find(c.key), std::string::npos);
        // The value is what follows the first equals sign, and it may not appear anywhere in the
        // message. For DnsPort=0 this means the message cannot contain the digit 0 at all, so take
        // care when rewording it.
        EXPECT_EQ(problem.find(c.line.substr(c.line.find('=') + 1)), std::string::npos);
        EXPECT_EQ(f.logKey, kLogKey);
        EXPECT_EQ(f.statisticsKey, kStatisticsKey);
        EXPECT_EQ(f.downloadLogKey, kDownloadLogKey);
        EXPECT_EQ(f.dnsPort, 53);
        EXPECT_EQ(f.spareRegions, kSpareRegions);
        EXPECT_EQ(f.downloadLimitRate, 0u);
        EXPECT_EQ(f.publisherKey, BuiltInPublisherKey());
    }
}

// A build with its own key: the file beside the executable can neither replace
// nor remove it, nor add certificate authorities; a build without one may take
// a test key, which only makes it stricter.
TEST_F(SettingsFileTest, ABuildsOwnKeyAndItsAuthoritiesAreBeyondTheFile) {
    const std::string builtIn = "Rk9SVEhJU0JVSUxET05MWUFLRVlPRjMyQllURVMhISE=";
    const std::string other = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
    struct Case {
        std::string lines;
        std::string keyedProblems;  // the keys named as ignored, in order
    };
    const Case cases[] = {
        {"PublisherKey=" + other + "\n", "PublisherKey"},
        {"PublisherKey=\n", "PublisherKey"},
        {"CaBundle=C:\\certs\\ca.pem\n", "CaBundle"},
        {"PublisherKey=" + other + "\nCaBundle=C:\\certs\\ca.pem\n", "PublisherKey CaBundle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        Write("[Debug]\n" + c.lines);
        // The same file is read twice, first for a build with a key and then for one without.
        // Passing the key in keeps the result independent of the key this test build carries.
        const SettingsFile keyed = ReadSettingsFile(kIni, false, builtIn);
        EXPECT_EQ(keyed.publisherKey, builtIn);
        EXPECT_EQ(keyed.caBundle, u"");
        std::string named;
        for (const std::u16string& problem : keyed.problems) {
            const std::string text = ToUtf8(problem);
            EXPECT_NE(text.find("this build carries its own key"), std::string::npos) << text;
            EXPECT_EQ(text.find(other), std::string::npos) << "a key's value is never repeated";
            // Collects the key names from the messages: the word that starts at index 8 and ends
            // at the next space. Names are joined by a space, so the last case gives "PublisherKey
            // CaBundle". A message with a prefix of another length would break this.
            named += (named.empty() ? "" : " ") + text.substr(8, text.find(' ', 8) - 8);
        }
        EXPECT_EQ(named, c.keyedProblems);

        const SettingsFile keyless = ReadSettingsFile(kIni, false, "");
        EXPECT_EQ(keyless.publisherKey, c.lines.starts_with("PublisherKey=" + other) ? other : "");
        EXPECT_EQ(keyless.caBundle,
                  c.lines.find("CaBundle") != std::string::npos ? u"C:\\certs\\ca.pem" : u"");
    }
}

// A test key may replace the build's, but an empty value switches no check off.
TEST_F(SettingsFileTest, AnEmptyPublisherKeyKeepsTheBuildsKey) {
    Write("[Debug]\nPublisherKey=\n");
    SettingsFile f = ReadSettingsFile(kIni, false);
    EXPECT_EQ(f.publisherKey, BuiltInPublisherKey());
    // Being empty counts as a problem here, unlike DownloadLogUrl or a spare region, where an
    // empty value is accepted.
    ASSERT_EQ(f.problems.size(), 1u);
    EXPECT_NE(ToUtf8(f.problems[0]).find("PublisherKey"), std::string::npos);
}

// No file is written, so these are the built-in lists after conversion. The sizes follow the order
// of kSpareRegions, whose third entry has 7 addresses.
TEST_F(SettingsFileTest, DefaultSpareRegionsHaveTheirSizes) {
    SpareAddressValues spares = SpareAddressesFromSettings(ReadSettingsFile(kIni, true));
    ASSERT_EQ(spares.regions.size(), 5u);
    const size_t sizes[] = {4, 4, 7, 4, 3};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(SplitList(spares.regions[i].addresses, true).size(), sizes[i]) << i;
    }
    EXPECT_EQ(SplitList(spares.downloadSpares, true).size(), 4u);
    EXPECT_EQ(SplitList(spares.configSpares, true).size(), 6u);
    EXPECT_EQ(SplitList(spares.testHostDnsServers, true).size(), 4u);
}

TEST_F(SettingsFileTest, SettingsFileSitsBesideTheExecutable) {
    platform::SetModuleFileNameForTesting(u"C:\\vk\\installer.exe");
    EXPECT_EQ(SettingsFilePath(), kIni);
    // The name is not tied to the fixture, so it is set back by hand for later tests. The check
    // above is not fatal, so this line runs even after a mismatch.
    platform::SetModuleFileNameForTesting(u"");
}

TEST_F(SettingsFileTest, LoadFillsTheRecordAndKeysTheRunLog) {
    Write("[Debug]\nLog=1\nDownloadLogUrl=http://127.0.0.1:8080/x\nLogKey=0123456789abcdef\n");
    AppSettings settings;
    LoadSettingsFile(settings, kIni);
    EXPECT_EQ(settings.logEnabled, 1);
    EXPECT_EQ(settings.downloadLogUrl, u"http://127.0.0.1:8080/x");
    EXPECT_EQ(settings.config.logKey, "0123456789abcdef");

    // The file logger now enciphers with the configured key.
    FileLogger* logger = FileLogger::Instance();
    ASSERT_TRUE(logger->Open(u"C:\\vk\\run.elog"));
    logger->Info(u"keyed line");
    logger->Close();
    std::string bytes = TestPrefix::ReadHostFile(m_prefix.Host(u"C:\\vk\\run.elog"));
    ASSERT_GT(bytes.size(), 12u);
    // The first 4 bytes are not part of the enciphered record. The rest is deciphered in place as
    // one record, which works because a single line was logged. A logger still using another key
    // would leave unreadable text here, and the [INFO] check would fail.
    std::string record = bytes.substr(4);
    uint32_t key[4];
    TeaKeyFromText("0123456789abcdef", key);
    TeaDecipherRecord(reinterpret_cast<unsigned char*>(record.data()), record.size(), key);
    EXPECT_TRUE(record.starts_with("[INFO]")) << record;
    EXPECT_TRUE(record.ends_with("keyed line\r\n"));
    // The logger is one shared instance, so the default key is put back for tests that run later
    // in this process.
    logger->SetKey(kDefaultLogKey);
}

}  // namespace
