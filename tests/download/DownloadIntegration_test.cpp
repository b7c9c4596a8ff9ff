// The engine against real servers on loopback: nginx for whole downloads and
// resumes, a raw server for answers nginx never gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "commonlib/download/DAEventDispatcher.h"
#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/download/TaskMetaFile.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/peer/DownloadFileIO.h"
#include "commonlib/peer/DownloadPeer.h"
#include "commonlib/thread/EngineClock.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/MD5.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/System.h"
#include "tests/download/DownloadTestLoop.h"
#include "tests/download/HostMd5.h"
#include "tests/download/RawHttpServer.h"
#include "tests/download/TestContent.h"
#include "tests/support/LocalServers.h"
#include "tests/support/TestPrefix.h"

namespace {

// Collects what a task reports through its plain function callbacks. The context pointer is the
// address of this struct, so it must outlive the task. The -1 defaults keep a task that never
// reported from looking like a success, which is type 0.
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
    // Keeps only the latest total; earlier reports are overwritten.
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
    // The source's callback has no context argument, so it finds its receiver here. The newest
    // PeerEnd takes all reports, and it must stay alive until its sources have stopped.
    static PeerEnd* current;
    static void Callback(uint64_t, int32_t et, int32_t ec, const std::u16string&) {
        ++current->calls;
        current->et = et;
        current->ec = ec;
    }
    void OnEvent(int32_t type, int32_t, int32_t, const ProtoValue& payload) override {
        // The bus carries other events too; only a retry adds its "times" value to the list.
        if (type == kEventRetry) {
            retryTimes.push_back(payload.get(u"times").integer());
        }
    }
    PeerEnd() {
        current = this;
        DAEventDispatcher::Instance()->AddListener(this);
    }
    ~PeerEnd() override { DAEventDispatcher::Instance()->RemoveListener(this); }
};
PeerEnd* PeerEnd::current = nullptr;

class DownloadIntegration : public ::testing::Test {
protected:
    // The key and size are taken from the content the server is meant to deliver, so a download
    // can succeed only with exactly those bytes. Every request reports into the fixture's single
    // outcome.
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
    // True means only that the task has ended, well or badly; the caller still has to look at
    // outcome.type and outcome.code.
    bool RunToEnd(int timeoutMs) {
        return loop.RunUntil([this] { return outcome.calls > 0; }, timeoutMs);
    }
    // Until the task's progress reports `bytes` while it still runs. Read from its
    // reports: the task itself is gone once it ends.
    ::testing::AssertionResult RunUntilProgress(uint64_t bytes, int timeoutMs) {
        // The end of the download also stops the wait, so a task that failed early is reported at
        // once and not after the whole timeout.
        if (!loop.RunUntil([&] { return outcome.completed >= bytes || outcome.calls > 0; }, timeoutMs)) {
            return ::testing::AssertionFailure() << "progress stopped at " << outcome.completed;
        }
        // Enough bytes are no success if the task is already over: the callers go on to cancel it
        // or to tamper with its file while it runs.
        if (outcome.calls > 0) {
            return ::testing::AssertionFailure()
                   << "the download ended before " << bytes << " bytes were reported";
        }
        return ::testing::AssertionSuccess();
    }
    std::string Host(const std::u16string& path) { return prefix.Host(path); }
    // The data file as a task holds it: open, locked and `size` bytes long.
    CRefPtr<CDataFile> OpenData(uint64_t size) {
        uint32_t error = 0;
        CRefPtr<CDataFile> file = CDataFile::Open(data, error);
        // Passing false keeps bytes already in the file, so a test can fill it first and then see
        // which of them were overwritten. A null file skips the sizing and prints the open error.
        EXPECT_TRUE(file && CreateEmptyFile(*file, size, false)) << error;
        return file;
    }

    // Declared first, so it is built before the loop and the outcome and destroyed after them.
    TestPrefix prefix;
    DownloadTestLoop loop;
    Outcome outcome;
    CDownloadTaskQueue* queue = CDownloadTaskQueue::Instance();
    const std::u16string destination = u"C:\\package.bin";
    // Written out by hand, and it must match the name the queue derives from destination, because
    // the tests look for the task's data file here.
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
    // The first check compares with the bytes in memory, the second with the file the server read,
    // both through a hash computed on the host file.
    EXPECT_EQ(FromUtf8(HostMd5Sum(Host(destination))), Md5Of(content));
    EXPECT_EQ(HostMd5Sum(Host(destination)), HostMd5Sum(nginx.DocRoot() + "/big.bin"));
    // Success must leave neither temporary file behind; a negative size means the file is gone.
    EXPECT_LT(GetFileSize(data), 0);
    EXPECT_LT(GetFileSize(MetaFilePath(data)), 0);
}

