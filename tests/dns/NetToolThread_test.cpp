// The diagnostics thread: its queue, the restart of a finishing thread, stop and
// cancel, and the start-up marker look-up end to end against dnsmasq.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DnsTestPeers.h"
#include "LookupTestSupport.h"
#include "commonlib/nettool/NetToolThread.h"

namespace {

constexpr const char* kDnsmasq = "127.0.0.1";
constexpr const char* kSilent = "127.0.0.3";

class NetToolThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        StartMainThreadForTests();
        m_port = DnsmasqPort({kDnsmasq, kSilent});
        m_dnsmasq = std::make_unique<Dnsmasq>(kDnsmasq, m_port,
                                              std::vector<std::string>{
                                                  "--local=/test/",
                                                  "--host-record=one.test,192.0.2.10",
                                              });
        m_silent = std::make_unique<RawResponder>(kSilent, m_port, nullptr);
    }
    static void TearDownTestSuite() {
        CNetToolThread::Instance()->DestroyThread(100);
        m_silent.reset();
        m_dnsmasq.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(m_dnsmasq->Running()) << m_dnsmasq->Output();
        RecordedResults().clear();
        CNetToolThread::Instance()->SetBuiltInServers({kDnsmasq}, m_port);
    }
    static std::unique_ptr<CNSLookUpTask> Task(void* id, const std::string& domain,
                                               const std::string& servers,
                                               std::vector<std::string> builtIn = {}) {
        return std::make_unique<CNSLookUpTask>(&RecordLookupResult, id, domain, servers, std::move(builtIn),
                                               m_port);
    }

    static uint16_t m_port;
    static std::unique_ptr<Dnsmasq> m_dnsmasq;
    static std::unique_ptr<RawResponder> m_silent;
};
uint16_t NetToolThreadTest::m_port = 0;
std::unique_ptr<Dnsmasq> NetToolThreadTest::m_dnsmasq;
std::unique_ptr<RawResponder> NetToolThreadTest::m_silent;

TEST_F(NetToolThreadTest, TasksRunInOrderWithTheirServerLists) {
    const std::string silentThenDnsmasq = std::string(kSilent) + ";" + kDnsmasq;
    struct Case {
        const char* what;
        std::string servers;
        std::vector<std::string> builtIn;
        int32_t code;
        std::string addresses;
    };
    const std::vector<Case> cases = {
        {"silent server, then an answer", silentThenDnsmasq, {}, 0, "192.0.2.10"},
        {"built-in list when none is given", "", {kDnsmasq}, 0, "192.0.2.10"},
        {"named list wins over the built-in one", kSilent, {kDnsmasq}, -1, ""},
        {"not an address", "nameserver.test", {}, -1, ""},
        {"blanks around the separators",
         std::string(" ") + kSilent + " ; " + kDnsmasq + " ",
         {},
         0,
         "192.0.2.10"},
    };
    std::vector<int> ids(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(CNetToolThread::Instance()->AddTask(
            Task(&ids[i], "one.test", cases[i].servers, cases[i].builtIn)));
    }
    ASSERT_TRUE(PumpUntil([&] { return RecordedResults().size() == cases.size(); }, 10000));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const LookupResult& r = RecordedResults()[i];  // one after another, in queue order
        EXPECT_EQ(r.id, &ids[i]);
        EXPECT_EQ(r.code, cases[i].code);
        EXPECT_EQ(r.domain, "one.test");
        EXPECT_EQ(r.addresses, cases[i].addresses);
    }
}

TEST_F(NetToolThreadTest, RefusedLookUpsStartNoThread) {
    CNetToolThread* thread = CNetToolThread::Instance();
    ASSERT_TRUE(PumpUntil([&] { return !thread->IsRunning(); }, 5000));
    int context = 0;
    EXPECT_FALSE(thread->AddNSLookUpTask(&context, "ab", kDnsmasq));
    EXPECT_FALSE(thread->AddNSLookUpTask(nullptr, "one.test", kDnsmasq));
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_EQ(thread->QueuedCount(), 0u);
}

// A diagnostics thread that lingers after deciding to end, and says when it got there.
class LingeringThread : public CNetToolThread {
public:
    // Its own hook must not be called while it is being destroyed.
    ~LingeringThread() override { DestroyThread(INFINITE); }
    std::atomic<int> drained{0};

protected:
    void OnQueueDrained() override {
        ++drained;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

TEST_F(NetToolThreadTest, TaskAddedWhileTheThreadFinishesStillRuns) {
    auto thread = std::make_unique<LingeringThread>();
    thread->SetBuiltInServers({kDnsmasq}, m_port);
    // Each task fails at once. The next one is added once the thread has decided
    // to end but before it has, so it must be run by a thread started anew.
    constexpr int kRounds = 40;
    std::vector<int> ids(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(thread->AddTask(Task(&ids[i], "one.test", "not-an-address")));
        ASSERT_TRUE(PumpUntil(
            [&] {
                return RecordedResults().size() == static_cast<size_t>(i + 1) && thread->drained == i + 1;
            },
            5000))
            << "task " << i << " never ran";
    }
    // Many adds from two other threads at once, racing with the thread's own ends.
    std::vector<int> more(2 * kRounds);
    auto adder = [&](int first) {
        for (int i = first; i < first + kRounds; ++i) {
            thread->AddTask(Task(&more[i], "one.test", "not-an-address"));
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
        }
    };
    std::thread a(adder, 0);
    std::thread b(adder, kRounds);
    a.join();
    b.join();
    ASSERT_TRUE(
        PumpUntil([&] { return RecordedResults().size() == static_cast<size_t>(3 * kRounds); }, 10000));
}

TEST_F(NetToolThreadTest, StopCancelsTheRunningTaskAndKeepsTheQueue) {
    CNetToolThread* thread = CNetToolThread::Instance();
    int running = 0;
    int queued = 0;
    int later = 0;
    const int queriesBefore = m_silent->Queries();
    ASSERT_TRUE(thread->AddTask(Task(&running, "one.test", kSilent)));
    thread->Enqueue(Task(&queued, "one.test", kDnsmasq));
    // The first task waits for its silent server once the server has its query.
    ASSERT_TRUE(PumpUntil([&] { return m_silent->Queries() > queriesBefore; }, 5000));
    {
        RunLogCapture log;
        // Shorter than the silent server's wait: only a cut-short wait ends within it.
        thread->DestroyThread(1000);
        EXPECT_FALSE(thread->IsRunning());
        EXPECT_TRUE(log.Lines(kThreadEndTimedOut).empty()) << log.Lines(kThreadEndTimedOut)[0];
    }
    EXPECT_EQ(thread->QueuedCount(), 1u);

    // A later task restarts the thread, which runs what was left and then the new one.
    // The stopped run ended before the restart, so anything it posted comes first.
    ASSERT_TRUE(thread->AddTask(Task(&later, "one.test", kDnsmasq)));
    ASSERT_TRUE(PumpUntil([&] { return RecordedResults().size() == 2; }, 5000));
    ASSERT_EQ(RecordedResults().size(), 2u);
    EXPECT_EQ(RecordedResults()[0].id, &queued);
    EXPECT_EQ(RecordedResults()[1].id, &later);
    EXPECT_TRUE(ResultsFor(&running).empty());
}

}  // namespace
