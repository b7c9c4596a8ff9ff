/*
 * Drives real download tasks and their queue on real files while fake sources, a recorded name
 * look-up and a hand-set clock stand in for network and time. A test starts a download through the
 * queue, which gives the task a first fake source holding a block. It then counts bytes on that
 * fake or ends its block, moves the clock, ticks the queue, and compares gaps, files, log lines
 * and the completion callback. Meta files are written by a separate saver, so the helpers that
 * read them wait for it first. The closing parts check the retry decision and the queue's
 * dispatcher without any download.
 */
#include "commonlib/download/DownloadTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/peer/DownloadFileIO.h"
#include "commonlib/thread/EngineClock.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/MD5.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "tests/support/TestPrefix.h"

namespace {

// A source that takes blocks and ends them when the test says so.
class FakePeer : public CDownloadPeer {
public:
    explicit FakePeer(CDownloadTask& task);
    ~FakePeer() override;
    // Takes the block and then does nothing: no thread and no request begins, so the source stays
    // in Requesting until the test calls End. Recording the block first keeps it in started even
    // after SetBlock has given way to a later block or ClearBlock.
    bool Start(const DownloadBlock& block) override {
        NoteStart(EngineNowMs());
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
    std::u16string GetName() override { return name; }
    std::u16string GetHost() override { return host; }
    std::u16string GetServerAddress() override { return address; }
    uint64_t RoundTripMicros() override { return roundTripMicros; }
    // Bytes of the current block written so far.
    void Receive(uint64_t count) { AddReceived(count); }
    // The request ends; the task hears of it as the queue would tell it.
    void End(CDownloadTask& task, int32_t et, int32_t ec) {
        Enter(PeerState::Reporting);
        TakeReport();
        // Must stay the last statement. A report with a failure makes the task drop this source,
        // which destroys the object while the call is still running; the end of the whole task
        // does the same to the task.
        task.OnRangeCompleted(et, ec, this);
    }
    // The request fetched count bytes in one request (as the CDN report counts them).
    void Fetch(uint64_t count) {
        CountRequest();
        AddReceived(count);
    }
    // Blocks in the order they were handed out, so back() is the newest one. A source that
    // finishes a block is given the next one inside the same End call, and the new block shows up
    // here at once.
    std::vector<DownloadBlock> started;
    std::u16string name = u"fake";
    std::u16string host;
    std::u16string address;
    uint64_t roundTripMicros = 0;
    // What the source was made from; the selection tests tell domain, IP and CDN sources apart by
    // its kind.
    SourceSpec spec;
};

std::vector<FakePeer*> g_fakes;  // every fake made, also those deleted since
FakePeer::FakePeer(CDownloadTask& task) : CDownloadPeer(task.DataFile(), task.Key()) {}
// The slot is set to null and not erased, so the indexes of the other fakes stay as they were. A
// test that goes on after a source has failed must expect a null entry at its old index.
FakePeer::~FakePeer() {
    // A later fake may get this address: the list must not name this one again.
    std::replace(g_fakes.begin(), g_fakes.end(), this, static_cast<FakePeer*>(nullptr));
}

// Serves both as the factory the task calls and as a helper the tests call with an empty spec.
// Ownership goes to the caller; g_fakes keeps a bare pointer, which the destructor clears. An IP
// source is named by its address, the others by the host of their URL, and those names appear in
// log lines and statistics.
std::unique_ptr<CDownloadPeer> MakeFake(CDownloadTask& task, const SourceSpec& spec) {
    auto peer = std::make_unique<FakePeer>(task);
    peer->spec = spec;
    peer->host = GetUrlHost(spec.url);
    peer->name = spec.kind == SourceKind::Ip ? spec.address : peer->host;
    peer->address = spec.address;
    g_fakes.push_back(peer.get());
    return peer;
}

std::vector<std::string> g_lookups;
// Reports the look-up as started but never answers it. A test that wants an answer calls
// dns_result_callback itself, and without one the task has to get by on its own ticks.
bool RecordLookup(CDownloadTask&, const std::string& domain) {
    g_lookups.push_back(domain);
    return true;
}

// Engine time in milliseconds. It is not reset between tests and only grows, so tests rely on
// differences. Starting far above zero also matters to the task that is never started, whose start
// tick must lie more than 20,000 ms in the past.
uint64_t g_now = 1'000'000;
uint64_t TestNow() {
    return g_now;
}

// Records the completion callback. The type and code begin at -1, so a success of 0, 0 cannot be
// mistaken for a callback that never came, and calls shows a second report for the same task.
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
    // The hooks are process-wide statics, so they have to be in place before a test makes a task,
    // and TearDown must take them out again or later tests in the same program would get fakes and
    // a frozen clock.
    void SetUp() override {
        g_fakes.clear();
        g_lookups.clear();
        CDownloadTask::SetSourceFactoryForTesting(&MakeFake);
        CDownloadTask::SetLookupStarterForTesting(&RecordLookup);
        SetEngineClockForTesting(&TestNow);
    }
    void TearDown() override {
        CDownloadTask::SetSourceFactoryForTesting(nullptr);
        CDownloadTask::SetLookupStarterForTesting(nullptr);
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
    // The result is null when the task has already ended inside StartDownload, for example when
    // nothing was missing. Otherwise the queue owns the task, and the pointer dangles as soon as
    // the task is cancelled or an End or a tick finishes it.
    CDownloadTask* Start(uint64_t size, std::u16string key = u"key-1") {
        EXPECT_TRUE(queue.StartDownload(Request(size, std::move(key))));
        return queue.FindByPath(destination);
    }
    std::string Host(const std::u16string& path) { return prefix.Host(path); }
    // The meta file's size once every save handed in so far has ended; -1 when there is none.
    int64_t MetaSize() {
        queue.MetaSaver().WaitIdle();
        return GetFileSize(MetaFilePath(data));
    }
    // Reads the file only after the saver is idle, so that a save still on its way is neither
    // missed nor read half written.
    ProtoValue SavedMeta() {
        queue.MetaSaver().WaitIdle();
        CTaskMetaFile meta;
        EXPECT_TRUE(meta.LoadFile(MetaFilePath(data)));
        return meta;
    }

    // Declared before the queue: members are destroyed in reverse order, so the queue and its
    // tasks are gone while the prefix that holds their files still exists.
    TestPrefix prefix;
    CDownloadTaskQueue queue;
    Outcome outcome;
    const std::u16string destination = u"C:\\setup.exe";
    // Bytes are collected in this file beside the destination and moved onto the destination at
    // the end. The meta file's name is this one with .xqmt added.
    const std::u16string data = u"C:\\setup.exe.xqdt";
};

// Both ends of a range are inclusive: 100 missing bytes are {0, 99}. Gaps holds every byte not yet
// finished, including blocks that a source is working on.
std::vector<ByteRange> Ranges(const RangeList& list) {
    return list.Ranges();
}

TEST_F(DownloadTaskTest, ThreeMillionBytesAreHandedOutInBlocksOfTheHttpLimit) {
    CDownloadTask* task = Start(3'000'000);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(g_fakes.size(), 1u);
    // Adding a source does not give it work here; each DownloadNextEmptyBlock call hands one block
    // to one idle source. Fake 0 already holds the first block from the start, so two calls use up
    // the file and the fourth fake stays idle. Blocks are 1,310,720 bytes, and the third is the
    // remainder: 3,000,000 - 2,621,440 = 378,560 bytes.
    task->AddSource(MakeFake(*task, {}));
    task->AddSource(MakeFake(*task, {}));
    task->AddSource(MakeFake(*task, {}));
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
    // A data file without a meta file says nothing about which of its bytes are good, so its
    // content has to be replaced by zeros of the full size and not resumed.
    TestPrefix::WriteHostFile(Host(data), "stale bytes of another download");
    CDownloadTask* task = Start(100);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(TestPrefix::ReadHostFile(Host(data)), std::string(100, '\0'));
    EXPECT_EQ(Ranges(task->Gaps()), (std::vector<ByteRange>{{0, 99}}));
    EXPECT_LT(MetaSize(), 0);
}

TEST_F(DownloadTaskTest, AStopSavesTheGapsLessWhatBlocksInFlightWroteAndAResumeStartsThere) {
    CDownloadTask* task = Start(3'000'000);
    task->AddSource(MakeFake(*task, {}));
    task->DownloadNextEmptyBlock();
    g_fakes[0]->End(*task, 0, 0);  // [0, 1310719] done; fake 0 takes [2621440, ...]
    g_fakes[1]->Receive(20);       // in flight on [1310720, 2621439]
    // Finished blocks and the bytes counted on blocks in flight both enter the total, here
    // 1,310,720 + 20.
    EXPECT_EQ(task->CompletedBytes(), 1310720u + 20u);
    queue.CancelDownload(destination);
    EXPECT_EQ(queue.TaskCount(), 0u);
    EXPECT_EQ(outcome.calls, 0);  // a cancel calls nobody
    EXPECT_EQ(GetFileSize(data), 3'000'000);

    ProtoValue meta = SavedMeta();
    AcceptedProgress accepted = AcceptProgressRecord(meta, 3'000'000, u"key-1", 3'000'000);
    ASSERT_TRUE(accepted.progress);
    // The 20 bytes written in flight are cut from the front of fake 1's block, leaving [1310740,
    // 2621439]. Fake 0's new block [2621440, 2999999] has no bytes yet. The two touch, so they are
    // stored as one range.
    EXPECT_EQ(Ranges(accepted.progress->gaps), (std::vector<ByteRange>{{1310740, 2999999}}));

    // The cancel destroyed the first run's fakes and left null entries. Clearing the list makes
    // index 0 mean the first source of the new run again.
    g_fakes.clear();
    CDownloadTask* resumed = Start(3'000'000);
    ASSERT_NE(resumed, nullptr);
    EXPECT_EQ(Ranges(resumed->Gaps()), (std::vector<ByteRange>{{1310740, 2999999}}));
    // Progress is taken from the meta file alone, and the first block of the new run begins in the
    // middle of an old block: block starts follow the gaps and are not multiples of the block
    // size.
    ASSERT_EQ(g_fakes.size(), 1u);
    EXPECT_EQ(g_fakes[0]->started.at(0).start, 1310740u);
}

TEST_F(DownloadTaskTest, AFailedBlockStaysMissingAndACompletedOneIsDoneWhateverWasCounted) {
    CDownloadTask* task = Start(3'000'000);
    task->AddSource(MakeFake(*task, {}));
    task->DownloadNextEmptyBlock();
    g_fakes[0]->Receive(10);
    // The 10 bytes counted before the failure are not kept: the block goes back whole, and
    // CompletedBytes drops to 0. Fake 1 still holds the second block and is the one source left.
    g_fakes[0]->End(*task, 3, 2009);  // the source goes; its block is missing again
    EXPECT_EQ(task->PeerCount(), 1u);
    EXPECT_EQ(task->CompletedBytes(), 0u);
    // Cuts off everything up to the first "] [", so that only the event and its values are
    // compared.
    EXPECT_EQ(task->Log().lines.back().substr(task->Log().lines.back().find(u"] [") + 3),
              u"源失败] 源：127.0.0.1失败,et:3,ec:2009");  // a domain source not yet connected: its host
    g_fakes[1]->End(*task, 0, 0);                          // nothing counted, still done
    // The first range is back with fake 1 by now and is still listed, since a block leaves the
    // gaps when it ends with success and not when it is handed out.
    EXPECT_EQ(Ranges(task->Gaps()), (std::vector<ByteRange>{{0, 1310719}, {2621440, 2999999}}));
    EXPECT_EQ(g_fakes[1]->started.back().start, 0u);  // the failed start is handed out again
}

TEST_F(DownloadTaskTest, FinishedBlocksAreSavedAtMostOnceASecondAndTheTickCatchesUp) {
    // A record that is not accepted gives an empty list, which equals none of the expected lists,
    // so a missing or damaged save fails the comparison.
    auto savedGaps = [&] {
        AcceptedProgress saved = AcceptProgressRecord(SavedMeta(), 5'000'000, u"key-1", 5'000'000);
        return saved.progress ? Ranges(saved.progress->gaps) : std::vector<ByteRange>{};
    };
    CDownloadTask* task = Start(5'000'000);
    g_fakes[0]->End(*task, 0, 0);
    EXPECT_LT(MetaSize(), 0);  // the first save waits a whole interval too
    g_now += kMetaSaveIntervalMs;
    g_fakes[0]->End(*task, 0, 0);
    // Two blocks are done, 2 x 1,310,720 = 2,621,440, and the interval has passed, so this End
    // saves both. The third End comes 10 ms later and leaves the file alone; its block reaches the
    // file only through the timer, whose save starts the gap at 3 x 1,310,720 = 3,932,160.
    EXPECT_EQ(savedGaps(), (std::vector<ByteRange>{{2621440, 4999999}}));
    g_now += 10;
    g_fakes[0]->End(*task, 0, 0);
    EXPECT_EQ(savedGaps(), (std::vector<ByteRange>{{2621440, 4999999}}));  // not yet
    g_now += kMetaSaveIntervalMs;
    queue.OnTimer();
    EXPECT_EQ(savedGaps(), (std::vector<ByteRange>{{3932160, 4999999}}));
    queue.CancelDownload(destination);
}

TEST_F(DownloadTaskTest, ACompleteDownloadIsMovedOntoTheDestination) {
    CDownloadTask* task = Start(10);
    g_fakes[0]->End(*task, 0, 0);
    // The queue drops the task within the End call, so from here on neither the task pointer nor
    // g_fakes[0] may be used.
    EXPECT_EQ(queue.TaskCount(), 0u);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.type, 0);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(GetFileSize(destination), 10);
    EXPECT_LT(GetFileSize(data), 0);
    EXPECT_LT(MetaSize(), 0);
}

TEST_F(DownloadTaskTest, SavesRunBesideTheTaskWithoutLeavingAMetaFileBehindAFinishedDownload) {
    for (int round = 0; round < 5; ++round) {
        g_fakes.clear();
        CDownloadTask* task = Start(3'000'000);
        g_now += kMetaSaveIntervalMs;
        g_fakes[0]->End(*task, 0, 0);  // a save of [1310720, ...] is handed to the saver
        queue.CancelDownload(destination);
        g_fakes.clear();
        task = Start(3'000'000);  // at once: it must find what the saves on their way say
        ASSERT_NE(task, nullptr);
        // Only the first block was finished before the cancel. If the new task read the meta file
        // before the pending saves were written, it would find old progress or none and fetch that
        // block again.
        EXPECT_EQ(Ranges(task->Gaps()), (std::vector<ByteRange>{{1310720, 2999999}}));
        g_now += kMetaSaveIntervalMs;
        g_fakes[0]->End(*task, 0, 0);  // another save on its way while the last block ends
        g_fakes[0]->End(*task, 0, 0);
        // Each round has one cancel and one finish, and only the finish calls back, so the count
        // grows by one a round.
        ASSERT_EQ(outcome.calls, round + 1);
        EXPECT_EQ(outcome.type, 0);
        EXPECT_LT(MetaSize(), 0);
        // Each round has to begin without a destination file, so that the last round's result
        // cannot stand for this one's.
        ASSERT_TRUE(platform::DeleteFile(destination));
    }
}

// A save already writing when the last block ends: the final move's discard
// waits for that write, so the meta file it writes goes with the download.
TEST_F(DownloadTaskTest, ASaveWritingWhenTheDownloadFinishesLeavesNoMetaFileBehind) {
    // Lets the test and the saver's write meet: writing tells the test that the save has begun,
    // finished tells the hook to let go. Both are guarded by the mutex, so neither side can miss
    // the other's change between its check and its wait.
    struct HeldWrite {
        std::mutex mutex;
        std::condition_variable changed;
        bool writing = false;
        bool finished = false;  // the download's end has returned to the test
        void Finish() {
            {
                std::lock_guard lock(mutex);
                finished = true;
            }
            changed.notify_all();
        }
    } held;
    CMetaSaver& saver = queue.MetaSaver();
    // The hook refers to held by reference, so it must be removed before held goes out of scope.
    saver.SetMidWriteHookForTesting([&held] {
        std::unique_lock lock(held.mutex);
        held.writing = true;
        held.changed.notify_all();
        // While the discard waits for this write the download's end cannot return:
        // then the limit ends the hold; without that wait the write follows the end.
        held.changed.wait_for(lock, std::chrono::seconds(2), [&held] { return held.finished; });
    });
    // Cleans up on every way out, including an ASSERT that returns early. It is declared after
    // held and so destroyed before it. The order inside counts: first let a held write go on, then
    // wait until the saver is idle, and only then remove the hook, which may still be running
    // until that point.
    struct Release {
        HeldWrite& held;
        CMetaSaver& saver;
        ~Release() {
            held.Finish();
            saver.WaitIdle();
            saver.SetMidWriteHookForTesting(nullptr);
        }
    } release{held, saver};

    CDownloadTask* task = Start(2'000'000);  // two blocks
    g_now += kMetaSaveIntervalMs;
    g_fakes[0]->End(*task, 0, 0);  // a save of the second block's gap is handed to the saver
    {
        std::unique_lock lock(held.mutex);
        // The limit turns a save that never begins into a failed test instead of a hang. Only
        // after this wait is it certain that the last block ends in the middle of a write.
        ASSERT_TRUE(held.changed.wait_for(lock, std::chrono::seconds(20), [&held] { return held.writing; }));
    }
    g_fakes[0]->End(*task, 0, 0);  // the last block, while that save is writing
    // Has no effect on the hold when the discard waited, because the hook's two seconds ran out
    // before End returned. If End came back early, this lets the write go on after the discard,
    // and the meta file it leaves behind fails the last check.
    held.Finish();
    saver.WaitIdle();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.type, 0);
    EXPECT_EQ(GetFileSize(destination), 2'000'000);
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
    // All 10 bytes are present, so the files are kept for a later start to finish the move without
    // fetching anything.
    EXPECT_EQ(GetFileSize(data), 10);
    EXPECT_GT(MetaSize(), 0);