TEST_F(DownloadIntegration, ASizeOneByteOverWholeBlocksFetchesItsLastByteToo) {
    NginxServer nginx;
    // Two blocks of 1310720 cover offsets 0 to 2621439. The cut to 2621441 bytes leaves a third
    // block that is only offset 2621440.
    const std::string content = RandomBytes(2 * 1310720 + 4, 2).substr(0, 2 * 1310720 + 1);
    nginx.Put("odd.bin", content);
    ASSERT_TRUE(queue->StartDownload(Request(nginx.BaseUrl() + "/odd.bin", content)));
    ASSERT_TRUE(RunToEnd(30000));
    EXPECT_EQ(outcome.type, 0);
    EXPECT_EQ(GetFileSize(destination), static_cast<int64_t>(content.size()));
    EXPECT_EQ(FromUtf8(HostMd5Sum(Host(destination))), Md5Of(content));
    EXPECT_NE(nginx.AccessLog().find("206 1 "), std::string::npos);  // the one-byte range was asked for
}

TEST_F(DownloadIntegration, AResumedDownloadFetchesOnlyTheMissingRanges) {
    // Slowed, so that a progress report (one a second) passes half before the end:
    // from one source at 2 MB/s to four at 8 MB/s, half to whole lasts over a second.
    NginxServer nginx(NginxServer::Options{false, "limit_rate 2m; sendfile_max_chunk 64k;"});
    const std::string content = RandomBytes(20 << 20, 3);
    nginx.Put("half.bin", content);
    ASSERT_TRUE(queue->StartDownload(Request(nginx.BaseUrl() + "/half.bin", content)));
    ASSERT_TRUE(RunUntilProgress(content.size() / 2, 60000));
    // Cancelling keeps the data file and the saved progress, from which the second StartDownload
    // resumes.
    queue->CancelDownload(destination);
    queue->MetaSaver().WaitIdle();  // the stop's save runs beside the loop

    CTaskMetaFile meta;
    ASSERT_TRUE(meta.LoadFile(MetaFilePath(data)));
    // The saved record is checked against the expected size and hash before its gaps are used.
    AcceptedProgress saved = AcceptProgressRecord(meta, content.size(), Md5Of(content), content.size());
    ASSERT_TRUE(saved.progress);
    // CountUpTo takes the last offset, inclusive, hence the size minus one.
    uint64_t missing = saved.progress->gaps.CountUpTo(content.size() - 1);
    ASSERT_GT(missing, 0u);
    // At least half was reported before the stop, and one block of slack is allowed for progress
    // not yet saved: 10485760 + 1310720 = 11796480 bytes at most.
    ASSERT_LE(missing, content.size() / 2 + 1310720);

    loop.RunUntil([] { return false; }, 300);  // let the stopped transfers reach nginx's log
    // Marks where the second run begins in the log, so that the first run's answers stay out of
    // the sum.
    size_t firstRunAnswers = ServedBodies(nginx.AccessLog()).size();
    ASSERT_TRUE(queue->StartDownload(Request(nginx.BaseUrl() + "/half.bin", content)));
    ASSERT_TRUE(RunToEnd(60000));
    EXPECT_EQ(outcome.type, 0);
    EXPECT_EQ(FromUtf8(HostMd5Sum(Host(destination))), Md5Of(content));
    loop.RunUntil([] { return false; }, 100);
    // Equality checks both directions: a larger sum means that saved bytes were fetched again, a
    // smaller one that a gap was not fetched from the server.
    EXPECT_EQ(Sum(ServedBodies(nginx.AccessLog()), firstRunAnswers), missing);
}

TEST_F(DownloadIntegration, ANotFoundFileFailsItsSourceAtOnceAndTheTaskEndsWith809) {
    NginxServer nginx;
    {
        // The inner scope matters: the peer must release the data file before the queue opens the
        // same path below, or that open would meet the lock.
        PeerEnd end;
        // The source holds the data file (and its lock) for as long as it lives.
        CHttpDownloadPeer peer(OpenData(100), u"k", FromUtf8(nginx.BaseUrl() + "/missing.bin"), false);
        peer.SetDoneCallback(&PeerEnd::Callback);
        ASSERT_TRUE(peer.Start(DownloadBlock{0, 99, 0}));
        ASSERT_TRUE(loop.RunUntil([&] { return end.calls > 0; }, 10000));
        // An HTTP status ends the source with type 4 and the status as its code, and without a
        // retry.
        EXPECT_EQ(end.et, 4);
        EXPECT_EQ(end.ec, 404);
        EXPECT_TRUE(end.retryTimes.empty());
        peer.StopSource();
    }

    // Static, because the clock is a plain function pointer and its lambda cannot capture. Time
    // stands still until the test adds to it.
    static uint64_t now = 5'000'000;
    SetEngineClockForTesting([] { return now; });
    const std::string content(100, 'x');
    ASSERT_TRUE(queue->StartDownload(Request(nginx.BaseUrl() + "/missing.bin", content)));
    ASSERT_NE(queue->FindByPath(destination), nullptr);
    ASSERT_TRUE(loop.RunUntil(
        [&] {
            const CDownloadTask* task = queue->FindByPath(destination);  // null once it ended
            return task == nullptr || task->PeerCount() == 0;
        },
        10000));
    // Losing its last source does not end the task by itself; that takes the timer and the limit.
    ASSERT_EQ(outcome.calls, 0);
    // The first tick sees the task without sources at the frozen time. The second comes one
    // millisecond past the limit and ends it.
    queue->OnTimer();
    now += kNoSourceLimitMs + 1;
    queue->OnTimer();
    SetEngineClockForTesting(nullptr);
    EXPECT_EQ(outcome.type, 3);
    EXPECT_EQ(outcome.code, 809);
    EXPECT_EQ(queue->TaskCount(), 0u);
}

