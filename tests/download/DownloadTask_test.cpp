#include "commonlib/download/DownloadTask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/download/EngineClock.h"
#include "commonlib/peer/DownloadFileIO.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/MD5.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "tests/support/TestPrefix.h"

namespace {

// A source that takes blocks and ends them when the test says so.
class FakePeer : public CDownloadPeer {
public:
    explicit FakePeer(CDownloadTask& task) : CDownloadPeer(task.DataFile(), task.Key()) {}
    bool Start(const DownloadBlock& block) override {
        started.push_back(block);
        SetBlock(block);
        Enter(PeerState::Requesting);
        return true;
    }
    void StopSource() override {
        ClearBlock();
        Enter(PeerState::Idle);
    }
    bool IsP2P() override { return false; }
    std::u16string GetName() override { return u"fake"; }
    // Bytes of the current block written so far.
    void Receive(uint64_t count) { AddReceived(count); }
    // The request ends; the task hears of it as the queue would tell it.
    void End(CDownloadTask& task, int32_t et, int32_t ec) {
        Enter(PeerState::Reporting);
        TakeReport();
        task.OnRangeCompleted(et, ec, this);
    }
    std::vector<DownloadBlock> started;
};

std::vector<FakePeer*> g_fakes;
std::unique_ptr<CDownloadPeer> MakeFake(CDownloadTask& task) {
    auto peer = std::make_unique<FakePeer>(task);
    g_fakes.push_back(peer.get());
    return peer;
}

uint64_t g_now = 1'000'000;
uint64_t TestNow() {
    return g_now;
}

struct Outcome {
    int calls = 0;
    int32_t type = -1;
    int32_t code = -1;
    static void Callback(void* context, int32_t, int32_t type, int32_t code) {
        auto* outcome = static_cast<Outcome*>(context);
        ++outcome->calls;
        outcome->type = type;
        outcome->code = code;
    }
};

class DownloadTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_fakes.clear();
        CDownloadTask::SetSourceFactoryForTesting(&MakeFake);
        SetEngineClockForTesting(&TestNow);
    }
    void TearDown() override {
        CDownloadTask::SetSourceFactoryForTesting(nullptr);
        SetEngineClockForTesting(nullptr);
    }
    DownloadRequest Request(uint64_t size, std::u16string key = u"key-1") {
        DownloadRequest request;
        request.url = u"http://127.0.0.1:1/file.bin";
        request.fullPath = destination;
        request.key = std::move(key);
        request.size = size;
        request.completion = &Outcome::Callback;
        request.completionContext = &outcome;
        return request;
    }
    CDownloadTask* Start(uint64_t size, std::u16string key = u"key-1") {
        EXPECT_TRUE(queue.StartDownload(Request(size, std::move(key))));
        return queue.FindByPath(destination);
    }
    std::string Host(const std::u16string& path) { return prefix.Host(path); }
    ProtoValue SavedMeta() {
        CTaskMetaFile meta;
        EXPECT_TRUE(meta.LoadFile(MetaFilePath(data)));
        return meta;
    }

    TestPrefix prefix;
    CDownloadTaskQueue queue;
    Outcome outcome;
    const std::u16string destination = u"C:\\setup.exe";
    const std::u16string data = u"C:\\setup.exe.xqdt";
};

std::vector<ByteRange> Ranges(const RangeList& list) {
    return list.Ranges();
}

TEST_F(DownloadTaskTest, ThreeMillionBytesAreHandedOutInBlocksOfTheHttpLimit) {
    CDownloadTask* task = Start(3'000'000);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(g_fakes.size(), 1u);
    task->AddSource(MakeFake(*task));
    task->AddSource(MakeFake(*task));
    task->AddSource(MakeFake(*task));
    EXPECT_TRUE(task->DownloadNextEmptyBlock());
    EXPECT_TRUE(task->DownloadNextEmptyBlock());
    EXPECT_FALSE(task->DownloadNextEmptyBlock());  // nothing left to hand out
    ASSERT_EQ(g_fakes[0]->started.size(), 1u);
    EXPECT_EQ(g_fakes[0]->started[0].start, 0u);
    EXPECT_EQ(g_fakes[0]->started[0].end, 1310719u);
    EXPECT_EQ(g_fakes[1]->started.at(0).start, 1310720u);
    EXPECT_EQ(g_fakes[1]->started.at(0).end, 2621439u);
    EXPECT_EQ(g_fakes[2]->started.at(0).start, 2621440u);
    EXPECT_EQ(g_fakes[2]->started.at(0).end, 2999999u);
    EXPECT_TRUE(g_fakes[3]->started.empty());
}