    // The file inside goes first, since a folder that is not empty cannot be removed.
    platform::DeleteFile(destination + u"\\inside");
    platform::RemoveDirectory(destination);
    g_fakes.clear();
    // The meta file says nothing is missing, so the start makes no source, moves the file and
    // calls back before it returns. The result of Start is not used because the task is already
    // gone.
    Start(10);
    EXPECT_TRUE(g_fakes.empty());  // nothing was missing
    EXPECT_EQ(outcome.calls, 2);
    EXPECT_EQ(outcome.type, 0);
    EXPECT_EQ(GetFileSize(destination), 10);
    EXPECT_LT(MetaSize(), 0);
}

TEST_F(DownloadTaskTest, ADestinationIsTrustedOnlyWhenItsDigestIsTheKey) {
    const std::string content = "0123456789";
    TestPrefix::WriteHostFile(Host(destination), content);
    TestPrefix::WriteHostFile(Host(data), "leftover!!");
    TestPrefix::WriteHostFile(Host(MetaFilePath(data)), "junk");
    std::u16string md5;
    // The key of this download is the hex MD5 of the wanted content, which is what lets a file
    // already at the destination be checked against it.
    MD5(content.data(), content.size()).HexDigestW(md5);

    Start(10, md5);
    // The match ends the download inside Start with success. Leftovers of an earlier run are
    // removed without being looked at, even though the data file has the right size of 10 bytes.
    EXPECT_TRUE(g_fakes.empty());
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.type, 0);
    EXPECT_EQ(TestPrefix::ReadHostFile(Host(destination)), content);  // not overwritten by the leftover
    EXPECT_LT(GetFileSize(data), 0);
    EXPECT_LT(MetaSize(), 0);

    // The last digit differs and the length is still 10, so a check of the size alone would accept
    // this file.
    TestPrefix::WriteHostFile(Host(destination), "0123456780");  // right size, damaged
    CDownloadTask* task = Start(10, md5);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(g_fakes.size(), 1u);  // downloading again
}