TEST_F(DownloadIntegration, APinnedSourceRestartsOnceAtARelativeLocationAndARedirectLoopEnds) {
    // With absolute_redirect off, nginx sends the Location as written here. Resolved against /old,
    // ../files/new.bin becomes /files/new.bin.
    NginxServer nginx(NginxServer::Options{false,
                                           "absolute_redirect off;\n"
                                           "    location = /old { return 302 ../files/new.bin; }\n"
                                           "    location = /loop1 { return 302 /loop2; }\n"
                                           "    location = /loop2 { return 302 /loop1; }"});
    nginx.Put("files/new.bin", std::string(100, 'N'));
    CRefPtr<CDataFile> file = OpenData(100);
    PeerEnd end;
    const std::u16string old = FromUtf8(nginx.BaseUrl() + "/old");
    CHttpDownloadPeer peer(file, u"k", old, true);
    peer.SetIP(u"127.0.0.1", static_cast<uint16_t>(nginx.Port()));
    peer.SetDoneCallback(&PeerEnd::Callback);
    ASSERT_TRUE(peer.Start(DownloadBlock{0, 99, 0}));
    ASSERT_TRUE(loop.RunUntil([&] { return end.calls > 0; }, 10000));
    EXPECT_EQ(end.et, 0);
    EXPECT_EQ(TestPrefix::ReadHostFile(Host(data)), std::string(100, 'N'));
    EXPECT_EQ(peer.GetUrl(), old);  // pinned again with its first URL
    EXPECT_EQ(peer.GetName(), u"127.0.0.1");
    peer.StopSource();

    // Shares the handle that is already open, since a second open of the data file would fail on
    // its lock.
    CHttpDownloadPeer looping(file, u"k", FromUtf8(nginx.BaseUrl() + "/loop1"), true);
    looping.SetIP(u"127.0.0.1", static_cast<uint16_t>(nginx.Port()));
    looping.SetDoneCallback(&PeerEnd::Callback);
    // Without this reset the wait below would be satisfied at once by the first source's end.
    end.calls = 0;
    ASSERT_TRUE(looping.Start(DownloadBlock{0, 99, 0}));
    ASSERT_TRUE(loop.RunUntil([&] { return end.calls > 0; }, 20000));
    // The bound below works out as 2 + 3 * 7 = 23 answers: two for the first source (/old and the
    // file), then up to seven for each transfer, its first request and six followed redirects.
    EXPECT_EQ(end.et, 5);  // too many redirects, after one restart and one retry
    // Bounded: each transfer follows at most six (libcurl's limit) before its restart or
    // end, and there are three transfers: the first, the restart and its one retry.
    EXPECT_LE(ServedBodies(nginx.AccessLog()).size(), 2u + 3u * 7u);
    looping.StopSource();
}

TEST_F(DownloadIntegration, AFullDiskEndsTheTaskAtOnceWithItsError) {
    NginxServer nginx;
    const std::string content = RandomBytes(3 << 20, 25);
    nginx.Put("full.bin", content);
    // Arms far more failures than one, so that writes from several blocks, or a repeated attempt,
    // would fail as well.
    platform::FailNextWritesForTesting(platform::ERROR_DISK_FULL, 1000);
    ASSERT_TRUE(queue->StartDownload(Request(nginx.BaseUrl() + "/full.bin", content)));
    const uint64_t started = EngineNowMs();
    ASSERT_TRUE(RunToEnd(30000));
    // Disarms what is left of the thousand, which would otherwise hit writes of later tests in
    // this process.
    platform::FailNextWritesForTesting(platform::ERROR_DISK_FULL, 0);
    EXPECT_EQ(outcome.type, 1);
    // ERROR_DISK_FULL as a number, under type 1, which marks a system error.
    EXPECT_EQ(outcome.code, 112);
    EXPECT_LT(EngineNowMs() - started, kNoSourceLimitMs);  // not after the sources ran out
    EXPECT_LT(GetFileSize(destination), 0);
}

