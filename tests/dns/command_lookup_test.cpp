// The HTTP command's fresh name look-up against real peers on loopback: the host
// "localhost" refuses connections at 127.0.0.1, dnsmasq answers the look-up with
// 127.0.0.2, where an HTTP server waits; the command must end there.

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>

#include "DnsTestPeers.h"
#include "commonlib/http/DNSThread.h"
#include "commonlib/util/Encoding.h"
#include "tests/http/HttpTestLoop.h"
#include "tests/support/LocalServers.h"

namespace {

TEST(CommandLookup, FreshLookUpLeadsToTheAnsweredAddress) {
    // Nothing listens on 127.0.0.1 at this port; the HTTP server takes it on 127.0.0.2.
    const int httpPort = FreeLoopbackPort();
    httplib::Server server;
    server.set_keep_alive_max_count(1);
    server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("from the looked-up address", "text/plain");
    });
    ASSERT_TRUE(server.bind_to_port("127.0.0.2", httpPort));
    std::thread serving([&] { server.listen_after_bind(); });

    const uint16_t dnsPort = FreeUdpPort({"127.0.0.1", "127.0.0.3"});
    Dnsmasq dnsmasq("127.0.0.1", dnsPort, {"--host-record=localhost,127.0.0.2"});
    ASSERT_TRUE(dnsmasq.Running()) << dnsmasq.Output();
    RawResponder silent("127.0.0.3", dnsPort, nullptr);
    // The first resolver stays silent, so the answer comes from the second.
    SetDnsServerSettings({{"127.0.0.3", "127.0.0.1"}, dnsPort});

    {
        HttpTestLoop loop;
        CommandOutcome outcome;
        RecordingCommand command;
        const std::string url = "http://localhost:" + std::to_string(httpPort) + "/hello";
        ASSERT_TRUE(command.Get(FromUtf8(url), &CommandOutcome::Callback, &outcome, false));
        ASSERT_TRUE(loop.RunUntil([&] { return outcome.calls > 0; }, 20000));
        EXPECT_EQ(outcome.type, 0);
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.body, "from the looked-up address");
        EXPECT_TRUE(command.m_dnsTried);
        EXPECT_EQ(silent.Queries(), 1);
        // The refused attempts at the name, then one at the looked-up address.
        ASSERT_GE(command.attempts.size(), 2u);
        EXPECT_TRUE(command.attempts.front().connectTo.empty());
        ASSERT_EQ(command.attempts.back().connectTo.size(), 1u);
        EXPECT_NE(command.attempts.back().connectTo[0].find("127.0.0.2"), std::string::npos);
    }
    server.stop();
    serving.join();
}

}  // namespace