TEST_F(DownloadTaskTest, AMetaFileOfAnotherDownloadStartsAfreshFromAnEmptyDataFile) {
    CDownloadTask* task = Start(3'000'000, u"old-key");
    g_fakes[0]->End(*task, 0, 0);
    queue.CancelDownload(destination);
    // Fills the data file with bytes that can be recognised. The sizes agree and only the key
    // differs, so the zeros expected below show that the key alone is enough to reject the old
    // progress and that the old bytes were cleared as well.
    TestPrefix::WriteHostFile(Host(data), std::string(3'000'000, 'x'));

    g_fakes.clear();
    CDownloadTask* other = Start(3'000'000, u"new-key");
    EXPECT_EQ(Ranges(other->Gaps()), (std::vector<ByteRange>{{0, 2999999}}));
    EXPECT_EQ(TestPrefix::ReadHostFile(Host(data)), std::string(3'000'000, '\0'));
}

TEST_F(DownloadTaskTest, ADataFileThatCannotBeCreatedEndsWith6AndLeavesNoMetaFile) {
    DownloadRequest request = Request(10);
    request.fullPath = u"C:\\missing\\folder\\setup.exe";
    // True means that the request was accepted, not that it works: the task fails during this very
    // call, and the error arrives through the completion callback before it returns.
    EXPECT_TRUE(queue.StartDownload(request));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.type, 3);
    EXPECT_EQ(outcome.code, 6);
    EXPECT_EQ(queue.TaskCount(), 0u);
    EXPECT_LT(GetFileSize(u"C:\\missing\\folder\\setup.exe.xqdt.xqmt"), 0);
}