// What happens to the data file's name while the download runs.
struct TamperCase {
    const char* name;
    // Receives the host paths of the data file and of a prepared second file. It runs once,
    // between two turns of the loop, while the task still holds the data file open.
    void (*tamper)(const std::string& dataHost, const std::string& elsewhere);
};

// Each row changes only the name. On a POSIX system the task's open handle still refers to the old
// file, so its writes go on succeeding and only a look at the name can reveal the change.
const TamperCase kTampers[] = {
    {"Deleted", [](const std::string& data, const std::string&) { ::unlink(data.c_str()); }},
    {"ReplacedByAnotherFile",
     [](const std::string& data, const std::string& elsewhere) {
         ::rename(elsewhere.c_str(), data.c_str());  // a whole file of the same size takes the name
     }},
    {"ReplacedByALink",
     [](const std::string& data, const std::string& elsewhere) {
         ::unlink(data.c_str());
         ::symlink(elsewhere.c_str(), data.c_str());
     }},
};

class DataFileTampered : public DownloadIntegration, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(DataFileTampered, DuringTheDownloadFailsTheTaskAndNothingReachesTheDestination) {
    // Slow enough that the tampering at 1 MiB of progress comes well before the end of the 6 MiB.
    NginxServer nginx(NginxServer::Options{false, "limit_rate 1m; sendfile_max_chunk 64k;"});
    const std::string content = RandomBytes(6 << 20, 21);
    nginx.Put("slow.bin", content);
    const std::string elsewhere = prefix.DriveHost('D') + "/other.bin";
    // Other bytes but the same size, so that a check of the size alone would accept the
    // replacement.
    const std::string other = RandomBytes(content.size(), 22);
    TestPrefix::WriteHostFile(elsewhere, other);
    ASSERT_TRUE(queue->StartDownload(Request(nginx.BaseUrl() + "/slow.bin", content)));
    ASSERT_TRUE(RunUntilProgress(1u << 20, 20000)) << outcome.type << " " << outcome.code;
    GetParam().tamper(Host(data), elsewhere);
    ASSERT_TRUE(RunToEnd(30000));
    EXPECT_EQ(outcome.type, 3);
    EXPECT_EQ(outcome.code, kDownloadErrorDataFileLost);
    EXPECT_LT(GetFileSize(destination), 0);
    EXPECT_LT(GetFileSize(MetaFilePath(data)), 0);  // its progress belonged to the file that went
    // Only this row leaves the second file in its place as a link target; the rename row moves it
    // away.
    if (std::string(GetParam().name) == "ReplacedByALink") {
        EXPECT_EQ(FromUtf8(HostMd5Sum(elsewhere)), Md5Of(other));  // the link's target is never written
    }
}

// GoogleTest finds this by argument lookup and prints the row's name in failures, where it would
// otherwise dump the struct's bytes.
void PrintTo(const TamperCase& row, std::ostream* out) {
    *out << row.name;
}

INSTANTIATE_TEST_SUITE_P(Names, DataFileTampered, ::testing::ValuesIn(kTampers),
                         [](const auto& row) { return std::string(row.param.name); });

// The order is shared with LinkRow::which and Name(); a new entry has to be added in all three
// places.
const char* const kTemporaryNames[] = {"DataFile", "MetaFile", "MetaBackup"};

// A link planted at one of the task's temporary names, before a first run or before a resume.
struct LinkRow {
    int which;  // of kTemporaryNames
    bool resume;
};

void PrintTo(const LinkRow& row, std::ostream* out) {
    *out << kTemporaryNames[row.which] << (row.resume ? " before a resume" : " before a first run");
}

// Every temporary name appears twice, once for a first run and once for a resume.
const LinkRow kLinkRows[] = {{0, false}, {0, true}, {1, false}, {1, true}, {2, false}, {2, true}};