TEST_F(DownloadTaskTest, AFreshStartMakesAFullSizeDataFileAndSavesNothingYet) {
    TestPrefix::WriteHostFile(Host(data), "stale bytes of another download");
    CDownloadTask* task = Start(100);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(TestPrefix::ReadHostFile(Host(data)), std::string(100, '\0'));
    EXPECT_EQ(Ranges(task->Gaps()), (std::vector<ByteRange>{{0, 99}}));
    EXPECT_LT(GetFileSize(MetaFilePath(data)), 0);
}

TEST_F(DownloadTaskTest, AStopSavesTheGapsLessWhatBlocksInFlightWroteAndAResumeStartsThere) {
    CDownloadTask* task = Start(3'000'000);
    task->AddSource(MakeFake(*task));
    task->DownloadNextEmptyBlock();
    g_fakes[0]->End(*task, 0, 0);  // [0, 1310719] done; fake 0 takes [2621440, ...]
    g_fakes[1]->Receive(20);       // in flight on [1310720, 2621439]
    EXPECT_EQ(task->CompletedBytes(), 1310720u + 20u);
    queue.CancelDownload(destination);
    EXPECT_EQ(queue.TaskCount(), 0u);
    EXPECT_EQ(outcome.calls, 0);  // a cancel calls nobody
    EXPECT_EQ(GetFileSize(data), 3'000'000);

    ProtoValue meta = SavedMeta();
    AcceptedProgress accepted = AcceptProgressRecord(meta, 3'000'000, u"key-1", 3'000'000);
    ASSERT_TRUE(accepted.progress);
    EXPECT_EQ(Ranges(accepted.progress->gaps), (std::vector<ByteRange>{{1310740, 2999999}}));

    g_fakes.clear();
    CDownloadTask* resumed = Start(3'000'000);
    ASSERT_NE(resumed, nullptr);
    EXPECT_EQ(Ranges(resumed->Gaps()), (std::vector<ByteRange>{{1310740, 2999999}}));
    ASSERT_EQ(g_fakes.size(), 1u);
    EXPECT_EQ(g_fakes[0]->started.at(0).start, 1310740u);
}

TEST_F(DownloadTaskTest, AFailedBlockStaysMissingAndACompletedOneIsDoneWhateverWasCounted) {
    CDownloadTask* task = Start(3'000'000);
    task->AddSource(MakeFake(*task));
    task->DownloadNextEmptyBlock();
    g_fakes[0]->Receive(10);
    g_fakes[0]->End(*task, 3, 2009);  // the source goes; its block is missing again
    EXPECT_EQ(task->PeerCount(), 1u);
    EXPECT_EQ(task->CompletedBytes(), 0u);
    EXPECT_EQ(task->Log().lines.back().substr(task->Log().lines.back().find(u"] [") + 3),
              u"源失败] 源：fake失败,et:3,ec:2009");
    g_fakes[1]->End(*task, 0, 0);  // nothing counted, still done
    EXPECT_EQ(Ranges(task->Gaps()), (std::vector<ByteRange>{{0, 1310719}, {2621440, 2999999}}));
    EXPECT_EQ(g_fakes[1]->started.back().start, 0u);  // the failed start is handed out again
}

TEST_F(DownloadTaskTest, FinishedBlocksAreSavedAtMostOnceASecondAndTheTickCatchesUp) {
    auto savedGaps = [&] {
        AcceptedProgress saved = AcceptProgressRecord(SavedMeta(), 3'000'000, u"key-1", 3'000'000);
        return saved.progress ? Ranges(saved.progress->gaps) : std::vector<ByteRange>{};
    };
    CDownloadTask* task = Start(3'000'000);
    g_fakes[0]->End(*task, 0, 0);
    EXPECT_EQ(savedGaps(), (std::vector<ByteRange>{{1310720, 2999999}}));
    g_now += 10;
    g_fakes[0]->End(*task, 0, 0);
    EXPECT_EQ(savedGaps(), (std::vector<ByteRange>{{1310720, 2999999}}));  // not yet
    g_now += kMetaSaveIntervalMs;
    queue.OnTimer();
    EXPECT_EQ(savedGaps(), (std::vector<ByteRange>{{2621440, 2999999}}));
    queue.CancelDownload(destination);
}

TEST_F(DownloadTaskTest, ACompleteDownloadIsMovedOntoTheDestination) {
    CDownloadTask* task = Start(10);
    g_fakes[0]->End(*task, 0, 0);
    EXPECT_EQ(queue.TaskCount(), 0u);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.type, 0);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(GetFileSize(destination), 10);
    EXPECT_LT(GetFileSize(data), 0);
    EXPECT_LT(GetFileSize(MetaFilePath(data)), 0);
}