TEST_F(DownloadTaskTest, ADataFileThatCannotBeOpenedEndsWith6AndDeletesTheMetaFileBesideIt) {
    // A meta file of an earlier run stands beside a data-file name that cannot be a file.
    CDownloadTask* task = Start(100);
    // Saves by hand, because no interval has passed that would make the task save on its own.
    task->SaveMeta();
    queue.CancelDownload(destination);
    ASSERT_GT(MetaSize(), 0);
    ASSERT_TRUE(DeleteFileRetry(data, 0));
    ASSERT_TRUE(platform::CreateDirectory(data));
    // Forgets what the first run recorded, so the count below belongs to the second start alone.
    outcome = {};
    EXPECT_TRUE(queue.StartDownload(Request(100)));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.type, 3);
    EXPECT_EQ(outcome.code, 6);
    EXPECT_LT(MetaSize(), 0);
}

TEST_F(DownloadTaskTest, ASecondTaskOnALockedDataFileEndsAtOnceAndTouchesNothing) {
    uint32_t error = 0;
    // The reference has to live until the end of the test: the file counts as in use for as long
    // as it is held. Its size of 7 differs from the 100 requested, so any resizing by the refused
    // task would show.
    CRefPtr<CDataFile> other = CDataFile::Open(data, error);  // another process's download
    ASSERT_TRUE(other && CreateEmptyFile(*other, 7, false));
    TestPrefix::WriteHostFile(Host(MetaFilePath(data)), "theirs");
    EXPECT_TRUE(queue.StartDownload(Request(100)));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.type, 3);
    // A busy file has its own code, apart from the 6 for a file that cannot be opened. The
    // handling differs too: here the meta file belongs to the running download and must be left as
    // it is, while with 6 it is deleted.
    EXPECT_EQ(outcome.code, kDownloadErrorDataFileBusy);
    EXPECT_TRUE(g_fakes.empty());
    EXPECT_EQ(GetFileSize(data), 7);
    EXPECT_EQ(TestPrefix::ReadHostFile(Host(MetaFilePath(data))), "theirs");
}

ProtoValue g_completedRoot;
void KeepRoot(CTaskLog& record) {
    // Takes a copy, because the record belongs to a task that is gone by the time the test looks
    // at it.
    g_completedRoot = record.root;
}

TEST_F(DownloadTaskTest, ATaskWithoutSourcesCarriesTheLastSourcesCauseIntoItsRecord) {
    queue.SetRecordCompleteHook(&KeepRoot);
    CDownloadTask* task = Start(100);
    g_fakes[0]->End(*task, 4, 416);
    // This tick notices that the task has no source and starts the wait; only a later tick more
    // than kNoSourceLimitMs after it ends the task.
    queue.OnTimer();
    g_now += kNoSourceLimitMs + 1;
    queue.OnTimer();
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.code, 809);  // the code stays; the cause travels beside it
    EXPECT_EQ(g_completedRoot.get(u"last_error_type").integer(), 4);
    EXPECT_EQ(g_completedRoot.get(u"last_error_code").integer(), 416);
    EXPECT_EQ(g_completedRoot.get(u"last_error_source").string(), u"127.0.0.1");
}

// Errors of the local disk end the task at once; other failures of a source do not.
struct WriteFailureCase {
    int32_t et;
    int32_t ec;
    bool endsAtOnce;
};

