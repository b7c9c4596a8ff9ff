// The statistics clients against a collector on loopback: the request as the
// collector sees it, one post in flight, failed posts, and a silent collector.

#include <gtest/gtest.h>

#include <regex>

#include "commonlib/logger/BigDataLog.h"
#include "commonlib/logger/DefaultKeys.h"
#include "commonlib/logger/StatRecord.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/DesEcb.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/Statistic.h"
#include "tests/http/HttpTestLoop.h"
#include "tests/telemetry/Collector.h"
#include "tests/telemetry/OpensslCli.h"
#include "tests/telemetry/TelemetryTestSupport.h"

namespace {

// Sends real posts from the statistics clients and compares what arrived with what was queued. A
// test queues a record, starts a post, runs the loop until the client is idle, and then looks at
// the collector's posts and the client's last result. The path in the address picks the
// collector's behaviour: answer, hold, fail, drop or stay silent. Records leave the queue when a
// post starts and do not come back if it fails.
constexpr int kWaitMs = 20000;  // a generous bound on a loaded machine; tests end on the event

class StatisticsPostTest : public testing::Test {
protected:
    void SetUp() override {
        SetMainThread();
        m_log.SetClockForTesting(&FixedTime);
    }
    // One install-finished record whose line is known exactly.
    bool AddFinished(const char16_t* state) {
        ProtoValue record(ProtoValue::Object);
        record[u"logname"] = ProtoValue(kDownInstallLogName);
        record[u"title"] = ProtoValue(u"2");
        record[u"count_dimension"] = ProtoValue(state);
        return m_log.AddRecord(record, DownInstallLayout);
    }
    // The counterpart of AddFinished and to be changed with it: eleven columns, with the time
    // first, the log name third, the title fourth and the state tenth.
    static std::string FinishedLine(const char* state) {
        return std::string(kFixedTimeText) + "\t\tc_downInstall_hollin_5.2\t2\t\t\t\t\t\t" + state + "\t";
    }
    // Also true at once when no post was started, so it means something only after a Send that
    // returned true.
    bool WaitIdle() {
        return m_loop.RunUntil([this] { return !m_log.IsBusy(); }, kWaitMs);
    }
    // The record lines of one post, deciphered by the openssl command line.
    static std::vector<std::string> OpensslLines(const Collector::Post& post) {
        std::vector<std::string> lines;
        // Matches upper-case hex in JSON without spaces. The expression is a named variable
        // because the iterator keeps a pointer to it.
        const std::regex body(R"re("body":"([0-9A-F]+)")re");
        for (std::sregex_iterator it(post.body.begin(), post.body.end(), body), end; it != end; ++it) {
            const auto bytes = FromHex((*it)[1].str());
            const auto line = bytes ? OpensslDesEcb(kDefaultStatisticsKey, *bytes, true) : std::nullopt;
            // A body that cannot be read still adds an entry, so the number of lines equals the
            // number of bodies matched and the comparison shows which one failed.
            lines.push_back(line.value_or("<undecodable>"));
        }
        return lines;
    }

    // Members are destroyed in reverse order, so the client goes first, while the collector and
    // the loop it posts through still exist.
    HttpTestLoop m_loop;
    Collector m_collector;
    CBigDataLog m_log;
};

TEST_F(StatisticsPostTest, TheCollectorGetsTheExactHeaderAndACompactBodyThatOpensslDeciphers) {
    m_log.SetUrl(m_collector.Url("/stats"));
    ASSERT_TRUE(AddFinished(u"installvk_state:1"));
    ASSERT_TRUE(m_log.Send());
    // Send only starts the post; the client counts as busy before the loop has run.
    EXPECT_TRUE(m_log.IsBusy());
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_collector.Count() == 1 && !m_log.IsBusy(); }, kWaitMs));
    const Collector::Post post = m_collector.Posts().at(0);
    EXPECT_EQ(post.contentType, "application/json;charset=utf-8");
    // regex_match has to cover the whole body, so this also proves that there is exactly one
    // record and one newline at the end.
    EXPECT_TRUE(std::regex_match(post.body, std::regex(R"(\[\{"body":"[0-9A-F]+","headers":\{\}\}\]\n)")))
        << post.body;
    EXPECT_EQ(OpensslLines(post), std::vector<std::string>{FinishedLine("installvk_state:1")});
    EXPECT_EQ(m_log.LastResult(), std::make_pair(0, 0));
    EXPECT_FALSE(m_log.HasPending());
}

