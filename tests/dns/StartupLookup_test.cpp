// The start-up look-up end to end: a settings file that points every name server
// at loopback, the wiring into the look-up threads and the spare address record,
// and the marker answer that selects the region's download spares.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "DnsTestPeers.h"
#include "LookupTestSupport.h"
#include "NameResolutionSetup.h"
#include "commonlib/http/DNSThread.h"
#include "commonlib/http/SpareAddress.h"
#include "commonlib/nettool/NetToolThread.h"
#include "commonlib/util/Encoding.h"
#include "tests/support/TestPrefix.h"

namespace {

const std::u16string kIni = u"C:\\vk\\vkradodezudad.ini";

// Follows one answer through the whole chain: the settings file fills the server settings and the
// spare address record, the look-up asks the servers listed there, and the returned marker swaps
// the download spares.
TEST(StartupLookup, SettingsFileRedirectsEveryServerAndTheMarkerSelectsTheRegion) {
    StartMainThreadForTests();
    TestPrefix prefix;
    // The settings hold a single DnsPort for all servers, so the port has to suit both loopback
    // addresses.
    const uint16_t port = DnsmasqPort({"127.0.0.1", "127.0.0.3"});
    Dnsmasq dnsmasq("127.0.0.1", port, {"--local=/test/", "--host-record=nettest.test,192.0.2.202"});
    ASSERT_TRUE(dnsmasq.Running()) << dnsmasq.Output();
    RawResponder silent("127.0.0.3", port, nullptr);

    TestPrefix::WriteHostFile(prefix.Host(kIni),
                              FormatA("[Debug]\n"
                                      "DnsServers=127.0.0.1; 127.0.0.3;\n"
                                      "DnsPort=%d\n"
                                      "NetTestHost=nettest.test\n"
                                      "NetTestDnsServers=127.0.0.3;127.0.0.1\n"
                                      "DownloadSpares=127.0.0.40;127.0.0.41\n"
                                      "ConfigSpares=127.0.0.50\n"
                                      "SpareRegion1=192.0.2.201=127.0.0.60\n"
                                      "SpareRegion2=192.0.2.202=127.0.0.61;127.0.0.62;127.0.0.63\n"
                                      "SpareRegion3=\n",
                                      static_cast<int>(port)));
    const SettingsFile config = ReadSettingsFile(kIni, false);
    ASSERT_TRUE(config.problems.empty());
    ApplyNameResolutionSettings(config);

    const DnsServerSettings servers = GetDnsServerSettings();
    EXPECT_EQ(servers.publicResolvers, (std::vector<std::string>{"127.0.0.1", "127.0.0.3"}));
    EXPECT_EQ(servers.port, port);
    const CSpareAddress* record = CSpareAddress::Instance();
    EXPECT_EQ(record->NetTestHost(), u"nettest.test");
    EXPECT_EQ(record->TestHostDnsServers(), u"127.0.0.3;127.0.0.1");
    EXPECT_EQ(record->ConfigSpares(), u"127.0.0.50");
    // Before the look-up the record still holds the file's plain DownloadSpares; this makes the
    // later change attributable to the marker.
    EXPECT_EQ(record->DownloadSpares(), u"127.0.0.40;127.0.0.41");
    ASSERT_EQ(record->Values().regions.size(), 4u);  // the third is switched off
    EXPECT_EQ(record->Values().regions[2].marker, u"192.0.2.204");

    // The silent server first, then dnsmasq answers with the second marker.
    ASSERT_TRUE(StartSpareAddressLookup());
    // An expectation and not an assertion, so that the thread is still stopped below when the
    // region's spares never arrive.
    EXPECT_TRUE(
        PumpUntil([&] { return record->DownloadSpares() == u"127.0.0.61;127.0.0.62;127.0.0.63"; }, 5000));
    // One query shows that the silent server was really tried, and not asked again before the
    // look-up moved on.
    EXPECT_EQ(silent.Queries(), 1);
    // The thread belongs to a process-wide instance and would outlive this test, so it is stopped
    // while the local servers and the prefix still exist.
    CNetToolThread::Instance()->DestroyThread(100);
}

}  // namespace