TEST_F(DownloadTaskTest, AFailedFinalMoveKeepsBothFilesAndTheNextStartFinishesTheMove) {
    // A folder in the destination's place: every attempt of the move fails for real.
    platform::CreateDirectory(destination);
    TestPrefix::WriteHostFile(Host(destination + u"\\inside"), "x");
    CDownloadTask* task = Start(10);
    g_fakes[0]->End(*task, 0, 0);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.type, 1);
    EXPECT_NE(outcome.code, 0);
    EXPECT_EQ(GetFileSize(data), 10);
    EXPECT_GT(GetFileSize(MetaFilePath(data)), 0);

    platform::DeleteFile(destination + u"\\inside");
    platform::RemoveDirectory(destination);
    g_fakes.clear();
    Start(10);
    EXPECT_TRUE(g_fakes.empty());  // nothing was missing
    EXPECT_EQ(outcome.calls, 2);
    EXPECT_EQ(outcome.type, 0);
    EXPECT_EQ(GetFileSize(destination), 10);
    EXPECT_LT(GetFileSize(MetaFilePath(data)), 0);
}

TEST_F(DownloadTaskTest, ADestinationIsTrustedOnlyWhenItsDigestIsTheKey) {
    const std::string content = "0123456789";
    TestPrefix::WriteHostFile(Host(destination), content);
    TestPrefix::WriteHostFile(Host(data), "leftover!!");
    TestPrefix::WriteHostFile(Host(MetaFilePath(data)), "junk");
    std::u16string md5;
    MD5(content.data(), content.size()).HexDigestW(md5);

    Start(10, md5);
    EXPECT_TRUE(g_fakes.empty());
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.type, 0);
    EXPECT_EQ(TestPrefix::ReadHostFile(Host(destination)), content);  // not overwritten by the leftover
    EXPECT_LT(GetFileSize(data), 0);
    EXPECT_LT(GetFileSize(MetaFilePath(data)), 0);

    TestPrefix::WriteHostFile(Host(destination), "0123456780");  // right size, damaged
    CDownloadTask* task = Start(10, md5);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(g_fakes.size(), 1u);  // downloading again
}

TEST_F(DownloadTaskTest, AMetaFileOfAnotherDownloadStartsAfreshFromAnEmptyDataFile) {
    CDownloadTask* task = Start(3'000'000, u"old-key");
    g_fakes[0]->End(*task, 0, 0);
    queue.CancelDownload(destination);
    TestPrefix::WriteHostFile(Host(data), std::string(3'000'000, 'x'));

    g_fakes.clear();
    CDownloadTask* other = Start(3'000'000, u"new-key");
    EXPECT_EQ(Ranges(other->Gaps()), (std::vector<ByteRange>{{0, 2999999}}));
    EXPECT_EQ(TestPrefix::ReadHostFile(Host(data)), std::string(3'000'000, '\0'));
}

TEST_F(DownloadTaskTest, ADataFileThatCannotBeCreatedEndsWith6AndLeavesNoMetaFile) {
    DownloadRequest request = Request(10);
    request.fullPath = u"C:\\missing\\folder\\setup.exe";
    EXPECT_TRUE(queue.StartDownload(request));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.type, 3);
    EXPECT_EQ(outcome.code, 6);
    EXPECT_EQ(queue.TaskCount(), 0u);
    EXPECT_LT(GetFileSize(u"C:\\missing\\folder\\setup.exe.xqdt.xqmt"), 0);
}

TEST_F(DownloadTaskTest, SizeZeroAndASecondTaskForTheSameDestinationAreRefusedUnstarted) {
    EXPECT_FALSE(queue.StartDownload(Request(0)));
    EXPECT_EQ(queue.TaskCount(), 0u);
    EXPECT_LT(GetFileSize(data), 0);

    Start(100);
    ASSERT_EQ(g_fakes.size(), 1u);
    EXPECT_FALSE(queue.StartDownload(Request(100, u"other-key")));
    EXPECT_FALSE(queue.StartDownload([&] {
        DownloadRequest r = Request(100);
        r.fullPath = u"C:\\elsewhere.exe";
        return r;
    }()));
    EXPECT_EQ(queue.TaskCount(), 1u);
    EXPECT_EQ(g_fakes.size(), 1u);  // no second start, no second source
    EXPECT_LT(GetFileSize(u"C:\\elsewhere.exe.xqdt"), 0);
}