TEST_F(StatisticsPostTest, ASecondSendWaitsForTheFirstAndItsRecordsGoWithTheNextSend) {
    m_log.SetUrl(m_collector.Url("/hold-first"));
    ASSERT_TRUE(AddFinished(u"first"));
    ASSERT_TRUE(m_log.Send());
    ASSERT_TRUE(AddFinished(u"second"));
    EXPECT_FALSE(m_log.Send());  // one post in flight: the record waits
    EXPECT_TRUE(m_log.HasPending());
    // The first post is held until this call, which is why the second Send is sure to find it in
    // flight. Without the release the wait below would run out.
    m_collector.Release();
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(AddFinished(u"third"));
    // The end of the first post does not send the waiting record by itself. This Send takes
    // "second" and "third" together, in the order they were added, so two posts are made and not
    // three.
    ASSERT_TRUE(m_log.Send());
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_collector.Count() == 2 && !m_log.IsBusy(); }, kWaitMs));
    const auto posts = m_collector.Posts();
    EXPECT_EQ(OpensslLines(posts[0]), std::vector<std::string>{FinishedLine("first")});
    EXPECT_EQ(OpensslLines(posts[1]),
              (std::vector<std::string>{FinishedLine("second"), FinishedLine("third")}));
    EXPECT_EQ(m_collector.MaxConcurrent(), 1);
}

TEST_F(StatisticsPostTest, AFailedPostLosesItsRecords) {
    m_log.SetUrl(m_collector.Url("/fail"));
    ASSERT_TRUE(AddFinished(u"lost"));
    ASSERT_TRUE(m_log.Send());
    ASSERT_TRUE(WaitIdle());
    // The first number tells the kind of failure: 4 for this refused post with its status 500, 5
    // for a broken connection and 3 for a time-out in the tests below.
    EXPECT_EQ(m_log.LastResult(), std::make_pair(4, 500));
    EXPECT_FALSE(m_log.HasPending());
    EXPECT_FALSE(m_log.Send());  // nothing is re-queued

    m_log.SetUrl(m_collector.Url("/stats"));
    ASSERT_TRUE(AddFinished(u"kept"));
    ASSERT_TRUE(m_log.Send());
    // The failed post was counted too, so the kept record is in the second post, index 1.
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_collector.Count() == 2 && !m_log.IsBusy(); }, kWaitMs));
    EXPECT_EQ(OpensslLines(m_collector.Posts()[1]), std::vector<std::string>{FinishedLine("kept")});
}

// The collector already has the record when the connection breaks, though the client sees a
// failure. Sending it again would count one installation twice.
TEST_F(StatisticsPostTest, ACollectorThatDropsTheConnectionAfterTheBodyGetsEachRecordOnce) {
    m_log.SetUrl(m_collector.Url("/drop-after-body"));
    ASSERT_TRUE(AddFinished(u"installvk_state:0"));
    ASSERT_TRUE(m_log.Send());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(m_log.LastResult().first, 5);       // a transport error, not retried
    m_loop.RunUntil([] { return false; }, 1500);  // room for a retry that must not come
    ASSERT_EQ(m_collector.Count(), 1u);
    EXPECT_EQ(OpensslLines(m_collector.Posts()[0]),
              std::vector<std::string>{FinishedLine("installvk_state:0")});
    EXPECT_FALSE(m_log.HasPending());  // lost, as a failed post's records are
}

TEST_F(StatisticsPostTest, ACollectorThatNeverAnswersEndsThePostByItsTimeOutAndTheNextSendProceeds) {
    // Far below kWaitMs, so the post's own limit of 1500 ms ends the wait and not the test's
    // 20000.
    m_log.SetPostTimeout(1500);
    m_log.SetUrl(m_collector.Url("/silent-first"));
    ASSERT_TRUE(AddFinished(u"unanswered"));
    ASSERT_TRUE(m_log.Send());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(m_log.LastResult(), std::make_pair(3, 3002));  // the command's time-out
    ASSERT_TRUE(AddFinished(u"answered"));
    ASSERT_TRUE(m_log.Send());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(m_log.LastResult(), std::make_pair(0, 0));
}

TEST_F(StatisticsPostTest, TheDownloadClientPostsTheLogListAsCompactJson) {
    CStatistic statistic;
    statistic.SetClockForTesting(&FixedTime);
    // The second address would fail, so a client that chose it could not pass.
    statistic.Init(m_collector.Url("/stats"), m_collector.Url("/fail"));
    ASSERT_TRUE(statistic.AddCdnEvent(ProtoValue()));
    // Must be read before the flush, which empties the queue. Tick 3 is used because only
    // multiples of three flush.
    const std::string expected = statistic.PendingText();
    ASSERT_TRUE(statistic.FlushOnEngineTick(3));
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_collector.Count() == 1 && !statistic.IsBusy(); }, kWaitMs));
    const Collector::Post post = m_collector.Posts().at(0);
    EXPECT_EQ(post.path, "/stats");
    EXPECT_EQ(post.contentType, "application/json;charset=utf-8");
    EXPECT_EQ(post.body, expected);
    EXPECT_EQ(post.body.rfind(R"({"logs":[{"datas":[")", 0), 0u) << post.body;
}

}  // namespace
