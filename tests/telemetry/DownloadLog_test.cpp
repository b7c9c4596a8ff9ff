// The download log against a collector on loopback: the two form parts, the
// signature the collector recomputes, the identity members, one upload in
// flight, and records added from another thread.

#include "commonlib/logger/DownloadLog.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <sstream>
#include <thread>

#include "commonlib/logger/DefaultKeys.h"
#include "commonlib/nettool/TaskReport.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/DeviceId.h"
#include "commonlib/util/Encoding.h"
#include "tests/http/HttpTestLoop.h"
#include "tests/telemetry/Collector.h"
#include "tests/telemetry/TelemetryTestSupport.h"

namespace {

constexpr int kWaitMs = 20000;
// Given to both the log and the collector, since the collector's signature check only succeeds
// when the two agree.
constexpr const char* kKey = "Sg9Lm2Xc4Vb7Nq1W";

// A parse failure is recorded with the text, but the test goes on with whatever root holds.
Json::Value ParseJson(const std::string& text) {
    Json::Value root;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr)) << text;
    return root;
}

// Builds the smallest record with one log line: indexing creates the array, the map inside it and
// the inner array on the way.
ProtoValue TaskRecord(const char16_t* line) {
    ProtoValue record(ProtoValue::Object);
    record[u"log"][0][u"下载日志"][0] = ProtoValue(line);
    return record;
}

// SetUp leaves Init to the tests, because one of them checks the log before it is initialised. The
// log is declared last and so destroyed first, while the collector and the loop still exist.
class DownloadLogTest : public testing::Test {
protected:
    void SetUp() override {
        SetMainThread();
        m_log.SetClockForTesting(&FixedTime);
        ASSERT_TRUE(m_log.SetSigningKey(kKey));
    }
    void Init(const std::string& path) {
        // The second argument comes back as the record's version and the third as its product_id.
        ASSERT_TRUE(m_log.Init(m_collector.Url(path), u"1.0.2|rira_viroravori|GameId:249",
                               u"rira_viroravori|id:249"));
    }
    // The collector stores a post before answering it, so the count alone could be reached while
    // the upload is still in flight. The count must match exactly: if more posts than expected
    // have come, the wait runs out and fails.
    bool WaitPosts(size_t count) {
        return m_loop.RunUntil([&] { return m_collector.Count() == count && !m_log.IsBusy(); }, kWaitMs);
    }

    HttpTestLoop m_loop;
    Collector m_collector{kKey};
    CDownloadLog m_log;
};

TEST_F(DownloadLogTest, TheUploadIsASignedTwoPartFormWithTheRecordAndTheIdentity) {
    Init("/log");
    m_log.AddLog(TaskRecord(u"任务完成"));
    ASSERT_TRUE(WaitPosts(1));
    const Collector::Post post = m_collector.Posts().at(0);
    EXPECT_EQ(post.partNames, (std::vector<std::string>{"sign", "data"}));
    // rfind with position 0 finds a match only at the start, which makes this a prefix test; the
    // boundary after it varies.
    EXPECT_EQ(post.contentType.rfind("multipart/form-data; boundary=", 0), 0u) << post.contentType;
    EXPECT_TRUE(post.signatureValid) << post.parts.at("sign");
    const std::string& data = post.parts.at("data");
    EXPECT_EQ(data.rfind("[\n   {\n", 0), 0u) << data;  // the indented writer's text, signed as sent

    const Json::Value records = ParseJson(data);
    ASSERT_TRUE(records.isArray());
    ASSERT_EQ(records.size(), 1u);
    const Json::Value& record = records[0];
    EXPECT_EQ(record["log"][0]["下载日志"][0].asString(), "任务完成");
    EXPECT_EQ(record["upload_platform"].asString(), "PC");
    EXPECT_EQ(record["product_id"].asString(), "rira_viroravori|id:249");
    EXPECT_EQ(record["version"].asString(), "1.0.2|rira_viroravori|GameId:249");
    EXPECT_EQ(record["login_ip"].asString(), GetLocalIPv4());
    EXPECT_EQ(record["mac"].asString(), ToUtf8(GetDeviceId()));
    const std::string os = record["os"].asString();
    EXPECT_EQ(os.rfind(ToUtf8(GetOSName()), 0), 0u) << os;
    EXPECT_TRUE(os.ends_with(" x64") || os.ends_with(" x32")) << os;
    EXPECT_TRUE(record["id"].isInt());
    EXPECT_EQ(record["id"].asInt(), 0);
    EXPECT_EQ(record["ftime"].asString(), kFixedTimeText);
    // The caller's log plus the eight identity members checked above, so a member added unnoticed
    // fails here.
    EXPECT_EQ(record.size(), 9u);
}

TEST_F(DownloadLogTest, IdentityMembersOverwriteTheRecordsOwn) {
    Init("/log");
    ProtoValue record = TaskRecord(u"x");
    // Both values differ from what the log writes, Mac against PC and 5 against 0, so the upload
    // shows which one won.
    record[u"upload_platform"] = ProtoValue(u"Mac");
    record[u"id"] = ProtoValue(5);
    m_log.AddLog(record);
    ASSERT_TRUE(WaitPosts(1));
    const Json::Value records = ParseJson(m_collector.Posts().at(0).parts.at("data"));
    EXPECT_EQ(records[0]["upload_platform"].asString(), "PC");
    EXPECT_EQ(records[0]["id"].asInt(), 0);
}

