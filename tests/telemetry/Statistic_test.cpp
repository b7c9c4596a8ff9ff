// The download statistics client without a network: its two formats, the
// download-source report, and the engine tick that flushes it.

#include "commonlib/util/Statistic.h"

#include <gtest/gtest.h>

#include "commonlib/logger/DefaultKeys.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/DeviceId.h"
#include "commonlib/util/Encoding.h"
#include "tests/telemetry/TelemetryTestSupport.h"

namespace {

// Checks what CStatistic queues and when it lets go of it. Init takes two addresses and with them
// the format: an empty first one selects the second address and enciphered record lines, otherwise
// the first is used with a plain JSON log list. AddCdnEvent adds the client's own fields and
// queues the record, PendingText shows the queued batch, and FlushOnEngineTick hands it over. The
// fixture makes the test's thread the main thread and fixes the clock before a record is added.
class StatisticTest : public testing::Test {
protected:
    void SetUp() override {
        SetMainThread();
        m_statistic.SetClockForTesting(&FixedTime);
    }
    // Leaves out client_type on purpose: its appearance in the expected column shows that
    // AddCdnEvent added it.
    static ProtoValue SourceReport() {
        ProtoValue record(ProtoValue::Object);
        ProtoValue& column = record[u"stats_col"];
        column[u"download_type"] = ProtoValue(3);
        column[u"download_channel"] = ProtoValue(u"cdn.example");
        column[u"visit_num"] = ProtoValue(4);
        column[u"download_volume"] = ProtoValue(int64_t{1048576});
        return record;
    }
    CStatistic m_statistic;
};

TEST_F(StatisticTest, TheClassicSourceReportCarriesTheCommonAttributes) {
    m_statistic.Init(u"", u"http://127.0.0.1:9/default");
    EXPECT_EQ(m_statistic.Url(), u"http://127.0.0.1:9/default");
    EXPECT_EQ(m_statistic.DeviceAttributes().get(u"os"), ProtoValue(GetOSName()));
    EXPECT_EQ(m_statistic.DeviceAttributes().get(u"mac"), ProtoValue(GetDeviceId()));
    // Reaches the record by its column name and shows up as the fifth column, "1.2.3", below.
    m_statistic.AddCommonBigDataAttribute(u"info_version", u"1.2.3");
    ASSERT_TRUE(m_statistic.AddCdnEvent(SourceReport()));
    const std::vector<std::string> expected = {
        kFixedTimeText,
        "",
        "d_event_hollin_5.2",
        "1",
        "1.2.3",
        "0",
        "3",
        ToUtf8(GetDeviceId()),
        "5",
        "2",
        "CDN",
        "1",
        "",
        "client_type:1,download_channel:cdn.example,download_type:3,download_volume:1048576,visit_num:4"};
    const auto lines = DecodeBodies(m_statistic.PendingText(), kDefaultStatisticsKey);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Columns(lines[0]), expected);
}

TEST_F(StatisticTest, TheLogListFormatKeepsAnEmptyStringForEveryMissingField) {
    m_statistic.Init(u"http://127.0.0.1:9/new", u"http://127.0.0.1:9/default");
    EXPECT_EQ(m_statistic.Url(), u"http://127.0.0.1:9/new");
    // A null record is accepted, so each value in the expected text comes from the client itself.
    ASSERT_TRUE(m_statistic.AddCdnEvent(ProtoValue()));
    // No "info_version" attribute: its column stays, empty, so later columns keep their places.
    const std::string expected =
        std::string(R"({"logs":[{"datas":[")") + kFixedTimeText +
        R"(","","d_event_hollin_5.2","1","","0","3",")" + ToUtf8(GetDeviceId()) +
        R"(","5","2","CDN","1","","client_type:1"],"log_name":"d_event_hollin_5.2"}]})" + "\n";
    EXPECT_EQ(m_statistic.PendingText(), expected);
}

TEST_F(StatisticTest, TheCallersEventTypeSurvivesButNotItsUid) {
    m_statistic.Init(u"", u"http://127.0.0.1:9/default");
    ProtoValue record(ProtoValue::Object);
    record[u"event_type"] = ProtoValue(2);
    record[u"uid"] = ProtoValue(77);
    record[u"stats_col"] = ProtoValue(u"not a map");  // becomes a map for the client type
    ASSERT_TRUE(m_statistic.AddCdnEvent(record));
    // Indexes count from zero: 3 is the event type, 5 the uid and 13 the stats column. The default
    // event type, 1, gives way to the caller's 2, while the uid 77 is replaced by 0.
    const auto columns = Columns(DecodeBodies(m_statistic.PendingText(), kDefaultStatisticsKey).at(0));
    EXPECT_EQ(columns[3], "2");
    EXPECT_EQ(columns[5], "0");
    EXPECT_EQ(columns[13], "client_type:1");
}

TEST_F(StatisticTest, TheEngineTickFlushesOnEveryThirdTickOnly) {
    m_statistic.Init(u"", u"http://127.0.0.1:9/default");
    // No command service runs here: a flush hands the batch over and it is dropped.
    for (uint64_t tick = 1; tick <= 7; ++tick) {
        // One new record before each tick makes HasPending tell whether this very tick flushed.
        // Ticks 3 and 6 empty the queue; after 1, 2, 4, 5 and 7 something is left.
        ASSERT_TRUE(m_statistic.AddEventRecord(ProtoValue()));
        m_statistic.FlushOnEngineTick(tick);
        EXPECT_EQ(m_statistic.HasPending(), tick % 3 != 0) << "tick " << tick;
    }
}

}  // namespace