// GoogleTest finds this by the type of its argument, so it must stay in the namespace of the
// struct. It makes a failed row readable in the output; the other PrintTo functions here do the
// same for their rows.
void PrintTo(const WriteFailureCase& row, std::ostream* out) {
    *out << "et " << row.et << ", ec " << row.ec
         << (row.endsAtOnce ? ": ends at once" : ": the task goes on");
}

class SourceFailureEnd : public DownloadTaskTest, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(SourceFailureEnd, OfTheLocalDiskEndsTheTaskAtOnceWithItsError) {
    const WriteFailureCase& c = GetParam();
    CDownloadTask* task = Start(100);
    g_fakes[0]->End(*task, c.et, c.ec);
    EXPECT_EQ(outcome.calls, c.endsAtOnce ? 1 : 0);
    if (c.endsAtOnce) {
        EXPECT_EQ(outcome.type, c.et);
        EXPECT_EQ(outcome.code, c.ec);
        EXPECT_EQ(queue.TaskCount(), 0u);
    } else {
        // The task is still in the queue without a source; the cancel ends it without a callback.
        queue.CancelDownload(destination);
    }
}

INSTANTIATE_TEST_SUITE_P(Errors, SourceFailureEnd,
                         ::testing::Values(WriteFailureCase{1, 112, true}, WriteFailureCase{1, 5, true},
                                           WriteFailureCase{1, 19, true}, WriteFailureCase{1, 2, false},
                                           WriteFailureCase{4, 416, false}, WriteFailureCase{5, 7, false}));

TEST_F(DownloadTaskTest, SizeZeroAndASecondTaskForTheSameDestinationAreRefusedUnstarted) {
    EXPECT_FALSE(queue.StartDownload(Request(0)));
    EXPECT_EQ(queue.TaskCount(), 0u);
    EXPECT_LT(GetFileSize(data), 0);

    Start(100);
    ASSERT_EQ(g_fakes.size(), 1u);
    // Same destination, other key: two tasks would write the same data file.
    EXPECT_FALSE(queue.StartDownload(Request(100, u"other-key")));
    // Same key, other destination: also refused, since a key names one task in the queue. Neither
    // refusal calls back or leaves a file behind.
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
    // Exactly the limit is not enough; the task ends only once more than kNoSourceLimitMs has
    // passed, which the extra millisecond shows.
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
    // Both tasks leave the queue while it walks through them. Removing the first must not make the
    // walk skip the second or use a task that is gone.
    queue.OnTimer();
    EXPECT_EQ(outcome.calls, 2);
    EXPECT_EQ(queue.TaskCount(), 0u);
}

TEST_F(DownloadTaskTest, ProgressReportsTheMeanSpeedOfTheSourcesSamples) {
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
    // Takes the first speed sample, 0 bytes. The next tick, 1,000 ms later, samples 65,536 bytes a
    // second, and the mean of the two is 32,768.
    queue.OnTimer();
    g_fakes[0]->Receive(64 * 1024);
    g_now += 1000;
    queue.OnTimer();
    EXPECT_EQ(progress.speed, 32768u);  // the first tick came at once: samples 0 and 65,536
    EXPECT_EQ(progress.completed, 65536u);
}

TEST_F(DownloadTaskTest, AStaleReportOfARemovedSourceFindsNothing) {
    CDownloadTask* task = Start(100);
    // Read before the End, which destroys the source. Reports are matched by this number and not
    // by a pointer, so one that arrives late finds no source and changes nothing.
    uint64_t id = g_fakes[0]->Id();
    g_fakes[0]->End(*task, 5, 7);
    EXPECT_EQ(task->FindPeer(id), nullptr);
    CDownloadTaskQueue::OnPeerDone(id, 0, 0, u"key-1");  // the process queue has no such task either
    // The one gap is still the whole file: the late report claimed success, 0 and 0, and must not
    // mark the block as done.
    EXPECT_EQ(task->Gaps().Count(), 1u);
}

