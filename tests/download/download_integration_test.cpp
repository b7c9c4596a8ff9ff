// The engine against real servers on loopback: nginx for whole downloads and
// resumes, a raw server for answers nginx never gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "commonlib/download/DAEventDispatcher.h"
#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/download/EngineClock.h"
#include "commonlib/download/TaskMetaFile.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/peer/DownloadFileIO.h"
#include "commonlib/peer/DownloadPeer.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/MD5.h"
#include "tests/download/DownloadTestLoop.h"
#include "tests/download/HostMd5.h"
#include "tests/download/RawHttpServer.h"
#include "tests/download/TestContent.h"
#include "tests/support/LocalServers.h"
#include "tests/support/TestPrefix.h"

namespace {

// What the queue reports for one task. The callbacks are static and find their object through the
// context pointer, so it must outlive the task. The -1 values keep "not reported yet" apart from
// the 0 of a success.
struct Outcome {
    int calls = 0;
    int32_t type = -1;
    int32_t code = -1;
    uint64_t completed = 0;
    static void Done(void* context, int32_t, int32_t type, int32_t code) {
        auto* outcome = static_cast<Outcome*>(context);
        ++outcome->calls;
        outcome->type = type;
        outcome->code = code;
    }
    static void Progress(void* context, int32_t, uint64_t, uint64_t completed, uint32_t) {
        static_cast<Outcome*>(context)->completed = completed;
    }
};

// What one source reported, and the retries the bus carried.
struct PeerEnd : DAEventListener {
    int calls = 0;
    int32_t et = -1;
    int32_t ec = -1;
    std::vector<int64_t> retryTimes;
    // The done callback carries no context pointer, so it reaches its object through this static.
    // Only the PeerEnd created last receives results, and it must outlive the sources that report
    // to it; the tests declare it before their peers for that reason.
    static PeerEnd* current;
    static void Callback(uint64_t, int32_t et, int32_t ec, const std::u16string&) {
        ++current->calls;
        current->et = et;
        current->ec = ec;
    }
    void OnEvent(int32_t type, int32_t, int32_t, const ProtoValue& payload) override {
        // The listener hears other events on the bus as well, so everything but retries is
        // skipped.
        if (type == kEventRetry) {
            retryTimes.push_back(payload.get(u"times").integer());
        }
    }
    PeerEnd() {
        current = this;
        DAEventDispatcher::Instance()->AddListener(this);
    }
    // The dispatcher is a shared instance that outlives the test, so it must not keep a pointer to
    // this object.
    ~PeerEnd() override { DAEventDispatcher::Instance()->RemoveListener(this); }
};
PeerEnd* PeerEnd::current = nullptr;

class DownloadIntegration : public ::testing::Test {
protected:
    // Key and size are taken from the content, so the request describes exactly what the server
    // should deliver. Both callbacks report into the fixture's outcome.
    DownloadRequest Request(const std::string& url, const std::string& content) {
        DownloadRequest request;
        request.url = FromUtf8(url);
        request.fullPath = destination;
        request.key = Md5Of(content);
        request.size = content.size();
        request.completion = &Outcome::Done;
        request.completionContext = &outcome;
        request.progress = &Outcome::Progress;
        request.progressContext = &outcome;
        return request;
    }
    // Runs the loop until the completion callback has been called, or returns false on timeout. It
    // returns at once if outcome.calls is already above 0.
    bool RunToEnd(int timeoutMs) {
        return loop.RunUntil([this] { return outcome.calls > 0; }, timeoutMs);
    }
    std::string Host(const std::u16string& path) { return prefix.Host(path); }

