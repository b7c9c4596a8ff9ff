// The look-up thread of commands and download tasks, against dnsmasq and raw
// responders on loopback addresses; results arrive through the main-thread tasks.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DnsTestPeers.h"
#include "LookupTestSupport.h"
#include "commonlib/http/DNSThread.h"

namespace {

// Runs CDNSThread look-ups against one dnsmasq and three raw responders that share a port number
// on different loopback addresses, so the resolver list alone decides who is asked. StartLookup
// takes a caller's id, the result comes back as a main-thread task, and PumpUntil keeps those
// tasks running until a condition holds; ResultsFor then picks the results by id. The servers live
// as long as the suite and their query counts keep growing, so tests compare against a count taken
// beforehand, while the recorded results are cleared before each test.
constexpr const char* kDnsmasq = "127.0.0.1";
constexpr const char* kAnswering = "127.0.0.2";
constexpr const char* kSilent1 = "127.0.0.3";
constexpr const char* kSilent2 = "127.0.0.4";

// dnsmasq rotates the records of a cached name; the client keeps answer order, checked elsewhere.
std::string Sorted(const std::string& list) {
    std::vector<std::string> pieces;
    std::stringstream in(list);
    for (std::string piece; std::getline(in, piece, ';');) {
        pieces.push_back(piece);
    }
    std::sort(pieces.begin(), pieces.end());
    std::string joined;
    for (const std::string& piece : pieces) {
        joined += (joined.empty() ? "" : ";") + piece;
    }
    return joined;
}

class DnsThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        StartMainThreadForTests();
        // The settings hold one port for all resolvers, so a single number has to be usable at all
        // four addresses.
        m_port = DnsmasqPort({kDnsmasq, kAnswering, kSilent1, kSilent2});
        m_dnsmasq = std::make_unique<Dnsmasq>(kDnsmasq, m_port, TestZoneRecords());
        m_answering = std::make_unique<RawResponder>(kAnswering, m_port, [](const Bytes& q) {
            DnsMessage a;
            a.Pointer(12).ARecordAfterName(198, 51, 100, 7);
            return std::vector<Bytes>{AnswerFor(q, 1, a.Get())};
        });
        // Without a handler the responder counts queries but sends nothing, which makes it a
        // resolver that never answers.
        m_silent1 = std::make_unique<RawResponder>(kSilent1, m_port, nullptr);
        m_silent2 = std::make_unique<RawResponder>(kSilent2, m_port, nullptr);
    }
    static void TearDownTestSuite() {
        m_silent2.reset();
        m_silent1.reset();
        m_answering.reset();
        m_dnsmasq.reset();
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a dnsmasq that did not
        // start is reported once with its own output.
        ASSERT_TRUE(m_dnsmasq->Running()) << m_dnsmasq->Output();
        RecordedResults().clear();
    }
    static void UseResolvers(std::vector<std::string> resolvers) {
        // Replaces the settings for the whole process, so call it before StartLookup. Tests change
        // the list while earlier look-ups still run and rely on each keeping the one it started
        // with.
        SetDnsServerSettings({std::move(resolvers), m_port});
    }

    static uint16_t m_port;
    static std::unique_ptr<Dnsmasq> m_dnsmasq;
    static std::unique_ptr<RawResponder> m_answering;
    static std::unique_ptr<RawResponder> m_silent1;
    static std::unique_ptr<RawResponder> m_silent2;
};
uint16_t DnsThreadTest::m_port = 0;
std::unique_ptr<Dnsmasq> DnsThreadTest::m_dnsmasq;
std::unique_ptr<RawResponder> DnsThreadTest::m_answering;
std::unique_ptr<RawResponder> DnsThreadTest::m_silent1;
std::unique_ptr<RawResponder> DnsThreadTest::m_silent2;

TEST_F(DnsThreadTest, ResolversAreAskedInOrderUntilOneAnswers) {
    struct Case {
        const char* what;
        std::vector<std::string> resolvers;
        std::string domain;
        int32_t code;
        std::string addresses;
    };
    const std::vector<Case> cases = {
        {"A record", {kDnsmasq}, "one.test", 0, "192.0.2.10"},
        {"CNAME and two A records", {kDnsmasq}, "alias.test", 0, "192.0.2.21;192.0.2.22"},
        {"name error, then the next resolver", {kDnsmasq, kAnswering}, "missing.test", 0, "198.51.100.7"},
        {"silent, then the next resolver", {kSilent1, kDnsmasq}, "one.test", 0, "192.0.2.10"},
        {"every resolver silent", {kSilent1, kSilent2}, "one.test", -1, ""},
        {"no resolvers", {}, "one.test", -1, ""},
    };
    // All look-ups run at once, each on its own thread; the ids tell the results apart.
    const int answeringBefore = m_answering->Queries();
    // Held by pointer because each thread object's address is also its request id; objects stored
    // in the vector itself would move when it grows.
    std::vector<std::unique_ptr<CDNSThread>> threads;
    for (const Case& c : cases) {
        threads.push_back(std::make_unique<CDNSThread>());
        UseResolvers(c.resolvers);
        ASSERT_TRUE(StartLookup(&RecordLookupResult, threads.back().get(), threads.back().get(), c.domain))
            << c.what;
    }
    // Waits for the total only. The size check in the loop below then makes sure that each look-up
    // reported exactly once, so a duplicate cannot hide a missing result.
    ASSERT_TRUE(PumpUntil([&] { return RecordedResults().size() >= cases.size(); }, 10000));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        std::vector<LookupResult> results = ResultsFor(threads[i].get());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].code, cases[i].code);
        EXPECT_EQ(results[0].domain, cases[i].domain);
        EXPECT_EQ(Sorted(results[0].addresses), cases[i].addresses);
    }
    // The name error was not taken as an answer: the next resolver was asked once.
    EXPECT_EQ(m_answering->Queries() - answeringBefore, 1);
}

