// The HTTP command's fresh name look-up against real peers on loopback: the host
// "localhost" refuses connections at 127.0.0.1, dnsmasq answers the look-up with
// 127.0.0.2, where nginx waits; the command must end there.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DnsTestPeers.h"
#include "LookupTestSupport.h"
#include "commonlib/http/DNSThread.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/util/Encoding.h"
#include "tests/http/HttpTestLoop.h"
#include "tests/support/LocalServers.h"
#include "tests/support/TestEngineClock.h"

namespace {

TEST(CommandLookup, FreshLookUpLeadsToTheAnsweredAddress) {
    // Nothing listens on 127.0.0.1 at this port; nginx takes it on 127.0.0.2.
    NginxServer server(NginxServer::Options{false, "", "127.0.0.2", FreeLoopbackPort()});
    ASSERT_TRUE(server.Running());
    server.Put("hello", "from the looked-up address");
    const int httpPort = server.Port();

    const uint16_t dnsPort = DnsmasqPort({"127.0.0.1", "127.0.0.3"});
    Dnsmasq dnsmasq("127.0.0.1", dnsPort, {"--host-record=localhost,127.0.0.2"});
    ASSERT_TRUE(dnsmasq.Running()) << dnsmasq.Output();
    RawResponder silent("127.0.0.3", dnsPort, nullptr);
    // The first resolver stays silent, so the answer comes from the second.
    SetDnsServerSettings({{"127.0.0.3", "127.0.0.1"}, dnsPort});

    {
        TestEngineClock clock(TestEngineClock::Mode::Running);
        HttpTestLoop loop;
        CommandOutcome outcome;
        RecordingCommand command;
        const std::string url = "http://localhost:" + std::to_string(httpPort) + "/hello";
        ASSERT_TRUE(command.Get(FromUtf8(url), &CommandOutcome::Callback, &outcome, false));
        // While the silent resolver holds the look-up, no time limit runs.
        ASSERT_TRUE(loop.RunUntil([&] { return silent.Queries() >= 1; }, 20000));
        EXPECT_FALSE(command.IsTimeLimitRunning());
        EXPECT_EQ(command.RequestState(), HttpState::Resolving);
        clock.Advance(1000000);
        CommandHttpMgr()->TimeoutCheck();
        ASSERT_TRUE(loop.RunUntil([&] { return outcome.calls > 0; }, 20000));
        EXPECT_EQ(outcome.type, 0);
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.body, "from the looked-up address");
        EXPECT_TRUE(command.HasLookedUp());
        EXPECT_EQ(silent.Queries(), 1);
        // The refused attempts at the name, then one at the looked-up address.
        ASSERT_GE(command.attempts.size(), 2u);
        EXPECT_TRUE(command.attempts.front().connectTo.empty());
        ASSERT_EQ(command.attempts.back().connectTo.size(), 1u);
        EXPECT_NE(command.attempts.back().connectTo[0].find("127.0.0.2"), std::string::npos);

        // Used again, the command goes where its new URL says, not to the looked-up address.
        NginxServer named;
        named.Put("hello", "from the named address");
        outcome = {};
        const std::string again = named.BaseUrl() + "/hello";
        ASSERT_TRUE(command.Get(FromUtf8(again), &CommandOutcome::Callback, &outcome, false));
        EXPECT_TRUE(loop.RunUntil([&] { return outcome.calls > 0; }, 20000));
        EXPECT_EQ(outcome.body, "from the named address");
        EXPECT_TRUE(command.attempts.back().connectTo.empty());
    }
}

// Nothing listens at the port on any loopback address, and the one resolver never
// answers: the look-up waits, and the test hands the command its result.
class SilentLookup : public ::testing::Test {
protected:
    void SetUp() override { SetDnsServerSettings({{"127.0.0.3"}, m_dnsPort}); }
    bool WaitForLookUp() {
        return m_loop.RunUntil([&] { return m_silent.Queries() >= 1; }, 20000);
    }
    static void* IdOf(const CHttpCommand& command) {
        return reinterpret_cast<void*>(static_cast<uintptr_t>(command.RequestId()));
    }

    const int m_port = FreeLoopbackPort();
    const std::string m_url = "http://localhost:" + std::to_string(m_port) + "/x";
    const uint16_t m_dnsPort = FreeUdpPort({"127.0.0.3"});
    RawResponder m_silent{"127.0.0.3", m_dnsPort, nullptr};
    HttpTestLoop m_loop;
    CommandOutcome m_outcome;
};

TEST_F(SilentLookup, AddressesAreTriedTwiceEachWhatIsNoAddressSkippedAndStrayResultsDropped) {
    RecordingCommand command;
    ASSERT_TRUE(command.Get(FromUtf8(m_url), &CommandOutcome::Callback, &m_outcome, false));
    ASSERT_TRUE(WaitForLookUp());
    const size_t attemptsAtName = command.attempts.size();
    {
        RunLogCapture log;
        // Results are matched by the manager's id, never by the command's address.
        CHttpCommand::OnLookupResult(0, &command, "localhost", "127.0.0.1");
        EXPECT_EQ(log.Lines("DNS回调失效").size(), 1u);
    }
    CHttpCommand::OnLookupResult(0, IdOf(command), "localhost", "a.b.c.d;127.1;127.0.0.21;127.0.0.22");
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_outcome.calls > 0; }, 20000));
    EXPECT_EQ(m_outcome.type, kErrorTypeCurl);
    EXPECT_EQ(m_outcome.code, CURLE_COULDNT_CONNECT);
    std::vector<std::string> forced;
    for (size_t i = attemptsAtName; i < command.attempts.size(); ++i) {
        ASSERT_EQ(command.attempts[i].connectTo.size(), 1u);
        forced.push_back(command.attempts[i].connectTo[0]);
    }
    // Pinned for the URL's own host and port only.
    const std::string own = "localhost:" + std::to_string(m_port) + ":";
    const std::string a = own + "127.0.0.21:" + std::to_string(m_port);
    const std::string b = own + "127.0.0.22:" + std::to_string(m_port);
    EXPECT_EQ(forced, (std::vector<std::string>{a, a, b, b}));

    // The command no longer waits: a late result for it changes nothing.
    RunLogCapture log;
    CHttpCommand::OnLookupResult(0, IdOf(command), "localhost", "127.0.0.23");
    EXPECT_EQ(log.Lines("DNS回调失效").size(), 1u);
    m_loop.RunUntil([] { return false; }, 100);
    EXPECT_EQ(m_outcome.calls, 1);
}

TEST_F(SilentLookup, DeletingACommandWhileItsLookUpRunsPostsNothing) {
    auto command = std::make_unique<CHttpCommand>();
    ASSERT_TRUE(command->Get(FromUtf8(m_url), &CommandOutcome::Callback, &m_outcome, false));
    ASSERT_TRUE(WaitForLookUp());
    EXPECT_EQ(CommandHttpMgr()->Total(), 1);
    command.reset();
    EXPECT_EQ(CommandHttpMgr()->Total(), 0);
    EXPECT_EQ(CommandHttpMgr()->Running(), 0);
    // Its look-up thread ended with it, so anything posted is queued already.
    m_loop.RunUntil([] { return false; }, 100);
    EXPECT_EQ(m_outcome.calls, 0);
}

}  // namespace