TEST_F(DownloadLogTest, NothingIsQueuedBeforeInitOrWithoutAnAddress) {
    // Dropped, not saved up: the record does not appear later when Init succeeds.
    m_log.AddLog(TaskRecord(u"early"));
    EXPECT_EQ(m_log.PendingCount(), 0u);
    EXPECT_FALSE(m_log.Send());
    // Init accepts an empty address, but records are still turned away afterwards.
    ASSERT_TRUE(m_log.Init(u"", u"p", u"n"));
    m_log.AddLog(TaskRecord(u"no address"));
    EXPECT_EQ(m_log.PendingCount(), 0u);
    m_log.AddLog(ProtoValue(u"not a map"));
    EXPECT_EQ(m_log.PendingCount(), 0u);
}

TEST_F(DownloadLogTest, ARecordAddedDuringAnUploadWaitsForTheNextAddLog) {
    Init("/hold-first");
    m_log.AddLog(TaskRecord(u"one"));
    // AddLog itself starts the upload, without a call to Send. The first record has then left the
    // queue, which is why the count after the second is 1 and not 2.
    ASSERT_TRUE(m_log.IsBusy());
    m_log.AddLog(TaskRecord(u"two"));
    EXPECT_EQ(m_log.PendingCount(), 1u);
    // The collector records the held post only after this, so the wait for one post could not
    // succeed earlier.
    m_collector.Release();
    ASSERT_TRUE(WaitPosts(1));
    EXPECT_EQ(m_log.PendingCount(), 1u);  // nothing sends it until the next record
    // This record starts the next upload, which takes the waiting one along in the same array, in
    // the order they were added.
    m_log.AddLog(TaskRecord(u"three"));
    ASSERT_TRUE(WaitPosts(2));
    const Collector::Post second = m_collector.Posts().at(1);
    EXPECT_TRUE(second.signatureValid);
    const Json::Value records = ParseJson(second.parts.at("data"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["log"][0]["下载日志"][0].asString(), "two");
    EXPECT_EQ(records[1]["log"][0]["下载日志"][0].asString(), "three");
}

TEST_F(DownloadLogTest, ACollectorThatDropsTheConnectionAfterTheBodyGetsTheRecordOnce) {
    Init("/drop-after-body");
    m_log.AddLog(TaskRecord(u"once"));
    ASSERT_TRUE(WaitPosts(1));
    // The condition is never true, so the loop runs for the full 1.5 seconds and the result is of
    // no interest.
    m_loop.RunUntil([] { return false; }, 1500);  // room for a retry that must not come
    ASSERT_EQ(m_collector.Count(), 1u);
    EXPECT_TRUE(m_collector.Posts()[0].signatureValid);
    // The broken connection does not put the record back into the queue either.
    EXPECT_EQ(m_log.PendingCount(), 0u);
}

TEST_F(DownloadLogTest, ARecordFromAnotherThreadIsUploadedFromTheUserInterfaceThread) {
    Init("/log");
    // The worker has ended before the loop runs, so the upload cannot depend on that thread; it
    // completes while WaitPosts runs the loop here.
    std::thread([&] { m_log.AddLog(TaskRecord(u"worker")); }).join();
    ASSERT_TRUE(WaitPosts(1));
    const Collector::Post post = m_collector.Posts().at(0);
    EXPECT_TRUE(post.signatureValid);
    EXPECT_EQ(ParseJson(post.parts.at("data"))[0]["log"][0]["下载日志"][0].asString(), "worker");
}

TEST_F(DownloadLogTest, AReportOfAFileThatWasAlreadyCompleteIsBuiltButNotUploaded) {
    Init("/log");
    CTaskLog completeRecord;
    completeRecord.lines = {u"already complete"};
    ProtoValue complete(ProtoValue::Object);
    complete[u"log"] = BuildTaskReportLog(completeRecord);
    CTaskLog downloadedRecord;
    downloadedRecord.lines = {u"downloaded"};
    ProtoValue downloaded(ProtoValue::Object);
    downloaded[u"log"] = BuildTaskReportLog(downloadedRecord);
    // The flag marks a file that was already complete. This report goes first, so if it were
    // queued after all, it would show up as an extra post or as a second record.
    EXPECT_FALSE(UploadTaskReport(complete, true, m_log));
    EXPECT_TRUE(UploadTaskReport(downloaded, false, m_log));
    ASSERT_TRUE(WaitPosts(1));
    const Json::Value records = ParseJson(m_collector.Posts().at(0).parts.at("data"));
    ASSERT_EQ(records.size(), 1u);
    // BuildTaskReportLog puts the lines into the second element of the log array, whereas
    // TaskRecord uses the first.
    EXPECT_EQ(records[0]["log"][1]["下载日志"][0].asString(), "downloaded");
}

TEST(DownloadLogSignature, IsTheMd5OfKeyThenDataAndChangesWithAnyWhiteSpace) {
    // The key goes first: "ab" and "c" make "abc", while the other order would make "cab".
    EXPECT_EQ(DownloadLogSignature("ab", "c"), "900150983cd24fb0d6963f7d28e17f72");  // MD5("abc")
    EXPECT_EQ(DownloadLogSignature(kKey, "[ ]"), IndependentMd5(std::string(kKey) + "[ ]"));
    // A single extra space or a final line break changes the digest, so the signature has to be
    // made from the very text that is sent.
    EXPECT_NE(DownloadLogSignature(kKey, "[ ]"), DownloadLogSignature(kKey, "[  ]"));
    EXPECT_NE(DownloadLogSignature(kKey, "[]\n"), DownloadLogSignature(kKey, "[]"));
}

}  // namespace