TEST_F(DnsThreadTest, StartLookupRefusesWithoutStartingAThread) {
    UseResolvers({kDnsmasq});
    CDNSThread thread;
    int id = 0;
    struct Case {
        const char* what;
        DnsResultCallback callback;
        void* id;
        std::string domain;
    };
    const Case cases[] = {
        {"two-byte domain", &RecordLookupResult, &id, "ab"},
        {"empty domain", &RecordLookupResult, &id, ""},
        {"no request id", &RecordLookupResult, nullptr, "one.test"},
        {"no callback", nullptr, &id, "one.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(StartLookup(c.callback, &thread, c.id, c.domain));
        // All cases share one thread object. Not running and still without a thread id after each
        // case shows that the refusal came before any thread was created.
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_EQ(thread.GetThreadId(), 0u);
    }
    EXPECT_FALSE(StartLookup(&RecordLookupResult, nullptr, &id, "one.test"));
    // The shortest accepted domain is three bytes.
    EXPECT_TRUE(StartLookup(&RecordLookupResult, &thread, &id, "a.b"));
    // Only the arrival of a result is checked, not its code: the point is that the name was
    // accepted, not that it resolves.
    EXPECT_TRUE(PumpUntil([&] { return ResultsFor(&id).size() == 1; }, 5000));
}

TEST_F(DnsThreadTest, StoppingALookupCutsItsWaitShortAndPostsNothing) {
    UseResolvers({kSilent1, kSilent2});
    int stoppedId = 0;
    int deletedId = 0;
    // Earlier tests have asked this responder too. Both look-ups name it first, so an increase of
    // two means that both are now waiting.
    const int queriesBefore = m_silent1->Queries();
    CDNSThread stopped;
    ASSERT_TRUE(StartLookup(&RecordLookupResult, &stopped, &stoppedId, "one.test"));
    auto deleted = std::make_unique<CDNSThread>();
    ASSERT_TRUE(StartLookup(&RecordLookupResult, deleted.get(), &deletedId, "one.test"));
    // Both wait for their first resolver once it has their queries.
    ASSERT_TRUE(PumpUntil([&] { return m_silent1->Queries() - queriesBefore >= 2; }, 5000));

    {
        // Capturing starts before the stop, so a line about a thread that did not end in time
        // would be caught.
        RunLogCapture log;
        // Well short of the two silent resolvers' waits: only a cut-short wait ends within it.
        stopped.DestroyThread(1000);
        EXPECT_FALSE(stopped.IsRunning());
        // The message operand is evaluated only if the check fails, so [0] is never applied to an
        // empty list.
        EXPECT_TRUE(log.Lines(kThreadEndTimedOut).empty()) << log.Lines(kThreadEndTimedOut)[0];
    }
    deleted.reset();  // returns only once its look-up has ended
    // Both have ended, so whatever they posted is queued already.
    PumpUntil([] { return false; }, 100);
    // Looks at all results rather than at one id, which covers the stopped and the deleted look-up
    // together.
    EXPECT_TRUE(RecordedResults().empty());
}

TEST_F(DnsThreadTest, NewLookupEndsThePreviousOneOnTheSameThread) {
    CDNSThread thread;
    int first = 0;
    int second = 0;
    UseResolvers({kSilent1});
    const int queriesBefore = m_silent1->Queries();
    ASSERT_TRUE(StartLookup(&RecordLookupResult, &thread, &first, "one.test"));
    // Makes sure the first look-up is really waiting at the silent resolver; otherwise the second
    // might replace one that had not sent anything yet.
    ASSERT_TRUE(PumpUntil([&] { return m_silent1->Queries() > queriesBefore; }, 5000));
    UseResolvers({kDnsmasq});
    ASSERT_TRUE(StartLookup(&RecordLookupResult, &thread, &second, "alias.test"));
    ASSERT_TRUE(PumpUntil([&] { return ResultsFor(&second).size() == 1; }, 5000));
    PumpUntil([] { return false; }, 1700);  // past the first look-up's time-out
    // Both look-ups used the same thread object, so only the different ids can show which one a
    // result belongs to.
    EXPECT_TRUE(ResultsFor(&first).empty());
    EXPECT_EQ(Sorted(ResultsFor(&second)[0].addresses), "192.0.2.21;192.0.2.22");
}

}  // namespace