class LinkAtATemporaryName : public DownloadIntegration, public ::testing::WithParamInterface<LinkRow> {
protected:
    // The names nest: the meta file's is derived from the data file's, and the backup's from the
    // meta file's.
    std::u16string Name(int which) const {
        return which == 0 ? data : which == 1 ? MetaFilePath(data) : MetaBackupPath(MetaFilePath(data));
    }
    // Uses lstat, which looks at the link itself; stat would follow it and describe the target.
    static bool IsLink(const std::string& host) {
        struct stat st {};
        return ::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    static bool IsRegularFile(const std::string& host) {
        struct stat st {};
        return ::lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    // With lstat a link whose target is gone still counts as existing, so a leftover link cannot
    // slip through.
    static bool Exists(const std::string& host) {
        struct stat st {};
        return ::lstat(host.c_str(), &st) == 0;
    }
};

// The engine clock: the system tick, plus what a test adds.
std::atomic<uint64_t> g_skipMs{0};
// Unlike the frozen clocks of other tests, this one keeps running, and raising g_skipMs makes it
// jump ahead.
uint64_t SkippingClock() {
    return platform::GetTickCount64() + g_skipMs.load();
}

TEST_P(LinkAtATemporaryName, IsRemovedAsALinkAndItsTargetKeepsItsBytes) {
    const auto [which, resume] = GetParam();
    // 1 MB/s for each answer, five whole blocks and a quarter of one: from the first
    // finished block on, whichever it is, at least one more block takes a second.
    NginxServer nginx(NginxServer::Options{false, "limit_rate 1m; sendfile_max_chunk 64k;"});
    const std::string content = RandomBytes(5 * kHttpBlockLimit + kHttpBlockLimit / 5, 23);
    nginx.Put("file.bin", content);
    if (resume) {
        ASSERT_TRUE(queue->StartDownload(Request(nginx.BaseUrl() + "/file.bin", content)));
        // A single reported byte is enough here: the run only has to leave saved progress for the
        // resume.
        ASSERT_TRUE(RunUntilProgress(1, 30000));
        queue->CancelDownload(destination);
        queue->MetaSaver().WaitIdle();
        // Without a saved meta file the second run would be a first run under another name.
        ASSERT_GT(GetFileSize(MetaFilePath(data)), 0);
    }
    // A file of the same size for the data file, a short text for the others.
    const std::string target =
        which == 0 ? RandomBytes(content.size(), 24) : "a text file of thirty-four bytes\n!";
    // Lies on another drive of the prefix, apart from the task's own files, so any change to it
    // must have come through the link.
    const std::string targetHost = prefix.DriveHost('D') + "/target";
    TestPrefix::WriteHostFile(targetHost, target);
    const std::string nameHost = Host(Name(which));
    ::unlink(nameHost.c_str());
    // symlink fails if the name is taken, so the name is cleared first. That unlink's result is
    // ignored because before a first run there is nothing to remove.
    ASSERT_EQ(::symlink(targetHost.c_str(), nameHost.c_str()), 0);

    // Counts the meta files this run writes; a write that began runs to its end.
    std::atomic<int> writes{0};
    CMetaSaver& saver = queue->MetaSaver();
    saver.SetMidWriteHookForTesting([&writes] { ++writes; });
    // Runs on each way out, including a failed ASSERT. It waits for the saver before it clears the
    // hook, because the hook writes to the local counter, which is declared earlier and so
    // outlives this guard.
    struct Unhook {
        CMetaSaver& saver;
        ~Unhook() {
            saver.WaitIdle();
            saver.SetMidWriteHookForTesting(nullptr);
        }
    } unhook{saver};
    // Puts the real clock back on every exit, so a failed row cannot leave its clock to the next
    // test.
    struct RealClock {
        ~RealClock() { SetEngineClockForTesting(nullptr); }
    } realClock;
    // The global keeps the value from the previous row, so it must return to zero before the clock
    // is installed.
    g_skipMs = 0;
    SetEngineClockForTesting(&SkippingClock);
    ASSERT_TRUE(queue->StartDownload(Request(nginx.BaseUrl() + "/file.bin", content)));
    // Set only after the start: the jump makes the save interval appear to have passed since then.
    // Set before it, the jump would be part of the starting time and bring no save forward.
    g_skipMs = kMetaSaveIntervalMs;  // each finished block is saved at once, the first one too
    // A save has to happen during the run, or the rows for the meta file and its backup would pass
    // without those names being used.
    ASSERT_TRUE(loop.RunUntil([&] { return writes > 0 || outcome.calls > 0; }, 30000));
    ASSERT_EQ(outcome.calls, 0) << "the download ended before a save: " << outcome.type << " "
                                << outcome.code;
    ASSERT_TRUE(RunToEnd(30000));
    EXPECT_EQ(outcome.type, 0);
    EXPECT_EQ(outcome.code, 0);
    // After success the temporary name must be empty: neither the planted link nor a file that
    // took its place may remain.
    EXPECT_FALSE(Exists(nameHost)) << (IsLink(nameHost) ? "the link is still there" : "a file is left there");
    // The same file as targetHost, seen through its drive path. Its length is checked apart from
    // its hash, so a resize is named as such.
    EXPECT_EQ(GetFileSize(u"D:\\target"), static_cast<int64_t>(target.size()));
    EXPECT_EQ(FromUtf8(HostMd5Sum(targetHost)), Md5Of(target)) << "the link's target was written";
    EXPECT_TRUE(IsRegularFile(Host(destination)));  // the file itself, never a link to somebody else's
    EXPECT_EQ(FromUtf8(HostMd5Sum(Host(destination))), Md5Of(content));
}

INSTANTIATE_TEST_SUITE_P(Names, LinkAtATemporaryName, ::testing::ValuesIn(kLinkRows), [](const auto& row) {
    return std::string(kTemporaryNames[row.param.which]) +
           (row.param.resume ? "BeforeAResume" : "BeforeAFirstRun");
});

// A redirect off HTTP: where it points, and whether a listener stands there.
struct SchemeCase {
    const char* name;
    // Builds the Location value around the listener's port, so that a followed redirect would
    // arrive where it can be counted.
    std::string (*location)(int victimPort);
};

// The first three rows point at the listener and would show up as connections. The file row
// ignores the port; if it were followed, foreign bytes would appear in the data file.
const SchemeCase kRefusedSchemes[] = {
    {"Gopher",
     [](int port) { return "gopher://127.0.0.1:" + std::to_string(port) + "/_SET%20pwned%201%0D%0A"; }},
    {"Dict", [](int port) { return "dict://127.0.0.1:" + std::to_string(port) + "/SET:pwned:1"; }},
    {"Ftp", [](int port) { return "ftp://127.0.0.1:" + std::to_string(port) + "/x"; }},
    {"File", [](int) { return std::string("file:///etc/hostname"); }},
};

void PrintTo(const SchemeCase& row, std::ostream* out) {
    *out << row.name;
}

// Each scheme is tried with and without a pinned address, four times two tests, because the two
// kinds of source are set up differently.
class RedirectOffHttp : public DownloadIntegration,
                        public ::testing::WithParamInterface<std::tuple<SchemeCase, bool>> {};

TEST_P(RedirectOffHttp, EndsTheSourceWithoutAConnectionOrARetry) {
    const auto& [scheme, pinned] = GetParam();
    // Its answer does not matter; only the number of connections is read.
    RawHttpServer victim([](uint64_t, uint64_t) { return std::string(); });
    const std::string location = scheme.location(victim.Port());
    // Captures location by reference, which holds because the string is declared first and so
    // outlives the server.
    RawHttpServer redirector([&location](uint64_t, uint64_t) {
        return RawAnswer(302, "Location: " + location + "\r\nContent-Length: 0\r\n", "");
    });
    PeerEnd end;
    // Known bytes go in before the open, which keeps them, so that a single stray write would be
    // visible.
    TestPrefix::WriteHostFile(Host(data), std::string(100, 'A'));
    CRefPtr<CDataFile> file = OpenData(100);
    CHttpDownloadPeer peer(file, u"k", FromUtf8(redirector.Url("/f")), pinned);
    if (pinned) {
        peer.SetIP(u"127.0.0.1", static_cast<uint16_t>(redirector.Port()));
    }
    peer.SetDoneCallback(&PeerEnd::Callback);
    ASSERT_TRUE(peer.Start(DownloadBlock{0, 99, 0}));
    ASSERT_TRUE(loop.RunUntil([&] { return end.calls > 0; }, 10000));
    // Type 5 stands for a transport failure, with libcurl's own result as the code.
    EXPECT_EQ(end.et, 5);
    EXPECT_EQ(end.ec, 1);  // CURLE_UNSUPPORTED_PROTOCOL
    EXPECT_TRUE(end.retryTimes.empty());
    EXPECT_EQ(victim.Connections(), 0);
    EXPECT_EQ(TestPrefix::ReadHostFile(Host(data)), std::string(100, 'A'));
    peer.StopSource();
}

INSTANTIATE_TEST_SUITE_P(Schemes, RedirectOffHttp,
                         ::testing::Combine(::testing::ValuesIn(kRefusedSchemes), ::testing::Bool()),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    (std::get<1>(row.param) ? "FromAPinnedSource" : "FromTheDomainSource");
                         });

// A mirror that redirects to the origin, announcing a length, an encoding and a
// signature of its own on the redirect; the origin's answer is what counts.
struct OriginCase {
    const char* name;
    // Both offsets are inclusive, as in an HTTP range, so the body is end - start + 1 bytes long.
    std::string (*answer)(uint64_t start, uint64_t end);
};

std::string RangeOf(uint64_t s, uint64_t e) {
    return "Content-Range: bytes " + std::to_string(s) + "-" + std::to_string(e) + "/100\r\n";
}

// Both rows give a correct answer in a form that is easy to misread: a header name in lower case,
// which HTTP treats as equal, and a body with no Content-Length at all.
const OriginCase kOrigins[] = {
    {"LowerCaseLength",
     [](uint64_t s, uint64_t e) {
         return RawAnswer(206, "content-length: " + std::to_string(e - s + 1) + "\r\n" + RangeOf(s, e),
                          std::string(e - s + 1, 'O'));
     }},
    {"Chunked",
     [](uint64_t s, uint64_t e) {
         char size[16];
         // Chunk sizes are hexadecimal: the ten bytes of block 10 to 19 are announced as "a". The
         // zero chunk after them ends the body.
         std::snprintf(size, sizeof(size), "%llx", static_cast<unsigned long long>(e - s + 1));
         return RawAnswer(206, "Transfer-Encoding: chunked\r\n" + RangeOf(s, e),
                          std::string(size) + "\r\n" + std::string(e - s + 1, 'O') + "\r\n0\r\n\r\n");
     }},
};

class ThroughARedirectingMirror : public DownloadIntegration,
                                  public ::testing::WithParamInterface<OriginCase> {};

TEST_P(ThroughARedirectingMirror, TheBlockIsCheckedAgainstTheOriginsAnswer) {
    RawHttpServer origin(GetParam().answer);
    const std::string target = origin.Url("/f");
    // If these headers were kept for the final answer, the block would fail twice: 5 is not its
    // length of ten, and a gzip encoding is refused.
    RawHttpServer mirror([&target](uint64_t, uint64_t) {
        return RawAnswer(302, "Location: " + target + "\r\nContent-Length: 5\r\nContent-Encoding: gzip\r\n",
                         "moved");
    });
    PeerEnd end;
    TestPrefix::WriteHostFile(Host(data), std::string(100, 'A'));
    CRefPtr<CDataFile> file = OpenData(100);
    CHttpDownloadPeer peer(file, u"k", FromUtf8(mirror.Url("/f")), false);
    peer.SetDoneCallback(&PeerEnd::Callback);
    ASSERT_TRUE(peer.Start(DownloadBlock{10, 19, 0}));
    ASSERT_TRUE(loop.RunUntil([&] { return end.calls > 0; }, 10000));
    EXPECT_EQ(end.et, 0);
    EXPECT_EQ(end.ec, 0);
    // Only offsets 10 to 19 may change. The redirect's own body, "moved", must not show up either.
    EXPECT_EQ(TestPrefix::ReadHostFile(Host(data)),
              std::string(10, 'A') + std::string(10, 'O') + std::string(80, 'A'));
    peer.StopSource();
}

INSTANTIATE_TEST_SUITE_P(Origins, ThroughARedirectingMirror, ::testing::ValuesIn(kOrigins),
                         [](const auto& row) { return std::string(row.param.name); });

// One faulty answer and the error pair it must lead to.
struct FaultCase {
    const char* name;
    std::function<std::string(uint64_t, uint64_t)> answer;
    int32_t et;
    int32_t ec;
};

void PrintTo(const FaultCase& row, std::ostream* out) {
    *out << row.name << " (expected et " << row.et << ", ec " << row.ec << ")";
}

class DownloadFaults : public DownloadIntegration, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DownloadFaults, FailTheBlockAndLeaveTheRestOfTheFileAlone) {
    const FaultCase& c = GetParam();
    // Plays the row's answer for each request, with the requested offsets passed in.
    RawHttpServer server(c.answer);
    PeerEnd end;
    TestPrefix::WriteHostFile(Host(data), std::string(100, 'A'));
    CRefPtr<CDataFile> file = OpenData(100);
    CHttpDownloadPeer peer(file, u"k", FromUtf8(server.Url("/f")), false);
    peer.SetDoneCallback(&PeerEnd::Callback);
    ASSERT_TRUE(peer.Start(DownloadBlock{10, 19, 0}));
    ASSERT_TRUE(loop.RunUntil([&] { return end.calls > 0; }, 10000));
    EXPECT_EQ(end.et, c.et);
    EXPECT_EQ(end.ec, c.ec);
    std::string bytes = TestPrefix::ReadHostFile(Host(data));
    // An ASSERT, because substr(20) below throws if the file is shorter than that.
    ASSERT_EQ(bytes.size(), 100u);
    // Only the bytes outside the block are compared for every row: part of a bad answer may
    // already lie inside it, and that block counts as not done.
    EXPECT_EQ(bytes.substr(0, 10), std::string(10, 'A'));
    EXPECT_EQ(bytes.substr(20), std::string(80, 'A'));
    if (c.et == 4) {
        EXPECT_EQ(bytes, std::string(100, 'A'));  // no byte of a full answer lands anywhere
    }
    peer.StopSource();
}