    // Members are destroyed in reverse order, so the prefix is still there while the loop is torn
    // down.
    TestPrefix prefix;
    DownloadTestLoop loop;
    Outcome outcome;
    CDownloadTaskQueue* queue = CDownloadTaskQueue::Instance();
    const std::u16string destination = u"C:\\package.bin";
    // The working file that is filled during a download; its meta file is named after it by
    // MetaFilePath.
    const std::u16string data = u"C:\\package.bin.xqdt";
};

TEST_F(DownloadIntegration, AHundredMebibyteFileArrivesByteIdentical) {
    NginxServer nginx;
    const std::string content = RandomBytes(100 << 20, 1);
    nginx.Put("big.bin", content);
    ASSERT_TRUE(queue->StartDownload(Request(nginx.BaseUrl() + "/big.bin", content)));
    ASSERT_TRUE(RunToEnd(120000));
    EXPECT_EQ(outcome.type, 0);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(FromUtf8(HostMd5Sum(Host(destination))), Md5Of(content));
    EXPECT_EQ(HostMd5Sum(Host(destination)), HostMd5Sum(nginx.DocRoot() + "/big.bin"));
    // After a success both working files must be gone, leaving only the destination.
    EXPECT_LT(GetFileSize(data), 0);
    EXPECT_LT(GetFileSize(MetaFilePath(data)), 0);
}

TEST_F(DownloadIntegration, ASizeOneByteOverWholeBlocksFetchesItsLastByteToo) {
    NginxServer nginx;
    // RandomBytes fills whole 4-byte words only. Asking for three bytes more and cutting them off
    // makes the last byte a random one; a plain zero there could not be told from a byte that was
    // never fetched.
    const std::string content = RandomBytes(2 * 1310720 + 4, 2).substr(0, 2 * 1310720 + 1);
    nginx.Put("odd.bin", content);
    ASSERT_TRUE(queue->StartDownload(Request(nginx.BaseUrl() + "/odd.bin", content)));
    ASSERT_TRUE(RunToEnd(30000));
    EXPECT_EQ(outcome.type, 0);
    EXPECT_EQ(TestPrefix::ReadHostFile(Host(destination)), content);
    EXPECT_NE(nginx.AccessLog().find("206 1 "), std::string::npos);  // the one-byte range was asked for
}

TEST_F(DownloadIntegration, AResumedDownloadFetchesOnlyTheMissingRanges) {
    NginxServer nginx;
    const std::string content = RandomBytes(20 << 20, 3);
    nginx.Put("half.bin", content);
    ASSERT_TRUE(queue->StartDownload(Request(nginx.BaseUrl() + "/half.bin", content)));
    CDownloadTask* task = queue->FindByPath(destination);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(loop.RunUntil([&] { return task->CompletedBytes() >= content.size() / 2; }, 60000));
    queue->CancelDownload(destination);
    // A cancel must not call the completion callback. The second half relies on this too, because
    // RunToEnd would otherwise return before the resumed download had done anything.
    ASSERT_EQ(outcome.calls, 0);

    CTaskMetaFile meta;
    ASSERT_TRUE(meta.LoadFile(MetaFilePath(data)));
    AcceptedProgress saved = AcceptProgressRecord(meta, content.size(), Md5Of(content), content.size());
    ASSERT_TRUE(saved.progress);
    // The gaps are inclusive ranges, so counting up to the last offset gives the number of bytes
    // still to fetch.
    uint64_t missing = saved.progress->gaps.CountUpTo(content.size() - 1);
    ASSERT_GT(missing, 0u);
    // The run was stopped with at least half completed. The saved record may lag behind that by at
    // most one block of 1310720 bytes: 10485760 + 1310720 = 11796480.
    ASSERT_LE(missing, content.size() / 2 + 1310720);

    loop.RunUntil([] { return false; }, 300);  // let the stopped transfers reach nginx's log
    // The number of answers so far serves as the start index for Sum below, which leaves the first
    // run out of the count.
    size_t firstRunAnswers = ServedBodies(nginx.AccessLog()).size();
    ASSERT_TRUE(queue->StartDownload(Request(nginx.BaseUrl() + "/half.bin", content)));
    ASSERT_TRUE(RunToEnd(60000));
    EXPECT_EQ(outcome.type, 0);
    EXPECT_EQ(TestPrefix::ReadHostFile(Host(destination)), content);
    loop.RunUntil([] { return false; }, 100);
    // Equality checks both directions: a smaller sum would mean a range was left out, a larger one
    // that saved bytes were fetched again.
    EXPECT_EQ(Sum(ServedBodies(nginx.AccessLog()), firstRunAnswers), missing);
}

TEST_F(DownloadIntegration, ANotFoundFileFailsItsSourceAtOnceAndTheTaskEndsWith809) {
    NginxServer nginx;
    PeerEnd end;
    // The first half drives a single source without the queue, so the test creates the data file
    // itself.
    CHttpDownloadPeer peer(data, u"k", FromUtf8(nginx.BaseUrl() + "/missing.bin"), false);
    peer.SetDoneCallback(&PeerEnd::Callback);
    ASSERT_TRUE(CreateEmptyFile(data, 100, false));
    ASSERT_TRUE(peer.Start(DownloadBlock{0, 99, 0}));
    ASSERT_TRUE(loop.RunUntil([&] { return end.calls > 0; }, 10000));
    EXPECT_EQ(end.et, 4);
    EXPECT_EQ(end.ec, 404);
    EXPECT_TRUE(end.retryTimes.empty());
    // Ends the lone source before the queue starts a download that uses the same data file.
    peer.StopSource();

    // It must be static, because a lambda without captures can read only variables of static
    // storage. From here on, engine time moves only when the test changes it.
    static uint64_t now = 5'000'000;
    SetEngineClockForTesting([] { return now; });
    const std::string content(100, 'x');
    ASSERT_TRUE(queue->StartDownload(Request(nginx.BaseUrl() + "/missing.bin", content)));
    CDownloadTask* task = queue->FindByPath(destination);
    ASSERT_TRUE(loop.RunUntil([&] { return task->PeerCount() == 0; }, 10000));
    // The first OnTimer sees a task without sources at the current time; the second sees it one
    // millisecond past the limit and ends it. The task pointer must not be used after that, as the
    // queue is empty.
    queue->OnTimer();
    now += kNoSourceLimitMs + 1;
    queue->OnTimer();
    // Returns to the real clock before the results are checked, so that later tests do not run on
    // frozen time.
    SetEngineClockForTesting(nullptr);
    EXPECT_EQ(outcome.type, 3);
    EXPECT_EQ(outcome.code, 809);
    EXPECT_EQ(queue->TaskCount(), 0u);
}

TEST_F(DownloadIntegration, APinnedSourceRestartsOnceAtARelativeLocationAndARedirectLoopEnds) {
    // With absolute_redirect off, nginx sends the targets that begin with a slash as they are,
    // without scheme and host. The source has to resolve them itself: ../files/new.bin seen from
    // /old becomes /files/new.bin.
    NginxServer nginx(NginxServer::Options{false,
                                           "absolute_redirect off;\n"
                                           "    location = /old { return 302 ../files/new.bin; }\n"
                                           "    location = /loop1 { return 302 /loop2; }\n"
                                           "    location = /loop2 { return 302 /loop1; }"});
    nginx.Put("files/new.bin", std::string(100, 'N'));
    ASSERT_TRUE(CreateEmptyFile(data, 100, false));
    PeerEnd end;
    const std::u16string old = FromUtf8(nginx.BaseUrl() + "/old");
    CHttpDownloadPeer peer(data, u"k", old, true);
    peer.SetIP(u"127.0.0.1", static_cast<uint16_t>(nginx.Port()));
    peer.SetDoneCallback(&PeerEnd::Callback);
    ASSERT_TRUE(peer.Start(DownloadBlock{0, 99, 0}));
    ASSERT_TRUE(loop.RunUntil([&] { return end.calls > 0; }, 10000));
    EXPECT_EQ(end.et, 0);
    EXPECT_EQ(TestPrefix::ReadHostFile(Host(data)), std::string(100, 'N'));
    EXPECT_EQ(peer.GetUrl(), old);  // pinned again with its first URL
    EXPECT_EQ(peer.GetName(), u"127.0.0.1");
    peer.StopSource();

    // Uses the same server, so its log already holds two answers from the first peer, one for /old
    // and one for the file.
    CHttpDownloadPeer looping(data, u"k", FromUtf8(nginx.BaseUrl() + "/loop1"), true);
    looping.SetIP(u"127.0.0.1", static_cast<uint16_t>(nginx.Port()));
    looping.SetDoneCallback(&PeerEnd::Callback);
    // Without this reset the wait below would end at once on the result of the first peer.
    end.calls = 0;
    ASSERT_TRUE(looping.Start(DownloadBlock{0, 99, 0}));
    ASSERT_TRUE(loop.RunUntil([&] { return end.calls > 0; }, 20000));
    EXPECT_EQ(end.et, 5);  // too many redirects, after one restart and one retry
    // Bounded: each transfer follows at most six (libcurl's limit) before its restart or
    // end, and there are three transfers: the first, the restart and its one retry.
    EXPECT_LE(ServedBodies(nginx.AccessLog()).size(), 2u + 3u * 7u);
    looping.StopSource();
}

// One faulty answer and the error it must lead to. The function gets the first and last offset
// that were asked for, both inclusive, and returns the complete raw answer.
struct FaultCase {
    const char* name;
    std::function<std::string(uint64_t, uint64_t)> answer;
    int32_t et;
    int32_t ec;
};

// Adds the parameter through WithParamInterface because DownloadIntegration already derives from
// Test; TestWithParam would bring in a second Test base.
class DownloadFaults : public DownloadIntegration, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DownloadFaults, FailTheBlockAndLeaveTheRestOfTheFileAlone) {
    const FaultCase& c = GetParam();
    RawHttpServer server(c.answer);
    PeerEnd end;
    // The file is filled with 'A', a letter no faulty answer uses, so a byte written outside the
    // block shows up.
    TestPrefix::WriteHostFile(Host(data), std::string(100, 'A'));
    CHttpDownloadPeer peer(data, u"k", FromUtf8(server.Url("/f")), false);
    peer.SetDoneCallback(&PeerEnd::Callback);
    // A block in the middle of the file, so there are bytes to damage on both sides: 0 to 9 before
    // it and 20 to 99 after it.
    ASSERT_TRUE(peer.Start(DownloadBlock{10, 19, 0}));
    ASSERT_TRUE(loop.RunUntil([&] { return end.calls > 0; }, 10000));
    EXPECT_EQ(end.et, c.et);
    EXPECT_EQ(end.ec, c.ec);
    std::string file = TestPrefix::ReadHostFile(Host(data));
    ASSERT_EQ(file.size(), 100u);
    EXPECT_EQ(file.substr(0, 10), std::string(10, 'A'));
    EXPECT_EQ(file.substr(20), std::string(80, 'A'));
    // Type 4 in this table is the full answer to a range request. Here the block itself must be
    // untouched too; for the other faults its ten bytes are not compared, since part of the answer
    // may already be in them.
    if (c.et == 4) {
        EXPECT_EQ(file, std::string(100, 'A'));  // no byte of a full answer lands anywhere
    }
    peer.StopSource();
}