// Source selection and statistics, on fake sources and the engine clock.
class SourceSelectionTest : public DownloadTaskTest {
protected:
    // The default size gives 23 blocks, 30,000,000 / 1,310,720 rounded up, so each source that
    // joins finds a block. The host stands twice in the URL, once as the host and once in the file
    // name, and the port is not the default one, so tests can see what a changed source keeps.
    CDownloadTask* StartSelection(const std::u16string& addresses, const std::u16string& cdnHost,
                                  uint64_t minSpeed = 0, uint64_t size = 30'000'000) {
        DownloadRequest request = Request(size);
        request.url = u"http://files.test:8080/pkg/files.test.bin";
        request.addresses = addresses;
        request.cdnHost = cdnHost;
        request.minSpeed = minSpeed;
        EXPECT_TRUE(queue.StartDownload(request));
        return queue.FindByPath(destination);
    }
    // One step is a second of engine time followed by the timer call, in that order, so each tick
    // sees the time already advanced.
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            g_now += 1000;
            queue.OnTimer();
        }
    }
    // Builds the list anew from the fakes alive now, in the order they were made. Positions shift
    // when a source goes, so a result must not be kept across an End that fails.
    std::vector<FakePeer*> OfKind(SourceKind kind) const {
        std::vector<FakePeer*> found;
        for (FakePeer* fake : g_fakes) {
            if (fake != nullptr && fake->spec.kind == kind) {
                found.push_back(fake);
            }
        }
        return found;
    }
    // The domain source learns the address it connected to.
    void DomainConnects(CDownloadTask* task, const std::u16string& address, uint64_t roundTripMicros = 0) {
        g_fakes[0]->address = address;
        g_fakes[0]->roundTripMicros = roundTripMicros;
        g_fakes[0]->name = address;
        task->OnServerAddress(g_fakes[0]);
    }
    bool HasLine(CDownloadTask* task, std::u16string_view text) const {
        for (const auto& line : task->Log().lines) {
            if (line.find(text) != std::u16string::npos) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(SourceSelectionTest, WithoutALookUpResultTwoIpSourcesStartAtTheFourthTick) {
    CDownloadTask* task = StartSelection(u"127.0.0.5;127.0.0.6;127.0.0.7", u"");
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(g_lookups, (std::vector<std::string>{"files.test"}));
    std::vector<std::u16string> candidates = task->Candidates();
    std::vector<std::u16string> sorted = candidates;
    // The order of the candidates is not fixed by the request, so the set is compared sorted. The
    // unsorted copy is kept because the sources must be taken from its front.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::u16string>{u"127.0.0.5", u"127.0.0.6", u"127.0.0.7"}));
    EXPECT_TRUE(HasLine(task, u"[选取源] 选取域名源：files.test"));
    Tick(3);
    EXPECT_TRUE(OfKind(SourceKind::Ip).empty());
    Tick();
    std::vector<FakePeer*> ip = OfKind(SourceKind::Ip);
    ASSERT_EQ(ip.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(ip[i]->spec.address, candidates[i]);
        EXPECT_EQ(ip[i]->spec.port, 8080);
        EXPECT_EQ(ip[i]->spec.url, task->Url());  // the Host stays the URL's
        EXPECT_EQ(ip[i]->started.size(), 1u);     // each took a block at once
        EXPECT_TRUE(HasLine(task, u"[选取源] 选取IP源：" + candidates[i]));
    }
    // Two of the three addresses are used; the third stays as a reserve for when a source fails.
    EXPECT_EQ(task->Candidates(), (std::vector<std::u16string>{candidates[2]}));
    Tick(4);
    EXPECT_EQ(OfKind(SourceKind::Ip).size(), 2u);  // once per run
}

// One answer to the look-up and the sources it must lead to. The name becomes part of the test's
// name, so it has to be unique and made of letters and digits only.
struct LookUpCase {
    const char* name;
    const char16_t* pool;      // the request's addresses
    uint64_t roundTripMicros;  // the domain source's
    int32_t code;
    const char16_t* answer;
    std::vector<std::u16string> ipSources;  // in the order they were added
};

void PrintTo(const LookUpCase& row, std::ostream* out) {
    *out << row.name;
}

class LookUpOrder : public SourceSelectionTest, public ::testing::WithParamInterface<LookUpCase> {};

TEST_P(LookUpOrder, IpSourcesWaitForBothTheLookUpAndTheDomainAddress) {
    CDownloadTask* task = StartSelection(GetParam().pool, u"");
    DomainConnects(task, u"127.0.0.2", GetParam().roundTripMicros);
    EXPECT_TRUE(HasLine(task, u"[源解析] 域名源files.test解析ip为：127.0.0.2"));
    EXPECT_TRUE(OfKind(SourceKind::Ip).empty());  // the look-up has not answered yet
    // The context is the task's number packed into a pointer, not the task's address. A result
    // that comes after the task has ended can then be looked up and dropped without touching freed
    // memory.
    CDownloadTask::dns_result_callback(GetParam().code,
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(task->Id())),
                                       "files.test", ToUtf8(GetParam().answer));
    std::vector<std::u16string> added;
    for (FakePeer* fake : OfKind(SourceKind::Ip)) {
        added.push_back(fake->spec.address);
        EXPECT_EQ(fake->spec.url, task->Url());  // the server sees what the domain source asks
        EXPECT_EQ(fake->started.size(), 1u);     // and each holds a block of its own
    }
    EXPECT_EQ(added, GetParam().ipSources);
}

// At most two other addresses are used: in LastLookedUpFirst the answer .3, .4, .9 is taken from
// its end as .9 and .4, and .3 is left over. Three extra connections to the domain's own address
// are made only when no other address exists and the round trip is at least 1,000 microseconds;
// 999 and the unknown value 0 add none.
INSTANTIATE_TEST_SUITE_P(
    Cases, LookUpOrder,
    ::testing::Values(
        // The domain's own address is left out; looked-up addresses come first, the last one first.
        LookUpCase{
            "DomainAddressLeftOut", u"127.0.0.9", 0, 0, u"127.0.0.3;127.0.0.2", {u"127.0.0.3", u"127.0.0.9"}},
        LookUpCase{"LastLookedUpFirst",
                   u"127.0.0.9",
                   0,
                   0,
                   u"127.0.0.3;127.0.0.4;127.0.0.9",
                   {u"127.0.0.9", u"127.0.0.4"}},
        LookUpCase{"FailedLookUpStillStartsThem", u"127.0.0.9", 0, -1, u"", {u"127.0.0.9"}},
        // With no other address and a round trip that idles one connection, more to the domain's own.
        LookUpCase{
            "OnlyTheDomainAddress", u"", 40000, 0, u"127.0.0.2", {u"127.0.0.2", u"127.0.0.2", u"127.0.0.2"}},
        LookUpCase{
            "FailedLookUpAndNoAddresses", u"", 1000, -1, u"", {u"127.0.0.2", u"127.0.0.2", u"127.0.0.2"}},
        LookUpCase{"AShortRoundTripKeepsOneConnection", u"", 999, 0, u"127.0.0.2", {}},
        LookUpCase{"AnUnknownRoundTripKeepsOneConnection", u"", 0, 0, u"127.0.0.2", {}},
        LookUpCase{"OneOtherAddressIsEnough", u"", 40000, 0, u"127.0.0.2;127.0.0.4", {u"127.0.0.4"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SourceSelectionTest, AResultForATaskThatEndedFindsNothing) {
    CDownloadTask* task = StartSelection(u"", u"");
    // The number has to be taken before the cancel, which frees the task.
    auto id = reinterpret_cast<void*>(static_cast<uintptr_t>(task->Id()));
    queue.CancelDownload(destination);
    CDownloadTask::dns_result_callback(0, id, "files.test", "127.0.0.3");  // must not touch the freed task
    EXPECT_EQ(queue.TaskCount(), 0u);
}

TEST_F(SourceSelectionTest, AFailedSourceIsReplacedAndOnlyTheLastFailureSwitchesToTheCdn) {
    CDownloadTask* task = StartSelection(u"127.0.0.5;127.0.0.6;127.0.0.7", u"cdn.test");
    Tick(4);
    ASSERT_EQ(OfKind(SourceKind::Ip).size(), 2u);
    std::u16string last = task->Candidates().at(0);
    // Four sources are failed in turn below. The first IP source is replaced from the reserve,
    // which is then empty. The domain source and the next IP source go without a replacement,
    // leaving one. Only when that one fails too does the task change to the CDN. OfKind is called
    // afresh each time, as index 0 is a different source after every failure.
    OfKind(SourceKind::Ip)[0]->End(*task, 5, 7);
    ASSERT_EQ(OfKind(SourceKind::Ip).size(), 2u);  // the last candidate replaces it
    EXPECT_EQ(OfKind(SourceKind::Ip)[1]->spec.address, last);
    EXPECT_TRUE(task->Candidates().empty());
    g_fakes[0]->End(*task, 4, 404);
    OfKind(SourceKind::Ip)[0]->End(*task, 5, 7);
    EXPECT_FALSE(task->IsCdnSwitched());
    ASSERT_EQ(task->PeerCount(), 1u);
    OfKind(SourceKind::Ip).at(0)->End(*task, 5, 7);
    ASSERT_TRUE(task->IsCdnSwitched());
    std::vector<FakePeer*> cdn = OfKind(SourceKind::Cdn);
    ASSERT_EQ(cdn.size(), 1u);
    EXPECT_EQ(cdn[0]->spec.url, u"http://cdn.test:8080/pkg/cdn.test.bin");  // every occurrence of the host
    EXPECT_EQ(cdn[0]->started.size(), 1u);
    EXPECT_TRUE(HasLine(task, u"0%,已下载0 B,下载源全部失败，切换为第三方cdn下载源：cdn.test"));
}

TEST_F(SourceSelectionTest, WithoutACdnHostTheLastFailureLeavesTheTaskWithoutSources) {
    CDownloadTask* task = StartSelection(u"", u"");
    g_fakes[0]->End(*task, 5, 7);
    EXPECT_EQ(task->PeerCount(), 0u);
    EXPECT_FALSE(task->IsCdnSwitched());
}

struct SlowCase {
    const char* name;
    const char16_t* cdnHost;
    uint64_t minSpeed;
    uint64_t bytesPerTick;
    int switchTick;  // 0: never within 40 ticks
};

void PrintTo(const SlowCase& row, std::ostream* out) {
    *out << row.name;
}

class SlowSpeed : public SourceSelectionTest, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowSpeed, SourcesSlowerThanTheMinimumForTwentySecondsSwitchToTheCdn) {
    const SlowCase& c = GetParam();
    CDownloadTask* task = StartSelection(u"", c.cdnHost, c.minSpeed);
    int switchedAt = 0;
    // Bytes are counted before the tick so that they fall into that tick's sample. The loop stops
    // at the first switch, and switchedAt stays 0 if none comes within 40 ticks.
    for (int tick = 1; tick <= 40 && switchedAt == 0; ++tick) {
        g_fakes[0]->Receive(c.bytesPerTick);
        Tick();
        if (task->IsCdnSwitched()) {
            switchedAt = tick;
        }
    }
    EXPECT_EQ(switchedAt, c.switchTick);
    EXPECT_EQ(OfKind(SourceKind::Cdn).size(), c.switchTick == 0 ? 0u : 1u);
}

// A minimum of 0 still counts a task as slow when no bytes arrive at all, while a single byte per
// tick is enough to pass. The 2^32 row keeps the minimum at 64 bits: cut to 32 it would be 0, and
// 1,000,000 bytes a second would never be slower than that.
INSTANTIATE_TEST_SUITE_P(Cases, SlowSpeed,
                         ::testing::Values(
                             // More than 20,000 ms after the start of the run: the 21st one-second tick.
                             SlowCase{"ZeroMinimumAndNoBytes", u"cdn.test", 0, 0, 21},
                             SlowCase{"ZeroMinimumAndBytes", u"cdn.test", 0, 1, 0},
                             SlowCase{"BelowTheMinimum", u"cdn.test", 100'000, 50'000, 21},
                             SlowCase{"AboveTheMinimum", u"cdn.test", 100'000, 200'000, 0},
                             SlowCase{"MinimumOfTwoToTheThirtySecondIsAlwaysSlow", u"cdn.test",
                                      uint64_t{1} << 32, 1'000'000, 21},
                             SlowCase{"EmptyCdnHostNeverSwitches", u"", 100'000, 0, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SourceSelectionTest, TheSlowSwitchLineNamesProgressSpeedAndMinimum) {
    CDownloadTask* task = StartSelection(u"", u"cdn.test", 2048, 1000);
    // The 21st second is the first one more than 20,000 ms after the start. The minimum of 2,048
    // bytes is written as 2.00 KB.
    Tick(21);
    EXPECT_TRUE(HasLine(
        task, u"任务进度0%,已下载0 B,下载速度为0 B/秒低于阈值2.00 KB/秒，切换为第三方cdn下载源：cdn.test"))
        << ToUtf8(task->Log().lines.back());
}

std::vector<ProtoValue> g_cdnReports;
ProtoValue g_statistics;

TEST_F(SourceSelectionTest, OnlyTheCdnSourceReportsItsRequestsAndBytesEveryFifthTick) {
    g_cdnReports.clear();
    queue.SetCdnReportHook([](const ProtoValue& event) { g_cdnReports.push_back(event); });
    CDownloadTask* task = StartSelection(u"", u"cdn.test");
    g_fakes[0]->Fetch(7000);
    Tick(5);
    EXPECT_TRUE(g_cdnReports.empty());  // a domain source never reports
    // The failure of the only source brings in the CDN source. The 7,000 bytes of the domain
    // source must not turn up in the CDN's report.
    g_fakes[0]->End(*task, 5, 7);
    FakePeer* cdn = OfKind(SourceKind::Cdn).at(0);
    cdn->Fetch(3000);
    cdn->Fetch(2000);
    Tick(5);
    ASSERT_EQ(g_cdnReports.size(), 1u);
    const ProtoValue& columns = g_cdnReports[0].get(u"stats_col");
    EXPECT_EQ(g_cdnReports[0].get(u"event_id").string(), u"CDN");
    EXPECT_EQ(columns.get(u"download_type").integer(), 3);
    EXPECT_EQ(columns.get(u"download_channel").string(), u"cdn.test");
    // Two Fetch calls make two visits and 3,000 + 2,000 = 5,000 bytes. Each report covers only
    // what came since the one before, which is why the report at the stop shows a volume of 0.
    EXPECT_EQ(columns.get(u"visit_num").integer(), 2);
    EXPECT_EQ(columns.get(u"download_volume").integer(), 5000);
    queue.CancelDownload(destination);  // a stop reports what came since: nothing
    ASSERT_EQ(g_cdnReports.size(), 2u);
    EXPECT_EQ(g_cdnReports[1].get(u"stats_col").get(u"download_volume").integer(), 0);
    queue.SetCdnReportHook(nullptr);
}

TEST_F(SourceSelectionTest, StatisticsOfARunOf400MsCountAtLeastOneSecond) {
    queue.SetRecordCompleteHook([](CTaskLog& record) { g_statistics = record.root; });
    CDownloadTask* task = StartSelection(u"", u"cdn.test", 0, 1000);
    g_now += 400;
    g_fakes[0]->Receive(1000);
    g_fakes[0]->End(*task, 0, 0);
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_EQ(g_statistics.get(u"size").integer(), 1000);
    EXPECT_EQ(g_statistics.get(u"download_size").integer(), 1000);
    // The duration is raised to one whole second, but the average speed uses the real 400 ms:
    // 1,000 x 1,000 / 400 = 2,500 bytes a second.
    EXPECT_EQ(g_statistics.get(u"time_comsuming").integer(), 1);
    EXPECT_EQ(g_statistics.get(u"avg_speed").integer(), 1000 * 1000 / 400);
    EXPECT_EQ(g_statistics.get(u"status").integer(), 1);
    EXPECT_EQ(g_statistics.get(u"is_cdn").integer(), 0);
    EXPECT_EQ(g_statistics.get(u"file_name").string(), u"setup.exe");
    queue.SetRecordCompleteHook(nullptr);
}

TEST_F(SourceSelectionTest, SourcesAreCountedUnderTheirNamesAndAPauseLineUsesTheirAverages) {
    CDownloadTask* task = StartSelection(u"127.0.0.5", u"cdn.test");
    Tick(4);  // the IP source joins and its sampler starts: a first sample of 0
    FakePeer* ip = OfKind(SourceKind::Ip).at(0);
    g_now += 1500;
    ip->Receive(1310720);
    // A success keeps the source alive with a new block, so the pointer ip stays valid for the
    // rest of the test.
    ip->End(*task, 0, 0);
    Tick();                        // 1,310,720 bytes in 2,500 ms: the mean of 0 and 524,288
    g_fakes[0]->End(*task, 5, 7);  // the domain source goes: its time is counted under its host
    EXPECT_EQ(task->Log().sourceBytes.at(u"127.0.0.5"), 1310720);
    // The domain source lived from the start: 4,000 + 1,500 + 1,000 = 6,500 ms.
    EXPECT_EQ(task->Log().sourceTimes.at(u"files.test"), 6500);
    ip->Receive(4096);  // not sampled: the pause line takes the last mean
    task->AddPauseLine();
    // 1,310,720 of 30,000,000 bytes is 4.3 percent, shown as 4%. The mean of 0 and 524,288 is
    // 262,144 bytes a second, shown as 256.00 KB. The extra 4,096 bytes change neither figure, and
    // the total still rounds to 1.25 MB.
    EXPECT_NE(task->Log().lines.back().find(u"] 暂停下载,4%,已下载1.25 MB,下载速度为256.00 KB/秒"),
              std::u16string::npos)
        << ToUtf8(task->Log().lines.back());
}

TEST_F(SourceSelectionTest, ATaskOfSizeZeroMadeDirectlyDividesByNothing) {
    // The queue refuses size 0; the task itself still must not divide by it.
    DownloadRequest request = Request(0);
    request.cdnHost = u"cdn.test";
    // Made outside the queue's list, so the queue never ticks or ends it, and the test calls each
    // method that divides by size or time itself.
    CDownloadTask task(queue, request);
    task.AddPauseLine();
    EXPECT_NE(task.Log().lines.back().find(u"暂停下载,0%,已下载0 B"), std::u16string::npos);
    task.CheckSlowSpeed(0, 0);  // never started: more than 20 s since its start tick, so it switches
    EXPECT_TRUE(task.IsCdnSwitched());
    EXPECT_TRUE(HasLine(&task, u"任务进度0%,已下载0 B"));
    task.FillStatistics();
    EXPECT_EQ(task.Log().root.get(u"avg_speed").integer(), 0);
}

// The result of one request, how many times the source has been started, and whether it must try
// again or report to the task.
struct DecideCase {
    HttpResult result;
    int32_t startCount;
    PeerNext next;
};

void PrintTo(const DecideCase& row, std::ostream* out) {
    *out << "result (" << row.result.type << ", " << row.result.code << ") at start " << row.startCount
         << ": " << (row.next == PeerNext::Retry ? "retry" : "report");
}

class DecideAfter : public ::testing::TestWithParam<DecideCase> {};

TEST_P(DecideAfter, RetriesOnlyTransientFailuresOnce) {
    const DecideCase& c = GetParam();
    // With 1 as the last argument, a failure that may pass is tried again after the first start
    // and reported after the second. Type and code both count: of type 5 only code 7 is retried
    // here, and of type 3 only 3002.
    EXPECT_EQ(DecideAfterResult(c.result, c.startCount, 1), c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecideAfter,
    ::testing::Values(DecideCase{{0, 0}, 1, PeerNext::Report}, DecideCase{{5, 7}, 1, PeerNext::Retry},
                      DecideCase{{5, 7}, 2, PeerNext::Report}, DecideCase{{5, 0}, 1, PeerNext::Report},
                      DecideCase{{3, 3002}, 1, PeerNext::Retry}, DecideCase{{3, 3002}, 2, PeerNext::Report},
                      DecideCase{{3, 2009}, 1, PeerNext::Report}, DecideCase{{4, 2008}, 1, PeerNext::Report},
                      DecideCase{{4, 404}, 1, PeerNext::Report}, DecideCase{{1, 28}, 1, PeerNext::Report},
                      DecideCase{{5, 1}, 1, PeerNext::Report},    // a refused scheme refuses again
                      DecideCase{{5, 3}, 1, PeerNext::Report}));  // and so does a URL libcurl cannot take

}  // namespace

namespace {

int g_flushes = 0;

// Uses a queue of its own but the dispatcher's single shared instance, so the listener count also
// shows whether something else left a listener behind. A second start must be refused without
// adding another listener, and StopDispatcher has to remove both the listener and the timer.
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

    g_flushes = 0;
    queue.SetStatisticsFlushHook([] { ++g_flushes; });
    for (int tick = 0; tick < 7; ++tick) {
        queue.Tick();
    }
    // Seven ticks flush at the third and the sixth; the seventh only begins the next round of
    // three.
    EXPECT_EQ(g_flushes, 2);
}

}  // namespace