// The length equals the data file's, so this is what a server sends when it ignores the range.
std::string Whole(char fill) {
    return std::string(100, fill);
}

// Each row is asked for block 10 to 19, so e - s is 9 and a correct body has e - s + 1 = 10 bytes.
// Type 4 marks the full answer; the other rows end with type 3, where the code separates a wrong
// length or range (2009) from an encoding (2012).
INSTANTIATE_TEST_SUITE_P(
    Answers, DownloadFaults,
    ::testing::Values(
        FaultCase{"FullAnswerToARange",
                  [](uint64_t, uint64_t) { return RawAnswer(200, "Content-Length: 100\r\n", Whole('F')); }, 4,
                  2008},
        FaultCase{"WrongContentLength",
                  [](uint64_t s, uint64_t e) {
                      // Nine bytes under a matching length: the answer agrees with itself but is
                      // one byte short of the block.
                      return RawAnswer(206, "Content-Length: " + std::to_string(e - s) + "\r\n",
                                       std::string(e - s, 'W'));
                  },
                  3, 2009},
        FaultCase{"MoreBytesThanAskedWithTheirLength",
                  [](uint64_t s, uint64_t e) {
                      // 9 + 51 = 60 bytes, fifty more than the block holds.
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
                      // Ten bytes as asked, but labelled 11 to 20, so the length alone would let
                      // them through.
                      return RawAnswer(206,
                                       "Content-Length: " + std::to_string(e - s + 1) +
                                           "\r\nContent-Range: bytes " + std::to_string(s + 1) + "-" +
                                           std::to_string(e + 1) + "/100\r\n",
                                       std::string(e - s + 1, 'R'));
                  },
                  3, 2009},
        FaultCase{"ARangeThatCannotBeRead",
                  [](uint64_t s, uint64_t e) {
                      // "bytes=-19" is the form of a request's Range header, not of a
                      // Content-Range, which would read "bytes 10-19/100".
                      return RawAnswer(206,
                                       "Content-Length: " + std::to_string(e - s + 1) +
                                           "\r\nContent-Range: bytes=-" + std::to_string(e) + "\r\n",
                                       std::string(e - s + 1, 'R'));
                  },
                  3, 2009},
        // The request asks for no encoding: a gzip body is not the file's bytes.
        FaultCase{"AnEncodingThatWasNotAskedFor",
                  [](uint64_t s, uint64_t e) {
                      // The length is right, so only the encoding header can give this answer
                      // away.
                      return RawAnswer(
                          206,
                          "Content-Length: " + std::to_string(e - s + 1) + "\r\nContent-Encoding: gzip\r\n",
                          std::string(e - s + 1, 'Z'));
                  },
                  3, 2012},
        FaultCase{"FewerBytesThanAskedWithoutALength",
                  [](uint64_t s, uint64_t e) { return RawAnswer(206, "", std::string(e - s, 'S')); }, 3,
                  2009}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DownloadIntegration, ATransportErrorIsRetriedOnceAfterHalfASecondOfEngineTime) {
    static uint64_t now = 9'000'000;
    SetEngineClockForTesting([] { return now; });
    // An empty answer closes the connection without a status line, which the client sees as a
    // transport error and not as an HTTP one.
    RawHttpServer server([](uint64_t, uint64_t) { return std::string(); });  // closes at once
    PeerEnd end;
    CRefPtr<CDataFile> file = OpenData(100);
    CHttpDownloadPeer peer(file, u"k", FromUtf8(server.Url("/f")), false);
    peer.SetDoneCallback(&PeerEnd::Callback);
    ASSERT_TRUE(peer.Start(DownloadBlock{0, 0, 0}));
    ASSERT_TRUE(loop.RunUntil([&] { return !end.retryTimes.empty(); }, 10000));
    // The event carries the number of the retry, counted from one.
    EXPECT_EQ(end.retryTimes, (std::vector<int64_t>{1}));
    EXPECT_EQ(server.LastRange(), "bytes=0-0");  // a single byte is still a range
    EXPECT_EQ(peer.State(), PeerState::RetryWait);
    // One millisecond short of the delay: the step below must leave the source waiting.
    now += CHttpDownloadPeer::kRetryDelayMs - 1;
    DownloadHttpMgr()->RetryWaitStep();
    EXPECT_EQ(peer.State(), PeerState::RetryWait);
    // Exactly the delay has now passed, and that is enough; the limit is inclusive.
    now += 1;
    DownloadHttpMgr()->RetryWaitStep();
    ASSERT_TRUE(loop.RunUntil([&] { return end.calls > 0; }, 10000));
    SetEngineClockForTesting(nullptr);
    EXPECT_EQ(end.et, 5);
    // The first attempt and its one retry. The second failure ends the source and announces no
    // further retry.
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(end.retryTimes.size(), 1u);
    peer.StopSource();
}

}  // namespace
