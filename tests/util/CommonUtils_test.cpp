#include "commonlib/util/CommonUtils.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <climits>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "commonlib/util/Encoding.h"
#include "platform/File.h"
#include "platform/Network.h"
#include "platform/OsVersion.h"
#include "platform/PathSpace.h"
#include "tests/support/TestPrefix.h"

namespace {

TEST(FormatSize, UnitsAndBoundaries) {
    const struct {
        uint64_t bytes;
        const char16_t* spaced;
        const char16_t* compact;
    } cases[] = {
        {0, u"0 B", u"0B"},
        {999, u"999 B", u"999B"},
        {1000, u"0.98 KB", u"0.98KB"},
        {1023999, u"1000.00 KB", u"1000.00KB"},
        {1024000, u"0.98 MB", u"0.98MB"},
        {1048576, u"1.00 MB", u"1.00MB"},
        {419430400, u"400.00 MB", u"400.00MB"},
        {1610612736, u"1.50 GB", u"1.50GB"},
        {1073741823999ull, u"1000.00 GB", u"1000.00GB"},
        {1073741824000ull, u"0.98 TB", u"0.98TB"},
        {5ull << 40, u"5.00 TB", u"5.00TB"},
        {UINT64_MAX, u"16777216.00 TB", u"16777216.00TB"},  // TB is the last unit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatSize(c.bytes, true), c.spaced) << c.bytes;
        EXPECT_EQ(FormatSize(c.bytes, false), c.compact) << c.bytes;
    }
}

TEST(FormatTime, LocalTime) {
    const struct {
        const char* tz;
        int64_t time;
        const char16_t* text;
    } cases[] = {
        {"UTC0", 1489025700, u"2017-03-09 02:15:00"},
        {"CST-8", 1489025700, u"2017-03-09 10:15:00"},
        {"UTC0", 0, u"1970-01-01 00:00:00"},
        {"UTC0", 4102444799, u"2099-12-31 23:59:59"},
    };
    for (const auto& c : cases) {
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        EXPECT_EQ(FormatTime(c.time), c.text) << c.tz << " " << c.time;
    }
    ::unsetenv("TZ");
    ::tzset();
}

TEST(DecimalToInt, ReadsLikeTheRuntime) {
    const struct {
        const char16_t* text;
        int32_t value;
    } cases[] = {{u"42", 42},
                 {u"  -7x", -7},
                 {u"+3", 3},
                 {u"", 0},
                 {u"x1", 0},
                 {u"- 1", 0},
                 {u"2147483647", INT32_MAX},
                 {u"2147483648", INT32_MAX},
                 {u"-2147483648", INT32_MIN},
                 {u"-99999999999", INT32_MIN},
                 {u"\t\r\n12", 12}};
    for (const auto& c : cases) {
        EXPECT_EQ(DecimalToInt(c.text), c.value) << ToUtf8(c.text);
    }
}

TEST(UrlHelpers, HostPortScheme) {
    const struct {
        const char16_t* url;
        const char16_t* host;
        int port;
        bool https;
    } cases[] = {
        {u"https://cdn.example.com/a/b.exe", u"cdn.example.com", 443, true},
        {u"http://cdn.example.com/a", u"cdn.example.com", 80, false},
        {u"http://127.0.0.1:8080/api/x", u"127.0.0.1", 8080, false},
        {u"https://h-1.example:8443", u"h-1.example", 8443, true},
        {u"https://h.example:/x", u"h.example", 443, true},  // a port part without digits
        {u"https://h.example:0/x", u"h.example", 443, true},
        {u"http://h.example:abc", u"h.example", 80, false},
        {u"h.example:81/x", u"h.example", 81, false},       // no scheme
        {u"HTTPS://h.example/x", u"h.example", 80, false},  // the scheme test is case-sensitive
        {u"https", u"https", 80, false},                    // not longer than 5 characters
        {u"https:", u"https", 443, true},
        // The port is the authority's: user information, the query and the path are not.
        {u"http://user@h.example/", u"h.example", 80, false},
        {u"http://user:pass@h.example/", u"h.example", 80, false},
        {u"http://user:pass@h.example:8080/", u"h.example", 8080, false},
        {u"http://h.example/d?t=10:20", u"h.example", 80, false},
        {u"http://h.example?t=10:20", u"h.example", 80, false},
        {u"https://h.example/a:1/b", u"h.example", 443, true},
        {u"http://h.example#x:9", u"h.example", 80, false},
        {u"http://[::1]:8080/x", u"[::1]", 8080, false},
        {u"https://[2001:db8::7]/x", u"[2001:db8::7]", 443, true},
        {u"http://h.example:65536/", u"h.example", 80, false},
        {u"", u"", 80, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetUrlHost(c.url), c.host) << ToUtf8(c.url);
        EXPECT_EQ(GetUrlPort(c.url), c.port) << ToUtf8(c.url);
        EXPECT_EQ(IsHttpsUrl(c.url), c.https) << ToUtf8(c.url);
    }
}

// Unlike the prefix test above, what TLS vouched for needs the whole scheme.
TEST(UrlHelpers, HttpsSchemeIsTheWholeSchemeInAnyLetterCase) {
    const struct {
        const char* url;
        bool https;
    } cases[] = {
        {"https://h.example/x", true},
        {"HTTPS://h.example/x", true},
        {"https://", true},
        {"http://h.example/x", false},
        {"httpsx://h.example/", false},
        {"https:/h.example", false},
        {"https", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasHttpsScheme(c.url), c.https) << c.url;
    }
}

TEST(UrlHelpers, AnAddressIsRecognisedByItsFormNotItsLength) {
    const struct {
        const char16_t* text;
        bool address;
    } cases[] = {
        {u"1.1.1.1", true},     {u"8.8.4.4", true},       {u"127.0.0.1", true}, {u"255.255.255.255", true},
        {u"::1", true},         {u"2001:db8::7", true},   {u"", false},         {u"1.1.1", false},
        {u"1.1.1.1.1", false},  {u"256.1.1.1", false},    {u"01.1.1.1", false}, {u"1..1.1", false},
        {u"a.b.c.d", false},    {u"host.example", false}, {u" 1.1.1.1", false}, {u"[::1]", false},
        {u"1.1.1.1:80", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsIpAddressText(c.text), c.address) << ToUtf8(c.text);
    }
}

TEST(UrlHelpers, HttpsFirstAndNumericAddress) {
    std::vector<std::u16string> urls{u"http://a", u"https://b", u"http://c", u"https://d"};
    SortHttpsFirst(urls);
    EXPECT_EQ(urls, (std::vector<std::u16string>{u"https://b", u"https://d", u"http://a", u"http://c"}));
    std::vector<std::u16string> plain{u"http://b", u"http://a"};
    SortHttpsFirst(plain);
    EXPECT_EQ(plain, (std::vector<std::u16string>{u"http://b", u"http://a"}));

    const struct {
        const char16_t* text;
        bool numeric;
    } cases[] = {{u"127.0.0.1", true}, {u"1", true},    {u"...", true},  {u"", false},
                 {u"1.2.3.x", false},  {u"::1", false}, {u" 1.2", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsNumericAddress(c.text), c.numeric) << ToUtf8(c.text);
    }
}

platform::OsVersionInfo Win(uint32_t major, uint32_t minor, uint8_t type = platform::VER_NT_WORKSTATION,
                            uint16_t sp = 0) {
    platform::OsVersionInfo v;
    v.platform = platform::OsPlatform::Win32NT;
    v.major = major;
    v.minor = minor;
    v.productType = type;
    v.servicePackMajor = sp;
    return v;
}

class OsVersionTest : public testing::Test {
protected:
    void TearDown() override { platform::ResetOsVersionForTesting(); }
};

TEST_F(OsVersionTest, NamesFromInjectedVersions) {
    using platform::VER_NT_SERVER;
    auto nine = [](uint32_t minor) {
        auto v = Win(4, minor);
        v.platform = platform::OsPlatform::Win32Windows;
        return v;
    };
    auto x64 = [](uint8_t type, bool r2) {
        auto v = Win(5, 2, type);
        v.x64Processor = true;
        v.serverR2 = r2;
        return v;
    };
    auto r2 = Win(5, 2, VER_NT_SERVER);
    r2.serverR2 = true;
    const struct {
        std::optional<platform::OsVersionInfo> shimmed;
        std::optional<platform::OsVersionInfo> real;
        const char16_t* name;
        int major;
        int minor;
    } cases[] = {
        {Win(4, 0), Win(4, 0), u"Microsoft Windows NT 4.0", 4, 0},
        {nine(0), nine(0), u"Microsoft Windows 95", 4, 0},
        {nine(10), nine(10), u"Microsoft Windows 98", 4, 10},
        {nine(90), nine(90), u"Microsoft Windows Me", 4, 90},
        {Win(5, 0), Win(5, 0), u"Microsoft Windows 2000", 5, 0},
        {Win(5, 1), Win(5, 1), u"Microsoft Windows XP", 5, 1},
        {x64(platform::VER_NT_WORKSTATION, false), std::nullopt,
         u"Microsoft Windows XP Professional x64 Edition", 5, 2},
        {x64(VER_NT_SERVER, false), std::nullopt, u"Microsoft Windows Server 2003", 5, 2},
        {r2, std::nullopt, u"Microsoft Windows Server 2003 R2", 5, 2},
        {Win(6, 0), Win(6, 0), u"Microsoft Windows Vista", 6, 0},
        {Win(6, 0, VER_NT_SERVER), Win(6, 0, VER_NT_SERVER), u"Microsoft Windows Server 2008", 6, 0},
        {Win(6, 1), Win(6, 1), u"Microsoft Windows 7", 6, 1},
        {Win(6, 1, VER_NT_SERVER), Win(6, 1, VER_NT_SERVER), u"Microsoft Windows Server 2008 R2", 6, 1},
        // Above 6.1 the true version decides, with its service pack.
        {Win(6, 2), Win(10, 0), u"Microsoft Windows 10 SP0", 10, 0},
        {Win(6, 2), Win(6, 3, platform::VER_NT_WORKSTATION, 1), u"Microsoft Windows 8.1 SP1", 6, 3},
        {Win(6, 2, VER_NT_SERVER), Win(6, 2, VER_NT_SERVER), u"Microsoft Windows Server 2012 SP0", 6, 2},
        {Win(6, 2, VER_NT_SERVER), Win(6, 3, VER_NT_SERVER), u"Microsoft Windows Server 2012 R2 SP0", 6, 3},
        {Win(6, 2, VER_NT_SERVER), Win(10, 0, platform::VER_NT_DOMAIN_CONTROLLER),
         u"Microsoft Windows Server Technical Preview SP0", 10, 0},
        // No row for the true version, or no true version: the compatibility numbers.
        {Win(6, 2), Win(10, 1), u"Microsoft Windows 8", 10, 1},
        {Win(6, 3, VER_NT_SERVER), std::nullopt, u"Microsoft Windows Server 2012 R2", 6, 3},
        {Win(6, 2), std::nullopt, u"Microsoft Windows 8", 6, 2},
        {Win(10, 0), std::nullopt, u"未知操作系统", 10, 0},
        {Win(3, 51), Win(3, 51), u"未知操作系统", 3, 51},
        {Win(5, 3), Win(5, 3), u"", 5, 3},
        {Win(6, 7), std::nullopt, u"", 6, 7},
        {std::nullopt, Win(10, 0), u"", 6, 6},  // the basic query fails
    };
    for (const auto& c : cases) {
        platform::SetOsVersionForTesting(c.shimmed, c.real);
        EXPECT_EQ(GetOSName(), c.name) << ToUtf8(c.name);
        EXPECT_EQ(GetOSMajorVersion(), c.major) << ToUtf8(c.name);
        EXPECT_EQ(GetOSMinorVersion(), c.minor) << ToUtf8(c.name);
    }
}

TEST_F(OsVersionTest, ServerAndRealVersion) {
    platform::SetOsVersionForTesting(Win(6, 2), Win(10, 0, platform::VER_NT_SERVER, 2));
    EXPECT_TRUE(IsServerSystem());
    uint32_t major = 0, minor = 0, sp = 0;
    ASSERT_TRUE(GetRealVersion(major, minor, sp));
    EXPECT_EQ(major, 10u);
    EXPECT_EQ(minor, 0u);
    EXPECT_EQ(sp, 2u);
    platform::SetOsVersionForTesting(Win(6, 1), std::nullopt);
    EXPECT_FALSE(GetRealVersion(major, minor, sp));
    EXPECT_FALSE(IsServerSystem());
}

TEST_F(OsVersionTest, LinuxHostReportsItsKernelAndDistribution) {
    std::ifstream release("/proc/sys/kernel/osrelease");
    std::string kernel;
    std::getline(release, kernel);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(kernel, m, std::regex("^(\\d+)\\.(\\d+)")));
    EXPECT_EQ(GetOSMajorVersion(), std::stoi(m[1]));
    EXPECT_EQ(GetOSMinorVersion(), std::stoi(m[2]));
    EXPECT_FALSE(GetOSName().empty());
    EXPECT_EQ(GetOSName().find(u"Windows"), std::u16string::npos);
    EXPECT_FALSE(IsServerSystem());
}

