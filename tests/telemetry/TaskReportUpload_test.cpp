// A finished download's report on its way out: a download from nginx on
// loopback ends, the queue's record hook completes the task's record, and the
// download log posts it, signed, to a collector on loopback. A destination that
// was already complete builds its report and posts nothing.

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/logger/DownloadLog.h"
#include "commonlib/nettool/TaskReport.h"
#include "commonlib/thread/EngineClock.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/MD5.h"
#include "tests/download/DownloadTestLoop.h"
#include "tests/support/LocalServers.h"
#include "tests/support/TestPrefix.h"
#include "tests/telemetry/Collector.h"

namespace {

constexpr int kWaitMs = 60000;
constexpr const char* kKey = "Qw3Er5Ty7Ui9Op1A";
// The engine's clock stands still while a download runs; the test moves it once
// right after the start, so every task runs exactly this long.
constexpr uint64_t kRunMs = 2500;

uint64_t g_now = 1000;
uint64_t TestClock() {
    return g_now;
}

// The record the hook completed last, kept past its task's end.
CRefPtr<CTaskLog> g_lastRecord;
void CompleteAndKeep(CTaskLog& record) {
    CompleteTaskRecord(record);
    g_lastRecord = &record;
}

std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

std::u16string Md5Of(const std::string& bytes) {
    std::u16string hex;
    MD5(bytes.data(), bytes.size()).HexDigestW(hex);
    return hex;
}

Json::Value ParseJson(const std::string& text) {
    Json::Value root;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr)) << text;
    return root;
}

std::vector<std::string> Texts(const Json::Value& array) {
    std::vector<std::string> texts;
    for (const Json::Value& text : array) {
        texts.push_back(text.asString());
    }
    return texts;
}

class TaskReportUpload : public testing::Test {
protected:
    static void Done(void* context, int32_t, int32_t, int32_t) { ++*static_cast<int*>(context); }

    void SetUp() override {
        ASSERT_TRUE(nginx.Running());
        ASSERT_TRUE(StartCommandHttp());
        g_now = 1000;
        SetEngineClockForTesting(&TestClock);
        queue->SetRecordCompleteHook(&CompleteAndKeep);
        CDownloadLog* log = CDownloadLog::Instance();
        ASSERT_TRUE(log->SetSigningKey(kKey));
        ASSERT_TRUE(
            log->Init(collector.Url("/log"), u"1.0.2|rira_viroravori|GameId:249", u"rira_viroravori|id:249"));
    }
    void TearDown() override {
        CDownloadLog::Instance()->Shutdown();
        queue->SetRecordCompleteHook(nullptr);
        SetEngineClockForTesting(nullptr);
        g_lastRecord = nullptr;
        StopCommandHttp();
    }

    // Starts the download of `content` (served as /file.bin), moves the clock on and runs it to its end.
    bool Download(const std::string& content) {
        nginx.Put("file.bin", content);
        DownloadRequest request;
        request.url = FromUtf8(nginx.BaseUrl() + "/file.bin");
        request.fullPath = destination;
        request.key = Md5Of(content);
        request.size = content.size();
        request.statistics = R"({"game_id":249})";
        request.completion = &Done;
        request.completionContext = &ends;
        const int before = ends;
        if (!queue->StartDownload(request)) {
            return false;
        }
        g_now += kRunMs;
        return loop.RunUntil([&] { return ends > before; }, kWaitMs);
    }
    bool WaitPosts(size_t count) {
        return loop.RunUntil(
            [&] { return collector.Count() >= count && !CDownloadLog::Instance()->IsBusy(); }, kWaitMs);
    }

    TestPrefix prefix;
    DownloadTestLoop loop;
    NginxServer nginx;
    Collector collector{kKey};
    CDownloadTaskQueue* queue = CDownloadTaskQueue::Instance();
    const std::u16string destination = u"C:\\report.bin";
    int ends = 0;
};

