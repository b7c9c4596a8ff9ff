// The spare address record and the start-up marker handler.

#include <gtest/gtest.h>

#include <string>

#include "commonlib/http/SpareAddress.h"
#include "commonlib/util/Encoding.h"

namespace {

const std::u16string kDefaultSpares = u"192.0.2.101;192.0.2.102;198.51.100.101;203.0.113.101";
const std::u16string kRegionA = u"198.51.100.1;198.51.100.2;198.51.100.3;198.51.100.4";
const std::u16string kRegionB = u"203.0.113.1;203.0.113.2;203.0.113.3";

// Puts the process-wide record back to a known state with two regions. Each case has to start from
// here, or a region selected by an earlier case would still be in the download spares.
void ConfigureRecord() {
    SpareAddressValues values;
    values.testHostDnsServers = u"127.0.0.1";
    values.netTestHost = u"nettest.example";
    values.downloadSpares = kDefaultSpares;
    values.configSpares = u"192.0.2.11;192.0.2.12";
    values.regions = {{u"192.0.2.201", kRegionA}, {u"192.0.2.202", kRegionB}};
    CSpareAddress::Instance()->Configure(values);
}

// A region is selected when the look-up succeeded and its answer is exactly one configured marker.
// In each other case the default download spares stay, and the config spares are the same
// throughout.
TEST(SpareDnsResult, OnlyOneKnownMarkerSelectsARegion) {
    struct Case {
        const char* what;
        int32_t code;
        std::string addresses;
        std::u16string downloadSpares;
    };
    const Case cases[] = {
        {"first marker", 0, "192.0.2.201", kRegionA},
        {"second marker", 0, "192.0.2.202", kRegionB},
        {"two addresses", 0, "192.0.2.201;192.0.2.202", kDefaultSpares},
        {"a marker and another address", 0, "192.0.2.201;10.1.1.1", kDefaultSpares},
        {"unknown address", 0, "192.0.2.203", kDefaultSpares},
        {"failed look-up", -1, "192.0.2.201", kDefaultSpares},
        {"empty list", 0, "", kDefaultSpares},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigureRecord();
        int context = 0;
        OnSpareDNSResult(c.code, &context, "nettest.example", c.addresses);
        EXPECT_EQ(CSpareAddress::Instance()->DownloadSpares(), c.downloadSpares);
        EXPECT_EQ(CSpareAddress::Instance()->ConfigSpares(), u"192.0.2.11;192.0.2.12");
    }
}

// The second region's list takes the place of the first and is not appended to it. The record is
// deliberately not configured again between the two results, and the null id shows that the
// handler needs no context.
TEST(SpareDnsResult, SecondResultReplacesTheFirstRegion) {
    ConfigureRecord();
    OnSpareDNSResult(0, nullptr, "nettest.example", "192.0.2.201");
    OnSpareDNSResult(0, nullptr, "nettest.example", "192.0.2.202");
    EXPECT_EQ(CSpareAddress::Instance()->DownloadSpares(), kRegionB);
}

// The text is split at "=" into a marker and its address list, and both sides must be non-empty.
TEST(SpareRegionSetting, Parsing) {
    struct Case {
        std::u16string text;
        bool ok;
        std::u16string marker;
        std::u16string addresses;
    };
    const Case cases[] = {
        {u"192.0.2.201=198.51.100.1;198.51.100.2", true, u"192.0.2.201", u"198.51.100.1;198.51.100.2"},
        {u" 127.0.0.9 = 127.0.0.10 ", true, u"127.0.0.9", u"127.0.0.10"},
        {u"192.0.2.201", false, u"", u""},
        {u"=198.51.100.1", false, u"", u""},
        {u"192.0.2.201=", false, u"", u""},
        {u"", false, u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.text));
        // A new region for each row, so the empty strings expected after a failure show that a
        // refused text leaves no half-filled marker or list behind.
        SpareRegion region;
        EXPECT_EQ(ParseSpareRegion(c.text, region), c.ok);
        EXPECT_EQ(region.marker, c.marker);
        EXPECT_EQ(region.addresses, c.addresses);
    }
}

}  // namespace
