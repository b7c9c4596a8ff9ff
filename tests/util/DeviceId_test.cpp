/*
 * Checks how the device id, a MAC address written as twelve lower-case hex digits, is picked from
 * adapter lists and interface tables set by the tests, and once from the machine's real
 * interfaces. GetMacByAdapters prefers the list and falls back to the table that GetMacBySnmp
 * walks; GetDeviceId caches the outcome. The fakes and the cache are process-wide, so a test sets
 * its fakes before the first GetDeviceId call and the fixture undoes them afterwards.
 */
#include "commonlib/util/DeviceId.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "commonlib/util/Encoding.h"
#include "platform/Network.h"
#include "platform/OsVersion.h"

namespace {

using platform::AdapterAddresses;
using platform::InterfaceRow;

constexpr uint32_t kEther = platform::IF_TYPE_ETHERNET_CSMACD;
constexpr uint32_t kLoop = platform::IF_TYPE_SOFTWARE_LOOPBACK;

platform::OsVersionInfo Version(uint32_t major) {
    platform::OsVersionInfo v;
    v.platform = platform::OsPlatform::Win32NT;
    v.major = major;
    v.minor = 1;
    return v;
}

// The cache is cleared before a test as well as after it, so neither an id computed earlier in the
// process nor one built from fake adapters reaches the next test.
class DeviceIdTest : public testing::Test {
protected:
    void SetUp() override { ResetDeviceIdForTesting(); }
    void TearDown() override {
        platform::ResetNetworkForTesting();
        platform::ResetOsVersionForTesting();
        ResetDeviceIdForTesting();
    }
};

// Rows 2 and 6 qualify. The others each carry a reason to be passed over: loopback type, a DEST
// prefix, an all-zero address, a wireless type, an address of two bytes instead of six. Row 7
// comes after row 6, so accepting it would change the answer.
const std::vector<InterfaceRow> kTable = {
    {1, kLoop, {0, 0, 0, 0, 0, 0}},
    {2, kEther, {0x00, 0xe0, 0x4c, 0x68, 0x12, 0xab}},
    {3, kEther, {'D', 'E', 'S', 'T', 0, 7}},  // a dial-up placeholder
    {4, kEther, {0, 0, 0, 0, 0, 0}},
    {5, platform::IF_TYPE_IEEE80211, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
    {6, kEther, {0x02, 0x00, 0x00, 0x00, 0x00, 0x06}},  // the last qualifying row wins
    {7, kEther, {0x02, 0x00}},
};

TEST_F(DeviceIdTest, InterfaceTableWalk) {
    const struct {
        std::vector<InterfaceRow> rows;
        const char16_t* mac;
    } cases[] = {
        {kTable, u"020000000006"},
        {{kTable[0], kTable[1], kTable[2]}, u"00e04c6812ab"},
        {{kTable[0], kTable[4]}, u""},  // no Ethernet interface
        {{}, u""},
    };
    for (const auto& c : cases) {
        platform::SetInterfaceTableForTesting(c.rows);
        EXPECT_EQ(GetMacBySnmp(), c.mac);
    }
    // No table at all, as opposed to one without rows: both read as empty here, but GetDeviceId
    // caches only the second.
    platform::SetInterfaceTableForTesting(std::nullopt);
    EXPECT_EQ(GetMacBySnmp(), u"");
}

TEST_F(DeviceIdTest, AdapterListFallsBackToTheTable) {
    const AdapterAddresses loopback{"lo", kLoop, true, {}, {"127.0.0.1"}};
    const AdapterAddresses down{"eth0", kEther, false, {0x02, 0xaa, 0, 0, 0, 1}, {}};
    const AdapterAddresses up{"eth1", kEther, true, {0x02, 0xAB, 0xCD, 0xEF, 0x01, 0x23}, {"10.1.1.1"}};
    // Made in software: a bridge, a VPN tunnel, one end of a veth pair.
    const AdapterAddresses bridge{"br0", kEther, true, {0x02, 0xb0, 0, 0, 0, 1}, {"10.9.0.1"}, true};
    // It has no IP address and can still be chosen: listed ahead of the bridge, it gives
    // 02b000000002.
    const AdapterAddresses tunnel{"vpn0", kEther, true, {0x02, 0xb0, 0, 0, 0, 2}, {}, true};
    const struct {
        std::vector<AdapterAddresses> adapters;
        const char16_t* mac;
    } cases[] = {
        {{loopback, down, up}, u"02abcdef0123"},
        {{loopback, bridge, tunnel, down, up}, u"02abcdef0123"},  // a physical adapter wins
        {{loopback, down, tunnel, bridge}, u"02b000000002"},      // else the first virtual one that is up
        {{loopback, down}, u"020000000006"},  // the only real adapter is down: the table decides
        {{}, u"020000000006"},
    };
    // Stays set for all cases, so a fallback shows as 020000000006, an address none of the
    // adapters has.
    platform::SetInterfaceTableForTesting(kTable);
    for (const auto& c : cases) {
        platform::SetAdaptersForTesting(c.adapters);
        EXPECT_EQ(GetMacByAdapters(), c.mac);
    }
}

TEST_F(DeviceIdTest, EveryVersionTakesTheAdapterListAndTheResultIsCached) {
    const AdapterAddresses up{"eth1", kEther, true, {0x02, 0xAB, 0xCD, 0xEF, 0x01, 0x23}, {}};
    platform::SetAdaptersForTesting({up});
    platform::SetInterfaceTableForTesting(kTable);

    // A kernel's major version (5 here) is no reason to take the interface table.
    platform::SetOsVersionForTesting(Version(5), Version(5));
    EXPECT_EQ(GetDeviceId(), u"02abcdef0123");
    // Without the cache the table would now answer 020000000006.
    platform::SetAdaptersForTesting({});
    EXPECT_EQ(GetDeviceId(), u"02abcdef0123");  // cached

    // An empty answer is cached too.
    ResetDeviceIdForTesting();
    platform::SetInterfaceTableForTesting(std::vector<InterfaceRow>{});
    EXPECT_EQ(GetDeviceId(), u"");
    platform::SetAdaptersForTesting({up});
    EXPECT_EQ(GetDeviceId(), u"");
}

// Unlike a table without rows, one that cannot be opened leaves no cached answer, so the next call
// looks again. Once an address is found, it stays.
TEST_F(DeviceIdTest, TableThatCannotBeOpenedIsTriedAgain) {
    platform::SetAdaptersForTesting({});  // no adapter qualifies: the table decides
    platform::SetInterfaceTableForTesting(std::nullopt);
    EXPECT_EQ(GetDeviceId(), u"");
    platform::SetInterfaceTableForTesting(kTable);
    EXPECT_EQ(GetDeviceId(), u"020000000006");
    platform::SetInterfaceTableForTesting(std::nullopt);
    EXPECT_EQ(GetDeviceId(), u"020000000006");
}

TEST_F(DeviceIdTest, ThisMachineAnswersWithOneOfItsInterfaces) {
    std::set<std::u16string> addresses;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
        std::ifstream in(entry.path() / "address");
        std::string text;
        std::getline(in, text);
        text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
        addresses.insert(FromUtf8(text));
    }
    for (const std::u16string& mac : {GetMacByAdapters(), GetMacBySnmp(), GetDeviceId()}) {
        if (mac.empty()) {
            continue;  // a machine without a usable adapter
        }
        EXPECT_TRUE(std::regex_match(ToUtf8(mac), std::regex("[0-9a-f]{12}"))) << ToUtf8(mac);
        EXPECT_EQ(addresses.count(mac), 1u) << ToUtf8(mac);
        // The loopback's zero address is normally in the set as well, so the lookup above would
        // let it through.
        EXPECT_NE(mac, u"000000000000");
    }
}

}  // namespace