TEST_F(TaskReportUpload, AFinishedDownloadPostsItsSignedReportWithTheSummaryAndTheLog) {
    const std::string content = RandomBytes(3 * 1310720 + 17, 7);
    ASSERT_TRUE(Download(content));
    ASSERT_TRUE(WaitPosts(1));
    EXPECT_EQ(collector.Count(), 1u);
    EXPECT_EQ(queue->RecordCount(), 0u);

    const Collector::Post post = collector.Posts().at(0);
    EXPECT_EQ(post.partNames, (std::vector<std::string>{"sign", "data"}));
    EXPECT_TRUE(post.signatureValid) << post.parts.at("sign");
    const Json::Value records = ParseJson(post.parts.at("data"));
    ASSERT_EQ(records.size(), 1u);
    const Json::Value& report = records[0];
    const auto size = static_cast<int64_t>(content.size());
    EXPECT_EQ(report["file_name"].asString(), "report.bin");
    EXPECT_EQ(report["game_id"].asInt64(), 249);  // the caller's statistics fields stay
    EXPECT_EQ(report["size"].asInt64(), size);
    EXPECT_EQ(report["download_size"].asInt64(), size);
    EXPECT_EQ(report["time_comsuming"].asInt64(), 2);
    EXPECT_EQ(report["avg_speed"].asInt64(), size * 1000 / static_cast<int64_t>(kRunMs));
    EXPECT_EQ(report["status"].asInt64(), 1);

    const Json::Value& log = report["log"];
    ASSERT_EQ(log.size(), 3u);
    const std::string speed = ToUtf8(FormatSize(static_cast<uint64_t>(size) * 1000 / kRunMs, true));
    EXPECT_EQ(Texts(log[0]["下载源速度分析"]),
              (std::vector<std::string>{"源:127.0.0.1,下载速度" + speed + "/秒，耗时2秒"}));
    const std::vector<std::string> lines = Texts(log[1]["下载日志"]);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines.front().find("开始下载:" + nginx.BaseUrl() + "/file.bin"), std::string::npos);
    EXPECT_NE(lines.back().find("下载完成 code:0"), std::string::npos);
    EXPECT_TRUE(log[2]["网络分析"].empty());
}

TEST_F(TaskReportUpload, AnAlreadyCompleteDestinationBuildsItsReportAndPostsNothing) {
    const std::string content = RandomBytes(1310720, 8);
    TestPrefix::WriteHostFile(prefix.Host(destination), content);
    ASSERT_TRUE(Download(content));
    ASSERT_NE(g_lastRecord, nullptr);
    EXPECT_TRUE(g_lastRecord->fileWasComplete);
    // It ended inside its start, before the clock moved: no time, no bytes, yet one second.
    const ProtoValue& root = g_lastRecord->root;
    EXPECT_EQ(root.get(u"status"), ProtoValue(int64_t{1}));
    EXPECT_EQ(root.get(u"time_comsuming"), ProtoValue(int64_t{1}));
    EXPECT_EQ(root.get(u"avg_speed"), ProtoValue(int64_t{0}));
    EXPECT_EQ(root.get(u"download_size"), ProtoValue(int64_t{0}));
    EXPECT_EQ(root.get(u"log").size(), 3u);
    EXPECT_EQ(CDownloadLog::Instance()->PendingCount(), 0u);
    EXPECT_FALSE(CDownloadLog::Instance()->IsBusy());
    EXPECT_EQ(nginx.AccessLog().find("/file.bin"), std::string::npos);

    // A second download's post shows what the first one queued: only its own record.
    const std::string other = RandomBytes(1310720 + 5, 9);
    ASSERT_TRUE(DeleteFileRetry(destination, 0));
    ASSERT_TRUE(Download(other));
    ASSERT_TRUE(WaitPosts(1));
    const Json::Value records = ParseJson(collector.Posts().at(0).parts.at("data"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["size"].asInt64(), static_cast<int64_t>(other.size()));
}

}  // namespace