TEST(DiskAndFolders, FreeSpaceAndSpecialFolders) {
    TestPrefix prefix;
    platform::SetFreeSpaceOverrideForTesting(419430401);
    EXPECT_EQ(GetFreeDiskSpace(u"D:\\Games\\Valkeen"), 419430401u);
    EXPECT_EQ(GetFreeDiskSpace(u"C:"), 419430401u);
    EXPECT_EQ(GetFreeDiskSpace(u"Q:\\none"), 0u);  // no such drive
    EXPECT_EQ(GetFreeDiskSpace(u"D"), 0u);
    platform::SetFreeSpaceOverrideForTesting(std::nullopt);
    EXPECT_GT(GetFreeDiskSpace(u"D:\\"), 0u);

    const std::u16string documents = GetSpecialFolder(platform::SpecialFolder::PersonalDocuments);
    EXPECT_TRUE(documents.starts_with(u"C:\\users\\"));
    EXPECT_TRUE(documents.ends_with(u"\\Documents"));
    platform::FileAttributes attributes;
    EXPECT_TRUE(platform::GetFileAttributes(documents, &attributes) && attributes.directory);
}

TEST(LocalAddress, FirstAddressOfAnUpAdapterThenLoopback) {
    using platform::AdapterAddresses;
    const AdapterAddresses loopback{"lo", platform::IF_TYPE_SOFTWARE_LOOPBACK, true, {}, {"127.0.0.1"}};
    const AdapterAddresses down{
        "eth0", platform::IF_TYPE_ETHERNET_CSMACD, false, {2, 0, 0, 0, 0, 1}, {"10.0.0.5"}};
    const AdapterAddresses up{
        "eth1", platform::IF_TYPE_ETHERNET_CSMACD, true, {2, 0, 0, 0, 0, 2}, {"192.168.7.9", "192.168.7.10"}};
    const struct {
        std::vector<AdapterAddresses> adapters;
        std::string address;
    } cases[] = {
        {{loopback, down, up}, "192.168.7.9"},
        {{loopback, down}, "127.0.0.1"},
        {{down}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        platform::SetAdaptersForTesting(c.adapters);
        EXPECT_EQ(GetLocalIPv4(), c.address);
    }
    platform::ResetNetworkForTesting();
    // This machine: a dotted IPv4 address (at least loopback's).
    EXPECT_TRUE(std::regex_match(GetLocalIPv4(), std::regex("\\d+\\.\\d+\\.\\d+\\.\\d+"))) << GetLocalIPv4();
}

}  // namespace