TEST_F(DownloadTaskTest, ATaskWithoutSourcesEndsWith809AfterTenSecondsOfEngineTime) {
    CDownloadTask* task = Start(100);
    g_fakes[0]->End(*task, 5, 7);  // the only source fails and goes
    ASSERT_EQ(task->PeerCount(), 0u);
    queue.OnTimer();  // the watchdog starts at this tick
    g_now += kNoSourceLimitMs;
    queue.OnTimer();
    EXPECT_EQ(outcome.calls, 0);
    g_now += 1;
    queue.OnTimer();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.type, 3);
    EXPECT_EQ(outcome.code, 809);
    EXPECT_EQ(queue.TaskCount(), 0u);
    EXPECT_GT(GetFileSize(data), 0);  // a failed task keeps its data file
}

TEST_F(DownloadTaskTest, TwoTasksWithoutSourcesBothEndInTheSameTick) {
    CDownloadTask* first = Start(100, u"a");
    g_fakes[0]->End(*first, 5, 7);
    DownloadRequest second = Request(100, u"b");
    second.fullPath = u"C:\\other.exe";
    ASSERT_TRUE(queue.StartDownload(second));
    CDownloadTask* other = queue.FindByKey(u"b");
    g_fakes[1]->End(*other, 5, 7);
    queue.OnTimer();
    g_now += kNoSourceLimitMs + 1;
    queue.OnTimer();
    EXPECT_EQ(outcome.calls, 2);
    EXPECT_EQ(queue.TaskCount(), 0u);
}

TEST_F(DownloadTaskTest, ProgressReportsTheBytesOfTheLastSecond) {
    struct Progress {
        uint64_t completed = 0;
        uint32_t speed = 0;
        static void Callback(void* c, int32_t, uint64_t, uint64_t completed, uint32_t speed) {
            static_cast<Progress*>(c)->completed = completed;
            static_cast<Progress*>(c)->speed = speed;
        }
    } progress;
    DownloadRequest request = Request(3'000'000);
    request.progress = &Progress::Callback;
    request.progressContext = &progress;
    ASSERT_TRUE(queue.StartDownload(request));
    queue.OnTimer();
    g_fakes[0]->Receive(64 * 1024);
    g_now += 1000;
    queue.OnTimer();
    EXPECT_EQ(progress.speed, 65536u);
    EXPECT_EQ(progress.completed, 65536u);
}

TEST_F(DownloadTaskTest, AStaleReportOfARemovedSourceFindsNothing) {
    CDownloadTask* task = Start(100);
    uint64_t id = g_fakes[0]->Id();
    g_fakes[0]->End(*task, 5, 7);
    EXPECT_EQ(task->FindPeer(id), nullptr);
    CDownloadTaskQueue::OnPeerDone(id, 0, 0, u"key-1");  // the process queue has no such task either
    EXPECT_EQ(task->Gaps().Count(), 1u);
}

struct DecideCase {
    HttpResult result;
    int32_t startCount;
    PeerNext next;
};

class DecideAfter : public ::testing::TestWithParam<DecideCase> {};

TEST_P(DecideAfter, RetriesOnlyTransientFailuresOnce) {
    const DecideCase& c = GetParam();
    EXPECT_EQ(DecideAfterResult(c.result, c.startCount, 1), c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecideAfter,
    ::testing::Values(DecideCase{{0, 0}, 1, PeerNext::Report}, DecideCase{{5, 7}, 1, PeerNext::Retry},
                      DecideCase{{5, 7}, 2, PeerNext::Report}, DecideCase{{5, 0}, 1, PeerNext::Report},
                      DecideCase{{3, 3002}, 1, PeerNext::Retry}, DecideCase{{3, 3002}, 2, PeerNext::Report},
                      DecideCase{{3, 2009}, 1, PeerNext::Report}, DecideCase{{4, 2008}, 1, PeerNext::Report},
                      DecideCase{{4, 404}, 1, PeerNext::Report}, DecideCase{{1, 28}, 1, PeerNext::Report}));

}  // namespace

namespace {

int g_flushes = 0;

TEST(DownloadTaskQueue, TheDispatcherStartsOnceAndTheStatisticsFlushEveryThirdTick) {
    CDownloadTaskQueue queue;
    DAEventDispatcher* bus = DAEventDispatcher::Instance();
    EXPECT_TRUE(queue.StartDispatcher());
    EXPECT_FALSE(queue.StartDispatcher());
    EXPECT_EQ(bus->ListenerCount(), 1u);
    EXPECT_NE(bus->m_timerId, 0u);
    queue.StopDispatcher();
    EXPECT_EQ(bus->ListenerCount(), 0u);
    EXPECT_EQ(bus->m_timerId, 0u);

    queue.SetStatisticsFlushHook([] { ++g_flushes; });
    for (int tick = 0; tick < 7; ++tick) {
        queue.Tick();
    }
    EXPECT_EQ(g_flushes, 2);
}

}  // namespace
