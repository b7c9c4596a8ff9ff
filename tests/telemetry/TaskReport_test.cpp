// The finished download's report: speed lines, network analysis and the
// "log" array.

#include "commonlib/nettool/TaskReport.h"

#include <gtest/gtest.h>

#include "commonlib/util/CommonUtils.h"

namespace {

// Checks the functions that turn a task's collected figures into report text. Each takes a
// TaskReportInput and returns its lines or the log array, with no state kept between calls.
TEST(TaskReport, SpeedLinesCoverSourcesWithBothCountsAndSurviveAZeroTime) {
    TaskReportInput input;
    input.sourceBytes = {{u"cdn-a", 10485760}, {u"10.0.0.2", 4096}, {u"bytes-only", 99}};
    input.sourceTimes = {{u"cdn-a", 2500}, {u"10.0.0.2", 0}, {u"time-only", 1000}};
    // Times are in milliseconds: 10485760 bytes in 2500 ms give 4194304 a second, and the 2.5
    // seconds are shown as 2. A time of zero gives speed 0, not a division by zero. Lines come out
    // in order of source name.
    const std::vector<std::u16string> expected = {
        u"源:10.0.0.2,下载速度" + FormatSize(0, true) + u"/秒，耗时0秒",
        u"源:cdn-a,下载速度" + FormatSize(4194304, true) + u"/秒，耗时2秒",
    };
    EXPECT_EQ(SourceSpeedLines(input), expected);
}

TEST(TaskReport, AnEntryForANumericAddressHasNoNameLookUpLine) {
    TaskReportInput input;
    input.netRecords = {{1700000000, u"cdn.example", u"p1", u"t1", u"n1"},
                        {1700000060, u"10.0.0.2", u"p2", u"t2", u"n2"}};
    // The second record does hold "n2", but its host is already a number, so that text is left
    // out.
    const std::vector<std::u16string> expected = {
        u"[" + FormatTime(1700000000) + u"]对cdn.example网络分析：",
        u"Ping:p1",
        u"TraceRoute:t1",
        u"Nslookup:n1",
        u"[" + FormatTime(1700000060) + u"]对10.0.0.2网络分析：",
        u"Ping:p2",
        u"TraceRoute:t2",
    };
    EXPECT_EQ(NetAnalysisLines(input), expected);
}

TEST(TaskReport, TheLogArrayHasItsThreeSectionsInOrder) {
    TaskReportInput input;
    input.lines = {u"开始下载", u"完成"};
    const ProtoValue log = BuildTaskReportLog(input);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0].has(u"下载源速度分析"));
    // An empty section is still present, so the sections keep their places in the array.
    EXPECT_EQ(log[0].get(u"下载源速度分析").size(), 0u);
    EXPECT_EQ(log[1].get(u"下载日志")[1], ProtoValue(u"完成"));
    EXPECT_TRUE(log[2].has(u"网络分析"));
}

}  // namespace