std::string Whole(char fill) {
    return std::string(100, fill);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DownloadFaults,
    ::testing::Values(
        FaultCase{"FullAnswerToARange",
                  [](uint64_t, uint64_t) { return RawAnswer(200, "Content-Length: 100\r\n", Whole('F')); }, 4,
                  2008},
        FaultCase{"WrongContentLength",
                  [](uint64_t s, uint64_t e) {
                      // For offsets 10 to 19, e - s is 9, one byte short of the ten asked for.
                      // Header and body agree, so the transfer itself ends without an error.
                      return RawAnswer(206, "Content-Length: " + std::to_string(e - s) + "\r\n",
                                       std::string(e - s, 'W'));
                  },
                  3, 2009},
        FaultCase{"MoreBytesThanAskedWithTheirLength",
                  [](uint64_t s, uint64_t e) {
                      // Sends 60 bytes where ten were asked for. Written out in full they would
                      // run on to offset 69, which the check of the bytes after the block would
                      // catch.
                      return RawAnswer(206, "Content-Length: " + std::to_string(e - s + 51) + "\r\n",
                                       std::string(e - s + 51, 'M'));
                  },
                  3, 2009},
        FaultCase{"MoreBytesThanAskedWithoutALength",
                  [](uint64_t s, uint64_t e) { return RawAnswer(206, "", std::string(e - s + 51, 'M')); }, 3,
                  2009},
        // Bodies that end early without a transport error: the block is not done.
        FaultCase{"AnEmptyBodyWithALengthOfZero",
                  [](uint64_t, uint64_t) { return RawAnswer(206, "Content-Length: 0\r\n", ""); }, 3, 2009},
        // The right length from another offset: its bytes belong elsewhere.
        FaultCase{"AnotherRangeOfTheSameLength",
                  [](uint64_t s, uint64_t e) {
                      // Answers the request for 10 to 19 with 11 to 20. The length is the right
                      // ten bytes, so only Content-Range gives the shift away.
                      return RawAnswer(206,
                                       "Content-Length: " + std::to_string(e - s + 1) +
                                           "\r\nContent-Range: bytes " + std::to_string(s + 1) + "-" +
                                           std::to_string(e + 1) + "/100\r\n",
                                       std::string(e - s + 1, 'R'));
                  },
                  3, 2009},
        FaultCase{"ARangeThatCannotBeRead",
                  [](uint64_t s, uint64_t e) {
                      // The length fits here as well, but "bytes=-19" is not the form of a
                      // Content-Range value, so the offset of the body cannot be known.
                      return RawAnswer(206,
                                       "Content-Length: " + std::to_string(e - s + 1) +
                                           "\r\nContent-Range: bytes=-" + std::to_string(e) + "\r\n",
                                       std::string(e - s + 1, 'R'));
                  },
                  3, 2009},
        FaultCase{"FewerBytesThanAskedWithoutALength",
                  [](uint64_t s, uint64_t e) { return RawAnswer(206, "", std::string(e - s, 'S')); }, 3,
                  2009}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DownloadIntegration, ATransportErrorIsRetriedOnceAfterHalfASecondOfEngineTime) {
    // Static for the captureless lambda below. As engine time stands still, the retry cannot come
    // due until the test moves it.
    static uint64_t now = 9'000'000;
    SetEngineClockForTesting([] { return now; });
    RawHttpServer server([](uint64_t, uint64_t) { return std::string(); });  // closes at once
    PeerEnd end;
    ASSERT_TRUE(CreateEmptyFile(data, 100, false));
    CHttpDownloadPeer peer(data, u"k", FromUtf8(server.Url("/f")), false);
    peer.SetDoneCallback(&PeerEnd::Callback);
    ASSERT_TRUE(peer.Start(DownloadBlock{0, 0, 0}));
    ASSERT_TRUE(loop.RunUntil([&] { return !end.retryTimes.empty(); }, 10000));
    EXPECT_EQ(end.retryTimes, (std::vector<int64_t>{1}));
    EXPECT_EQ(server.LastRange(), "bytes=0-0");  // a single byte is still a range
    EXPECT_EQ(peer.State(), PeerState::RetryWait);
    // One millisecond before the delay is over the step must leave the source waiting; the next
    // one makes it due. Together the two steps pin the exact limit.
    now += CHttpDownloadPeer::kRetryDelayMs - 1;
    DownloadHttpMgr()->RetryWaitStep();
    EXPECT_EQ(peer.State(), PeerState::RetryWait);
    now += 1;
    DownloadHttpMgr()->RetryWaitStep();
    // The retry meets the same closed connection, and this time the source gives up and reports.
    ASSERT_TRUE(loop.RunUntil([&] { return end.calls > 0; }, 10000));
    SetEngineClockForTesting(nullptr);
    EXPECT_EQ(end.et, 5);
    // The first attempt and its one retry. The second failure is not announced as a retry, so the
    // list still holds a single entry.
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(end.retryTimes.size(), 1u);
    peer.StopSource();
}

}  // namespace
