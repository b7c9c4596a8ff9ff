// One install attempt end to end inside the process: the description and the
// package from a loopback server, the download engine, MD5 verification, the
// sample package run into a drive of the test's prefix, the launcher's files,
// the sample launcher started, and the statistics at a loopback collector.
#include "Updater/InstallFlow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>

#include "AppSettings.h"
#include "Updater/DescriptionSignature.h"
#include "Updater/ExistingInstall.h"
#include "Updater/InstallDescription.h"
#include "Updater/Installation.h"
#include "Updater/PackageProcess.h"
#include "commonlib/http/SpareAddress.h"
#include "commonlib/logger/BigDataLog.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Ed25519.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/PathSpace.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/System.h"
#include "tests/support/LocalServers.h"
#include "tests/support/SampleLauncher.h"
#include "tests/support/TestPrefix.h"
#include "tests/telemetry/Collector.h"
#include "tests/updater/InstallTestBench.h"

namespace {

// Install attempts of CInstallFlow run here against loopback servers and are judged from outside:
// boxes, posted messages, the close result, files on the prefix's drives, request counts and
// collected records. InstallFlowTest fills the process-wide settings, a test alters them or
// m_context, Start() creates the flow, and m_loop delivers its messages until the window closes
// and the worker ends. Settings and context must be in place before Start(). Later fixtures call
// the flow's callbacks directly, stop at its startup decision, or test the folder rules without a
// flow.
constexpr const char16_t* kDir = u"D:\\Pinebrook\\Solvane";
// An upper bound for a wait, not a delay: RunUntil returns as soon as its condition holds, so the
// full time is spent only when something is wrong.
constexpr int kLimitMs = 20000;

std::string Md5Of(const std::string& bytes) {
    return IndependentMd5(bytes);
}

class InstallFlowTest : public testing::Test {
protected:
    // The members are constructed before this body runs, so both servers can already give their
    // addresses. What is set on the singletons here outlives the test and is put back by the
    // destructor.
    InstallFlowTest() {
        m_package = TestPrefix::ReadHostFile(VK_SAMPLE_PACKAGE);
        AppSettings& settings = *AppSettings::Instance();
        settings.config.exists = true;
        settings.config.updateUrl = m_server.Url("/desc.txt");
        CSpareAddress::Instance()->Configure(SpareAddressValues{});
        CBigDataLog::Instance()->SetUrl(m_collector.Url("/stats"));
        platform::SetModuleFileNameForTesting(u"D:\\Setup\\installer.exe");
        m_server.SetPackage(m_package);
        // Comes after m_package is read, because the served Size is its length and the Md5 its
        // digest.
        ServeDescription(ToUtf8(FromUtf8(Md5Of(m_package))));
        m_context.installDir = kDir;
        // The game and channel numbers come back in the launcher's arguments as "-i 249" and
        // "--tgid 7", and the channel also in tg.id.
        m_context.gameId = 249;
        m_context.channelId = u"7";
        m_context.international = true;
        // Hidden mode is the default, in which a failure closes the window without a box. A test
        // that expects a box sets this to false before the flow is created.
        m_context.hidden = true;
        m_context.autoStartOption = 1;
    }
    // The order counts: the window lets go of the flow before the flow is destroyed, and the
    // process-wide values are reset last, when nothing of this attempt uses them.
    ~InstallFlowTest() override {
        m_window.Attach(nullptr);  // the loop below may still deliver its timers
        m_flow.reset();
        // The statistics client is process-wide: a post still on its way would
        // leave it busy for the next test.
        CBigDataLog* log = CBigDataLog::Instance();
        // The collector is a member and still alive here, so a pending post can be answered while
        // the loop turns. The result is not checked: teardown goes on after the limit.
        m_loop.RunUntil([log] { return !log->IsBusy(); }, kLimitMs);
        log->DeleteCommand();
        platform::SetModuleFileNameForTesting(u"");
        // Also clears a publisherKey or updateUrl that a test has set, so the tests need not
        // restore those themselves.
        AppSettings::Instance()->config = SettingsFile{};
    }

    // Returns the text served.
    std::string ServeDescription(const std::string& md5, const std::string& extra = "") {
        // Size follows m_package, so a test that replaces the package must serve the description
        // again. The text is returned because a signature has to cover exactly the served bytes.
        const std::string text = "[Install]\r\nUrl=" + ToUtf8(m_server.Url("/xqinstaller.exe")) +
                                 "\r\nSize=" + std::to_string(m_package.size()) + "\r\nMd5=" + md5 +
                                 "\r\nVersion=2.2.0\r\nBigDataUrl=" + ToUtf8(m_collector.Url("/stats")) +
                                 "\r\n" + extra;
        m_server.SetDescription(text);
        return text;
    }
    // The flow is attached before it is started, so that timers and messages caused by the start
    // already find it.
    void Start() {
        m_flow = std::make_unique<CInstallFlow>(m_window, m_context);
        m_window.Attach(m_flow.get());
        m_flow->StartUpdater();
    }
    bool RunUntilClosed(int limitMs = kLimitMs) {
        // closeResult is -1 until the window is closed. The worker is waited for as well, since
        // the files it writes are examined right after this returns. Needs Start() first, as
        // m_flow is used unchecked.
        return m_loop.RunUntil([this] { return m_window.closeResult >= 0 && !m_flow->WorkerRunning(); },
                               limitMs);
    }
    // A negative size stands for a missing file; an empty file, with size 0, exists.
    bool Exists(const std::u16string& path) { return GetFileSize(path) >= 0; }
    std::string Read(const std::u16string& path) { return TestPrefix::ReadHostFile(m_prefix.Host(path)); }
    void WriteSampleSetting(const std::string& lines) {
        // The sample package's settings lie in the install folder, which the flow has not made yet
        // at this point.
        CreateDirByVk(kDir);
        TestPrefix::WriteHostFile(m_prefix.Host(std::u16string(kDir) + u"\\sample_package.ini"),
                                  "[Sample]\r\n" + lines);
    }
    // Waits until the collector holds a record line containing `text`.
    bool CollectorSaw(const std::string& text) {
        bool seen = m_loop.RunUntil(
            [&] {
                // The posts are fetched anew at each turn of the loop, as records arrive at the
                // collector while it runs.
                std::vector<std::string> bodies;
                for (const Collector::Post& post : m_collector.Posts()) {
                    bodies.push_back(post.body);
                }
                auto lines = RecordLines(bodies);
                return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                    return line.find(text) != std::string::npos;
                });
            },
            kLimitMs);
        // On a timeout the records that did arrive are listed as failures, so the log shows what
        // was sent in place of the expected text.
        if (!seen) {
            std::vector<std::string> bodies;
            for (const Collector::Post& post : m_collector.Posts()) {
                bodies.push_back(post.body);
            }
            for (const std::string& line : RecordLines(bodies)) {
                ADD_FAILURE() << "record: " << line;
            }
        }
        return seen;
    }
    // The attempt failed at once: closed with 1 after its box (none when hidden),
    // nothing downloaded, a failure record sent.
    void ExpectEndedWithoutADownload(bool hidden, InstallBox box, const std::u16string& codeText) {
        // An ASSERT in a helper returns from the helper alone; the calling test goes on with its
        // own expectations.
        ASSERT_TRUE(RunUntilClosed(10000)) << "the attempt never ended";
        EXPECT_EQ(m_window.closeResult, 1);
        if (hidden) {
            EXPECT_TRUE(m_window.boxes.empty());
        } else {
            ASSERT_EQ(m_window.boxes.size(), 1u);
            EXPECT_EQ(m_window.boxes[0].box, box);
            EXPECT_EQ(m_window.boxes[0].codeText, codeText);
        }
        EXPECT_EQ(m_server.Requests("/xqinstaller.exe"), 0);
        EXPECT_TRUE(CollectorSaw("installvk_state:0"));
    }
    std::u16string LauncherSetting() {
        // The default is an empty text, so an empty result means that no launcher path was
        // written. Tests use this as the sign that an install did not complete.
        return platform::GetPrivateProfileString(u"Solvane-Launcher", u"InstallPath", u"", 260,
                                                 u"C:\\ProgramData\\Solvane.ini");
    }

    // Members are destroyed in reverse order, so the drive, the servers, the window and the
    // context all outlive the flow that works with them.
    TestPrefix m_prefix;
    Collector m_collector;
    PackageServer m_server;
    InstallTestLoop m_loop;
    RecordingWindow m_window;
    std::string m_package;
    InstallContext m_context;
    std::unique_ptr<CInstallFlow> m_flow;
};

TEST_F(InstallFlowTest, HiddenModeVerifiesRunsThePackageWritesTheLauncherFilesAndStartsIt) {
    Start();
    ASSERT_TRUE(RunUntilClosed());
    // Hidden mode closes with 1 after a failure too, so this value proves nothing about success.
    // The files and the installvk_state:1 record below do.
    EXPECT_EQ(m_window.closeResult, 1);
    const std::u16string dir = kDir;
    // The sample package writes its arguments one to a line, which shows both the switches and the
    // folder it was told to unpack into.
    EXPECT_EQ(Read(dir + u"\\package_args.txt"), "/S\n/unpack=" + ToUtf8(dir) + "\n/launch=off\n");
    EXPECT_EQ(Read(dir + u"\\tg.id"), "7");
    EXPECT_EQ(
        platform::GetPrivateProfileString(u"Config", u"StartupWithOS", u"", 64, dir + u"\\preference.ini"),
        u"1");
    EXPECT_EQ(LauncherSetting(), dir + u"\\Solvane.exe");
    EXPECT_EQ(platform::GetPrivateProfileString(u"Solvane-Launcher", u"InstallPath", u"", 260,
                                                u"C:\\users\\Public\\Documents\\SolvaneIntl\\Solvane.ini"),
              dir + u"\\Solvane.exe");
    EXPECT_FALSE(Exists(dir + u"\\xqinstaller.exe")) << "the package is deleted after the launcher start";
    // The launcher is a process of its own and may write its arguments after the flow has closed.
    // The file is awaited first and then its closing blank line, as otherwise a half-written file
    // could be compared.
    ASSERT_TRUE(m_loop.RunUntil([&] { return Exists(dir + u"\\launcher_args.txt"); }, kLimitMs));
    ASSERT_TRUE(
        m_loop.RunUntil([&] { return Read(dir + u"\\launcher_args.txt").ends_with("\n\n"); }, kLimitMs));
    EXPECT_EQ(Read(dir + u"\\launcher_args.txt"), "-i\n249\n-d\n--tgid\n7\n\n");
    EXPECT_TRUE(CollectorSaw("install_solvane"));
    EXPECT_TRUE(CollectorSaw("installvk_state:1"));
}

TEST_F(InstallFlowTest, AnUpperCaseDigestMatchesAndChannelZeroWritesNoTgId) {
    std::string upper = Md5Of(m_package);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(toupper(c)); });
    // The served digest is now upper case while the package is unchanged, so the install succeeds
    // only if the comparison ignores case.
    ServeDescription(upper);
    m_context.channelId = u"0";
    Start();
    ASSERT_TRUE(RunUntilClosed());
    EXPECT_EQ(LauncherSetting(), std::u16string(kDir) + u"\\Solvane.exe");
    EXPECT_FALSE(Exists(std::u16string(kDir) + u"\\tg.id"));
    ASSERT_TRUE(m_loop.RunUntil(
        [&] { return Read(std::u16string(kDir) + u"\\launcher_args.txt").ends_with("\n\n"); }, kLimitMs));
    // Compared with the run for channel 7, both "--tgid" and its value are gone, not just the
    // value.
    EXPECT_EQ(Read(std::u16string(kDir) + u"\\launcher_args.txt"), "-i\n249\n-d\n\n");
}

TEST_F(InstallFlowTest, APackageWhoseDigestDiffersIsNeverRunAndHiddenModeClosesWithOne) {
    // Thirty-two zeros are a well-formed MD5, so the description is accepted and the mismatch
    // shows only once the package has been downloaded.
    ServeDescription("00000000000000000000000000000000");
    Start();
    ASSERT_TRUE(RunUntilClosed());
    EXPECT_EQ(m_window.closeResult, 1);
    EXPECT_NE(std::count(m_window.posted.begin(), m_window.posted.end(), WM_PACKAGE_DAMAGED), 0);
    // The sample package writes this file when it runs, so its absence shows that the package was
    // not started.
    EXPECT_FALSE(Exists(std::u16string(kDir) + u"\\package_args.txt"));
    EXPECT_EQ(LauncherSetting(), u"");
    EXPECT_TRUE(CollectorSaw("installvk_state:0"));
}

// One way for a package to fail, with the code text its box must show. Rows that name no wait
// limit keep kPackageWaitLimitMs.
struct FailureRow {
    const char* name;
    std::string sampleSettings;  // empty: the package is not a program at all
    std::u16string codeText;
    uint32_t waitLimitMs = kPackageWaitLimitMs;
};

void PrintTo(const FailureRow& row, std::ostream* out) {
    *out << row.name;
}

class PackageFailure : public InstallFlowTest, public testing::WithParamInterface<FailureRow> {};

// A package that cannot start, fails or leaves no launcher is a failed
// installation: no launcher settings, the failure box, a failure record.
TEST_P(PackageFailure, IsReportedAsAFailureWithoutLauncherSettings) {
    const FailureRow& row = GetParam();
    if (row.sampleSettings.empty()) {
        // The text is served with its own digest and size, so it passes verification and the
        // failure comes from the start itself. WriteSampleSetting is left out, since no sample
        // package will run to read it.
        m_package = "MZ this is not a program of this system";
        m_server.SetPackage(m_package);
        ServeDescription(Md5Of(m_package));
    } else {
        WriteSampleSetting(row.sampleSettings);
    }
    m_context.hidden = false;
    // Answered with 0, the failure box leads to the close with 1 that is checked below.
    m_window.boxAnswers = {0};
    Start();
    // m_flow exists only after Start(), so the limit is set with the attempt already begun, but
    // before the loop is run here.
    m_flow->SetPackageWaitLimitForTesting(row.waitLimitMs);
    ASSERT_TRUE(RunUntilClosed());
    EXPECT_EQ(m_window.closeResult, 1);
    const std::u16string package = std::u16string(kDir) + u"\\xqinstaller.exe";
    // A package still alive is reported and then ended, so that it does not outlive the test and
    // disturb the next one.
    if (ProcessesOfImage(package) != 0) {
        ADD_FAILURE() << "the package is left running";
        EndProcessesOfImage(package);
    }
    ASSERT_EQ(m_window.boxes.size(), 1u);
    EXPECT_EQ(m_window.boxes[0].box, InstallBox::InstallFailed);
    EXPECT_EQ(m_window.boxes[0].codeText, row.codeText);
    EXPECT_EQ(LauncherSetting(), u"");
    EXPECT_FALSE(Exists(std::u16string(kDir) + u"\\preference.ini"));
    EXPECT_FALSE(Exists(std::u16string(kDir) + u"\\launcher_args.txt"));
    EXPECT_TRUE(CollectorSaw("installvk_state:0"));
}

// ExitsNonZero shows the package's own exit code: Exit=4 gives code:4. CannotStart carries type 1
// with the system's code 193, while the other rows carry type 3. The hanging package gets 300 ms,
// so that row need not wait out the usual limit.
INSTANTIATE_TEST_SUITE_P(
    Rows, PackageFailure,
    testing::Values(FailureRow{"ExitsNonZero", "Exit=4\r\n", u"code:4 type:3"},
                    FailureRow{"LeavesNoLauncher", "Launcher=0\r\n", u"code:1202 type:3"},
                    FailureRow{"CannotStart", "", u"code:193 type:1"},
                    // The wait limit is shortened; the package then is ended.
                    FailureRow{"RunsPastTheWaitLimit", "Hang=1\r\n", u"code:1201 type:3", 300}),
    [](const testing::TestParamInfo<FailureRow>& row) { return std::string(row.param.name); });

enum class Signer { ThePublisher, Nobody, AnotherKey };

struct SignedRow {
    const char* name;
    Signer signer;
    bool installs;
};

void PrintTo(const SignedRow& row, std::ostream* out) {
    *out << row.name;
}

class SignedDescription : public InstallFlowTest, public testing::WithParamInterface<SignedRow> {};

// Under the publisher's key the install starts only from a description the key
// vouches for: signed by it, the package is installed; unsigned over plain HTTP
// or signed by another key, nothing is downloaded and the description box shows.
TEST_P(SignedDescription, InstallsOnlyWhatThePublishersKeyVouchesFor) {
    const SignedRow& row = GetParam();
    // Both key pairs are made afresh for each row. value() throws when generation fails, so no row
    // goes on with an empty key.
    const Ed25519KeyPair publisher = GenerateEd25519KeyPair().value();
    const Ed25519KeyPair another = GenerateEd25519KeyPair().value();
    AppSettings::Instance()->config.publisherKey = Base64Encode(publisher.publicKey);
    const std::string text = ServeDescription(Md5Of(m_package));
    if (row.signer != Signer::Nobody) {
        const Ed25519KeyPair& signer = row.signer == Signer::ThePublisher ? publisher : another;
        // The signature is made over the returned text byte for byte; a description served again
        // with any other content would need a new one.
        m_server.SetDescriptionHeader(kDescriptionSignatureHeader,
                                      Base64Encode(SignEd25519(signer.privateKey, text).value()));
    }
    if (row.installs) {
        Start();
        ASSERT_TRUE(RunUntilClosed());
        EXPECT_EQ(m_window.closeResult, 1);
        EXPECT_EQ(Read(std::u16string(kDir) + u"\\package_args.txt"),
                  "/S\n/unpack=" + ToUtf8(kDir) + "\n/launch=off\n");
        EXPECT_EQ(LauncherSetting(), std::u16string(kDir) + u"\\Solvane.exe");
        EXPECT_TRUE(CollectorSaw("installvk_state:1"));
        return;
    }
    m_context.hidden = false;
    Start();
    // A request for the package ends the wait as well, so a wrongly begun download is reported at
    // once and not as a timeout.
    ASSERT_TRUE(m_loop.RunUntil(
        [&] { return !m_window.boxes.empty() || m_server.Requests("/xqinstaller.exe") > 0; }, kLimitMs))
        << "no box shown";
    EXPECT_EQ(m_server.Requests("/xqinstaller.exe"), 0) << "the package was downloaded";
    ASSERT_FALSE(m_window.boxes.empty());
    EXPECT_EQ(m_window.boxes[0].box, InstallBox::DescriptionError);
    EXPECT_EQ(m_window.boxes[0].codeText, u"code 1120 type 3");
    // At least one and not exactly one: a refused description is asked for again by the retry
    // timer, which may already have fired.
    EXPECT_GE(m_server.Requests("/desc.txt"), 1);
    EXPECT_FALSE(Exists(std::u16string(kDir) + u"\\package_args.txt"));
    EXPECT_EQ(LauncherSetting(), u"");
}

INSTANTIATE_TEST_SUITE_P(Rows, SignedDescription,
                         testing::Values(SignedRow{"SignedByThePublisher", Signer::ThePublisher, true},
                                         SignedRow{"UnsignedOverPlainHttp", Signer::Nobody, false},
                                         SignedRow{"SignedByAnotherKey", Signer::AnotherKey, false}),
                         [](const testing::TestParamInfo<SignedRow>& row) {
                             return std::string(row.param.name);
                         });

// An install folder that cannot be created, because a file stands where a parent folder belongs or
// because the name itself is not allowed.
struct FolderRow {
    const char* name;
    std::u16string dir;
    std::u16string fileInTheWay;  // empty: none
    bool hidden;
};

void PrintTo(const FolderRow& row, std::ostream* out) {
    *out << row.name;
}

class FolderNotMade : public InstallFlowTest, public testing::WithParamInterface<FolderRow> {};

// Nothing else would report it: the attempt fails at once, with a failure
// record and the failure box (hidden mode: the close with 1).
TEST_P(FolderNotMade, FailsTheAttemptAtOnceWithItsOwnCode) {
    const FolderRow& row = GetParam();
    if (!row.fileInTheWay.empty()) {
        // With a file at D:\Pinebrook, the folder D:\Pinebrook\Solvane cannot be made below it.
        TestPrefix::WriteHostFile(m_prefix.Host(row.fileInTheWay), "a file");
    }
    m_context.installDir = row.dir;
    m_context.hidden = row.hidden;
    Start();
    ExpectEndedWithoutADownload(row.hidden, InstallBox::InstallFailed, u"code:1203 type:3");
    // The folder is tried before anything is fetched, so not even the description is requested.
    EXPECT_EQ(m_server.Requests("/desc.txt"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FolderNotMade,
    testing::Values(FolderRow{"AFileInTheWayHidden", u"D:\\Pinebrook\\Solvane", u"D:\\Pinebrook", true},
                    FolderRow{"AFileInTheWayWindow", u"D:\\Pinebrook\\Solvane", u"D:\\Pinebrook", false},
                    FolderRow{"AQuoteInTheNameHidden", u"D:\\Pinebrook\\a\"b", u"", true},
                    FolderRow{"AColonInTheNameWindow", u"D:\\Pine:brook\\Solvane", u"", false}),
    [](const testing::TestParamInfo<FolderRow>& row) { return std::string(row.param.name); });

// The package hangs: a closing installer must not wait for it.
TEST_F(InstallFlowTest, StoppingWhileThePackageRunsEndsItAndReportsTheInstallAsNotFinished) {
    WriteSampleSetting("Hang=1\r\n");
    m_context.hidden = false;
    Start();
    // With a limit of a minute, the ten seconds allowed below cannot be met by the limit running
    // out; Stop() itself has to end the package.
    m_flow->SetPackageWaitLimitForTesting(60000);
    const std::u16string dir = kDir;
    const std::u16string package = dir + u"\\xqinstaller.exe";
    // Two waits, because the arguments file shows that the package has begun its work, and the
    // process count that it is still there to be ended.
    ASSERT_TRUE(m_loop.RunUntil([&] { return Exists(dir + u"\\package_args.txt"); }, kLimitMs));
    ASSERT_TRUE(m_loop.RunUntil([&] { return ProcessesOfImage(package) == 1; }, kLimitMs));
    const auto stopping = std::chrono::steady_clock::now();
    // Called straight from the test, with no loop turning meanwhile. The worker must be finished
    // when it returns, so Stop() cannot rely on messages being delivered.
    m_flow->Stop();
    // Not the package's wait limit: a moment.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));
    EXPECT_FALSE(m_flow->WorkerRunning());
    EXPECT_EQ(ProcessesOfImage(package), 0) << "the package is left running";
    EXPECT_TRUE(m_window.boxes.empty());
    EXPECT_EQ(LauncherSetting(), u"");
    EXPECT_FALSE(Exists(dir + u"\\preference.ini"));
    // The record is still sent after the stop; CollectorSaw turns the loop while it waits for it.
    EXPECT_TRUE(CollectorSaw("installvk_state:0"));
    EXPECT_FALSE(m_flow->InstallSucceeded());
}

struct SpaceRow {
    const char* name;
    uint64_t size;       // announced; 0: the package's own
    uint64_t freeBytes;  // on every drive; 0: one byte less than the package's size
    bool hidden;
};

void PrintTo(const SpaceRow& row, std::ostream* out) {
    *out << row.name;
}

class NoSpace : public InstallFlowTest, public testing::WithParamInterface<SpaceRow> {
protected:
    // The free-space override is process-wide. This destructor runs before the base class's, and
    // does so even when an ASSERT ended the test early.
    ~NoSpace() override { platform::SetFreeSpaceOverrideForTesting(std::nullopt); }
};

// Refused before the download starts: no data or meta file, the panel's text in the box.
TEST_P(NoSpace, APackageLargerThanTheFreeSpaceFailsAtOnceAndWritesNothing) {
    const SpaceRow& row = GetParam();
    // The row table is built before any package is read, so 0 stands for sizes that are known only
    // here.
    const uint64_t size = row.size != 0 ? row.size : m_package.size();
    // Built by hand because ServeDescription always announces the package's real size, and some
    // rows need another one.
    m_server.SetDescription("[Install]\r\nUrl=" + ToUtf8(m_server.Url("/xqinstaller.exe")) +
                            "\r\nSize=" + std::to_string(size) + "\r\nMd5=" + Md5Of(m_package) +
                            "\r\nVersion=2.2.0\r\nBigDataUrl=" + ToUtf8(m_collector.Url("/stats")) + "\r\n");
    // One byte less than the package is the closest case that must be refused: a package of 1000
    // bytes would meet 999 free ones.
    platform::SetFreeSpaceOverrideForTesting(row.freeBytes != 0 ? row.freeBytes : m_package.size() - 1);
    m_context.hidden = row.hidden;
    Start();
    ExpectEndedWithoutADownload(row.hidden, InstallBox::NotEnoughSpace, u"code:1110 type:3");
    // Files the download would keep beside the package. None of them may exist, as the refusal has
    // to come before the first write.
    for (const char16_t* suffix : {u".xqdt", u".xqmt", u".mbk"}) {
        EXPECT_FALSE(Exists(std::u16string(kDir) + u"\\xqinstaller.exe" + suffix)) << ToUtf8(suffix);
    }
}

// 1ull << 40 is 1 TiB against 10ull << 30, which is 10 GiB. 9223372036854775807 is the largest
// signed 64-bit number, so a check that added anything to it in signed arithmetic would overflow.
INSTANTIATE_TEST_SUITE_P(
    Rows, NoSpace,
    testing::Values(SpaceRow{"OneByteTooFewWindow", 0, 0, false},
                    SpaceRow{"OneTebibyteHidden", 1ull << 40, 10ull << 30, true},
                    SpaceRow{"TheLargestSizeWindow", 9223372036854775807ull, 10ull << 30, false}),
    [](const testing::TestParamInfo<SpaceRow>& row) { return std::string(row.param.name); });

TEST_F(InstallFlowTest, HiddenModeClosesWithOneWhenThePackageFails) {
    // Exit=9 makes the package end with a failure after it was downloaded and verified, which
    // hidden mode must report without a box.
    WriteSampleSetting("Exit=9\r\n");
    Start();
    ASSERT_TRUE(RunUntilClosed());
    EXPECT_EQ(m_window.closeResult, 1);
    EXPECT_TRUE(m_window.boxes.empty());
    EXPECT_EQ(LauncherSetting(), u"");
}

TEST_F(InstallFlowTest, ABadDescriptionDownloadsNothingShowsTheBoxAndRetriesByTimer) {
    // Size=0 is the one fault here, and code 1102 in the box belongs to it. The address is a
    // working one, so the request count of 0 below is due to the refusal.
    m_server.SetDescription("[Install]\r\nUrl=" + ToUtf8(m_server.Url("/xqinstaller.exe")) +
                            "\r\nSize=0\r\n");
    m_context.hidden = false;
    Start();
    // A second request for the description shows that the attempt was made again after the first
    // refusal.
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_server.Requests("/desc.txt") >= 2; }, kLimitMs));
    ASSERT_FALSE(m_window.boxes.empty());
    EXPECT_EQ(m_window.boxes[0].box, InstallBox::DescriptionError);
    EXPECT_EQ(m_window.boxes[0].codeText, u"code 1102 type 3");
    EXPECT_EQ(m_server.Requests("/xqinstaller.exe"), 0);
}

TEST_F(InstallFlowTest, HiddenModeWithoutAServerEndsAfterTheEleventhRetryFiring) {
    // Nothing is expected to listen on this loopback port, so connections are refused quickly and
    // the retries do not wait for an answer.
    AppSettings::Instance()->config.updateUrl = u"http://127.0.0.1:9/desc.txt";
    Start();
    // Eleven rounds of the command's own retries and the (shortened) retry timer.
    ASSERT_TRUE(RunUntilClosed(120000));
    EXPECT_EQ(m_window.closeResult, 1);
    EXPECT_EQ(m_flow->RetryFirings(), 11);
    EXPECT_TRUE(m_window.boxes.empty());
}

// A folder where the package belongs blocks the final move with (1, 5) each time.
TEST_F(InstallFlowTest, ABlockedFinalMoveRestartsOnceSilentlyThenShowsTheConnectionBox) {
    const std::u16string blocker = std::u16string(kDir) + u"\\xqinstaller.exe";
    ASSERT_TRUE(CreateDirByVk(blocker));
    // The file inside keeps the folder from being removed as an empty one, so the move fails the
    // second time as well.
    TestPrefix::WriteHostFile(m_prefix.Host(blocker + u"\\keep"), "x");
    m_context.hidden = false;
    Start();
    ASSERT_TRUE(m_loop.RunUntil([&] { return !m_window.boxes.empty(); }, kLimitMs));
    // One box after two failed moves: the first failure restarted the download without showing
    // anything.
    EXPECT_EQ(m_window.boxes.size(), 1u);
    EXPECT_EQ(m_window.boxes[0].box, InstallBox::ConnectionError);
    EXPECT_EQ(m_window.boxes[0].codeText, u"code:5 type:1");
    ASSERT_NE(m_flow->CurrentUpdater(), nullptr);
    // The attempt's file name ends in the Version of the served description, 2.2.0.
    EXPECT_TRUE(m_flow->CurrentUpdater()->AttemptPath().ends_with(u"_2.2.0.tmptmp"));
    EXPECT_FALSE(Exists(std::u16string(kDir) + u"\\package_args.txt"));
}

// A program still running from the package path would keep the download from
// replacing it; one of the same name elsewhere is someone else's.
TEST_F(InstallFlowTest, BeforeTheDownloadOnlyTheProcessRunningFromThePackagePathIsEnded) {
    const std::u16string dir = kDir;
    const std::u16string other = u"D:\\Pinebrook\\Other";
    StayingLauncher package(m_prefix, dir, u"xqinstaller.exe");
    StayingLauncher elsewhere(m_prefix, other, u"xqinstaller.exe");
    // Both programs must really be running before the attempt starts, or an ended one could simply
    // be one that had not begun.
    ASSERT_TRUE(m_loop.RunUntil(
        [&] { return Exists(dir + u"\\launcher_running") && Exists(other + u"\\launcher_running"); },
        kLimitMs));
    // -1 means that the package was not requested yet. The value is shared because the server's
    // callback keeps its own copy of the pointer.
    auto endedFirst = std::make_shared<std::atomic<int>>(-1);
    m_server.OnPackageRequest([endedFirst, handle = package.Handle()] {
        int expected = -1;
        // The exchange succeeds only while the value is still -1, so the first request decides. If
        // the process has ended by then, 1 is stored, and a later request finds 1 and changes
        // nothing. A wait of 0 ms just asks for the state.
        endedFirst->compare_exchange_strong(expected,
                                            platform::WaitForProcess(handle, 0) == platform::WAIT_OBJECT_0);
    });
    Start();
    ASSERT_TRUE(RunUntilClosed());
    // The callback holds the handle of a process object that dies at the end of this test, while
    // the server lives on in the fixture. It is taken away before that.
    m_server.OnPackageRequest(nullptr);
    EXPECT_EQ(endedFirst->load(), 1) << "ended before the package was requested";
    EXPECT_TRUE(elsewhere.Running());
    EXPECT_EQ(LauncherSetting(), dir + u"\\Solvane.exe");
}

// Where the file system tells names apart by case, a program whose name differs
// from the package's only in case is another file, and keeps running.
TEST_F(InstallFlowTest, BeforeTheDownloadAProgramWhoseNameDiffersOnlyInCaseIsLeftRunning) {
    const std::u16string dir = kDir;
    StayingLauncher otherCase(m_prefix, dir, u"XQInstaller.exe");
    ASSERT_TRUE(m_loop.RunUntil([&] { return Exists(dir + u"\\launcher_running"); }, kLimitMs));
    Start();
    ASSERT_TRUE(RunUntilClosed());
    // The program lies in the install folder itself, so only the case of its name sets it apart
    // from the package.
    EXPECT_TRUE(otherCase.Running());
    EXPECT_EQ(LauncherSetting(), dir + u"\\Solvane.exe");
}

TEST_F(InstallFlowTest, AReinstallEndsTheLauncherRunningFromItsFolderAndNothingOutsideIt) {
    StayingLauncher inside(m_prefix, kDir);
    StayingLauncher outside(m_prefix, u"D:\\Pinebrook\\Other");
    ASSERT_TRUE(
        m_loop.RunUntil([&] { return Exists(std::u16string(kDir) + u"\\launcher_running"); }, kLimitMs));
    // These two fields tell the flow that a launcher is installed and where. The clean-up is
    // expected because the launcher's folder and the install folder are the same.
    m_context.existingInstall = true;
    m_context.launcherPath = std::u16string(kDir) + u"\\Solvane.exe";
    Start();
    ASSERT_TRUE(RunUntilClosed());
    EXPECT_FALSE(inside.Running());
    EXPECT_TRUE(outside.Running());
    EXPECT_EQ(LauncherSetting(), std::u16string(kDir) + u"\\Solvane.exe");
}

TEST_F(InstallFlowTest, ATypedFolderThatIsNotTheLaunchersIsNeverCleanedUp) {
    StayingLauncher running(m_prefix, u"D:\\Pinebrook\\Solvane");
    ASSERT_TRUE(
        m_loop.RunUntil([&] { return Exists(std::u16string(kDir) + u"\\launcher_running"); }, kLimitMs));
    m_context.existingInstall = true;
    m_context.launcherPath = std::u16string(kDir) + u"\\Solvane.exe";
    // D:\Pinebrook contains the launcher's folder, so a clean-up of the typed folder would reach
    // the running launcher and its files as well.
    m_context.installDir = u"D:\\Pinebrook";  // the user typed the parent
    Start();
    ASSERT_TRUE(RunUntilClosed());
    EXPECT_TRUE(running.Running());
    EXPECT_TRUE(Exists(std::u16string(kDir) + u"\\launcher_stay"));
}

// Links planted at the scratch names of the next minutes, to a file outside
// the folder and to a name not yet made: the install goes on, and no target is
// written or made through them.
TEST_F(InstallFlowTest, LinksAtTheComingScratchNamesNeverLeadTheWriteOutOfTheFolder) {
    namespace fs = std::filesystem;
    const std::string victim = m_prefix.Host(u"C:\\victim.ini");
    TestPrefix::WriteHostFile(victim, "keep me");
    ASSERT_TRUE(CreateDirByVk(kDir));
    // The scratch name is made from the time in seconds, and the test cannot know at which second
    // the flow will make it. 180 names cover the next three minutes.
    const int64_t now = platform::GetSystemTimeMillis() / 1000;
    for (int64_t second = now; second < now + 180; ++second) {
        const std::string name = m_prefix.Host(ScratchPath(kDir, second));
        // Even seconds lead to the existing file, odd ones to a name of their own that does not
        // exist, such as victim.ini.1700000001. One run can thus meet either kind, depending on
        // its second.
        fs::create_symlink(second % 2 == 0 ? victim : victim + "." + std::to_string(second), name);
    }
    Start();
    ASSERT_TRUE(RunUntilClosed());
    EXPECT_EQ(LauncherSetting(), std::u16string(kDir) + u"\\Solvane.exe") << "the install went on";
    EXPECT_EQ(TestPrefix::ReadHostFile(victim), "keep me");
    // Writing through a link to a missing name would create that name, so the folder is searched
    // for such a file.
    for (const auto& entry : fs::directory_iterator(fs::path(victim).parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("victim.ini."))
            << entry.path() << " was made through a link";
    }
}

// Under a publisher key a signed description must name its package by MD5:
// without one only a size would be checked. A well-formed one installs.
struct Md5Row {
    const char* name;
    std::string md5;          // "package": the package's own
    const char16_t* refusal;  // the box's code text; null: installed
};

void PrintTo(const Md5Row& row, std::ostream* out) {
    *out << row.name;
}

class SignedDescriptionMd5 : public InstallFlowTest, public testing::WithParamInterface<Md5Row> {};

TEST_P(SignedDescriptionMd5, IsNeededUnderAKey) {
    const Md5Row& row = GetParam();
    const Ed25519KeyPair pair = GenerateEd25519KeyPair().value();
    AppSettings::Instance()->config.publisherKey = Base64Encode(pair.publicKey);
    // The signature is valid in all the rows, so a refusal can come only from the Md5.
    m_server.SignDescriptionWith(pair.privateKey);
    // The package's digest is not known when the table is built, so the word "package" stands for
    // it until here.
    ServeDescription(row.md5 == "package" ? Md5Of(m_package) : row.md5);
    // A refused row needs the window mode, as hidden mode shows no box to read the code from.
    m_context.hidden = row.refusal == nullptr;
    Start();
    if (row.refusal == nullptr) {
        ASSERT_TRUE(RunUntilClosed());
        EXPECT_EQ(LauncherSetting(), std::u16string(kDir) + u"\\Solvane.exe");
        return;
    }
    ASSERT_TRUE(m_loop.RunUntil([&] { return !m_window.boxes.empty(); }, kLimitMs));
    EXPECT_EQ(m_window.boxes[0].box, InstallBox::DescriptionError);
    EXPECT_EQ(m_window.boxes[0].codeText, row.refusal);
    EXPECT_EQ(m_server.Requests("/xqinstaller.exe"), 0);
}

// Without a key an empty Md5 is accepted. Under a key it gives 1120, the code an unsigned
// description also gets, while a digest of the wrong length keeps its usual 1104.
INSTANTIATE_TEST_SUITE_P(Rows, SignedDescriptionMd5,
                         testing::Values(Md5Row{"Empty", "", u"code 1120 type 3"},
                                         Md5Row{"Short", "0123abc", u"code 1104 type 3"},
                                         Md5Row{"ThePackages", "package", nullptr}),
                         [](const testing::TestParamInfo<Md5Row>& row) {
                             return std::string(row.param.name);
                         });

// A link planted at the scratch name, to a file elsewhere or to none yet: the
// link goes, the scratch file is made in its place, and the target is never
// written nor made.
TEST(ScratchFile, ALinkAtItsNameIsReplacedAndItsTargetNeverWritten) {
    TestPrefix prefix;
    const std::u16string path = u"D:\\vkinstall_1.ini";
    namespace fs = std::filesystem;
    const std::string victim = prefix.Host(u"C:\\victim.ini");
    const std::string missing = prefix.Host(u"C:\\made_through_a_link.ini");
    // The first round links to an existing file and checks that it is kept; the second links to a
    // missing one and checks that it is not made.
    for (const std::string& target : {victim, missing}) {
        SCOPED_TRACE(target);
        if (target == victim) {
            TestPrefix::WriteHostFile(victim, "keep me");
        }
        const std::string scratch = prefix.Host(path);
        // The second round finds the scratch file of the first, and create_symlink throws when the
        // name is taken. Removing a name that does not exist is no error.
        fs::remove(scratch);
        fs::create_symlink(target, scratch);
        EXPECT_EQ(WriteScratchFile(path, "[Install]\nUrl=http://a/p\nSize=5\n").type, 0);
        // is_symlink looks at the name itself and not at its target, so a link that was merely
        // written through would be noticed.
        EXPECT_FALSE(fs::is_symlink(scratch));
        EXPECT_EQ(TestPrefix::ReadHostFile(scratch).substr(0, 4), std::string("\xFF\xFE[\0", 4));
    }
    EXPECT_EQ(TestPrefix::ReadHostFile(victim), "keep me");
    EXPECT_FALSE(fs::exists(missing));
}

// A local writer swaps the package by name after it was verified and before it
// starts: the swapped file never runs; here the start fails clearly, as the
// name no longer holds the file that was checked.
TEST_F(InstallFlowTest, APackageSwappedBetweenItsCheckAndItsStartIsNeverTheOneStarted) {
    namespace fs = std::filesystem;
    const std::string marker = m_prefix.Root() + "/swapped_ran";
    const std::string swapped = m_prefix.Root() + "/swapped.sh";
    // The script leaves the marker file if it is ever run, and it is made executable, so a missing
    // permission cannot be what stops it.
    TestPrefix::WriteHostFile(swapped, "#!/bin/sh\necho ran > '" + marker + "'\n");
    fs::permissions(swapped, fs::perms::owner_all);
    const std::string package = m_prefix.Host(std::u16string(kDir) + u"\\xqinstaller.exe");
    auto swaps = std::make_shared<std::atomic<int>>(0);
    // Called between the package's check and its start. The captures are copies, so the hook does
    // not depend on the locals of this test.
    SetBeforePackageStartForTesting([=] {
        std::error_code ec;
        // The rename puts a different file under the package's name. The error code form is used
        // because an exception must not leave the hook.
        fs::rename(swapped, package, ec);
        *swaps += ec ? 0 : 1;
    });
    // A local object clears the process-wide hook, so that it is also removed when an ASSERT
    // returns early.
    struct ResetHook {
        ~ResetHook() { SetBeforePackageStartForTesting(nullptr); }
    } reset;
    m_context.hidden = false;
    Start();
    ASSERT_TRUE(RunUntilClosed());
    // Proves that the hook ran once and its rename succeeded. Without this, the expectations below
    // could hold with no swap at all.
    EXPECT_EQ(swaps->load(), 1);
    EXPECT_FALSE(fs::exists(marker)) << "the swapped file ran";
    EXPECT_FALSE(Exists(std::u16string(kDir) + u"\\package_args.txt"));
    ASSERT_EQ(m_window.boxes.size(), 1u);
    EXPECT_EQ(m_window.boxes[0].box, InstallBox::InstallFailed);
    EXPECT_EQ(m_window.boxes[0].codeText, u"code:1006 type:1");
    EXPECT_EQ(LauncherSetting(), u"");
}

// For tests that call the flow's callbacks themselves and so need neither a server nor a download.
class FlowWithoutServer : public testing::Test {
protected:
    TestPrefix m_prefix;
    RecordingWindow m_window;
    InstallContext m_context;
};

TEST_F(FlowWithoutServer, ProgressClosesAnOpenErrorBoxWithTwoAndStartsNoNewAttempt) {
    CInstallFlow flow(m_window, m_context);
    m_window.Attach(&flow);
    // Runs while the error box is open, that is, inside OnDownloadFinished: the download reports
    // progress again although its failure is already on screen.
    m_window.whileBoxOpen = [&] { flow.OnDownloadProgress(100, 40, 5, 0); };
    flow.OnDownloadFinished(5, 28, u"");
    ASSERT_EQ(m_window.boxes.size(), 1u);
    EXPECT_EQ(m_window.boxes[0].codeText, u"code:28 type:5");
    EXPECT_EQ(m_window.closedBoxes, std::vector<int>{2});
    platform::MSG msg;
    // A retry would arrive as a posted message, so the queue is emptied before the test says that
    // none was posted and no updater was made.
    while (platform::PeekMessage(&msg, platform::PM_REMOVE)) {
        platform::DispatchMessage(&msg);
    }
    EXPECT_EQ(std::count(m_window.posted.begin(), m_window.posted.end(), WM_INSTALL_RETRY), 0);
    EXPECT_EQ(flow.CurrentUpdater(), nullptr);
    ASSERT_FALSE(m_window.drawn.empty());
    // Total and completed are the first two values given to OnDownloadProgress, so the report that
    // closed the box was also drawn.
    EXPECT_EQ(m_window.drawn.back().total, 100);
    EXPECT_EQ(m_window.drawn.back().completed, 40);
}

TEST_F(FlowWithoutServer, RetryInTheBoxStartsAFreshAttemptAfterTheReportReturns) {
    CInstallFlow flow(m_window, m_context);
    m_window.Attach(&flow);
    // The answer 1 chooses the retry in the box.
    m_window.boxAnswers = {1};
    flow.OnInstallInfo(5, 7, u"", u"");
    EXPECT_EQ(m_window.boxes.at(0).box, InstallBox::DescriptionError);
    EXPECT_EQ(flow.CurrentUpdater(), nullptr) << "the fresh attempt is posted, not started inside the report";
    platform::MSG msg;
    // Dispatching the posted message is what starts the fresh attempt; until then the report's
    // caller can return with no updater in place.
    while (platform::PeekMessage(&msg, platform::PM_REMOVE)) {
        platform::DispatchMessage(&msg);
    }
    EXPECT_NE(flow.CurrentUpdater(), nullptr);
}

TEST_F(FlowWithoutServer, InstallTicksRiseByThreeThenSlowDownAndByNineOnceFinished) {
    CInstallFlow flow(m_window, m_context);
    std::vector<int> seen;
    for (int i = 0; i < 120; ++i) {
        flow.OnTimer(kTimerInstallTicks);
        ASSERT_EQ(m_window.drawn.size(), static_cast<size_t>(i + 1)) << "each step is drawn";
        seen.push_back(m_window.drawn.back().installTicks);
    }
    EXPECT_EQ(seen[0], 3);
    // Seventy-five steps of 3 make 225, half of 450. The 76th adds only 2 and gives 227, and after
    // 120 steps the value must still lie below 450.
    EXPECT_EQ(seen[74], 225);
    EXPECT_EQ(seen[75], 227);
    EXPECT_LT(seen.back(), 450);
}

}  // namespace

namespace {

// An installed launcher as the detection finds it: the program, its version,
// and its path in the all-users Documents settings file.
class ExistingInstallTest : public InstallFlowTest {
protected:
    // The location is written under the international names, matching the context's international
    // flag, so that the detection looks where this puts it. Calling it again replaces the version.
    void Install(const std::string& version) {
        const std::u16string dir = kDir;
        PlaceSampleLauncher(m_prefix, dir, u"Solvane.exe", version, VK_SAMPLE_LAUNCHER);
        WriteLauncherLocation(dir, LauncherNamesFor(true), false, false);
    }
    // Creates the flow and asks for its decision without calling StartUpdater(). The install
    // folder is emptied first, so the detection is not led by the fixture's folder. Each call
    // makes a new flow, so a test may change the installation and decide again.
    StartupAction Decide(StartupOptions options = {}) {
        m_context.hidden = false;
        m_context.installDir.clear();
        m_flow = std::make_unique<CInstallFlow>(m_window, m_context);
        m_window.Attach(m_flow.get());
        return m_flow->StartupDecision(options);
    }
};

TEST_F(ExistingInstallTest, AnUpToDateLauncherStartsWithoutAWindow) {
    // The answer decides, however slowly a loaded machine gives it.
    SetVersionCheckLimitForTesting(600000);
    // The limit is process-wide. A local object puts it back even when one of the ASSERTs below
    // returns early.
    struct RestoreLimit {
        ~RestoreLimit() { SetVersionCheckLimitForTesting(3000); }
    } restore;
    // The served description names 2.2.0 too, so there is nothing newer to install.
    Install("2.2.0");
    ASSERT_EQ(Decide(), StartupAction::VersionCheck);
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_window.closeResult >= 0; }, kLimitMs));
    EXPECT_EQ(m_window.closeResult, 1);
    EXPECT_EQ(m_window.m_shown, 0);
    ASSERT_TRUE(m_loop.RunUntil(
        [&] { return Read(std::u16string(kDir) + u"\\launcher_args.txt").ends_with("\n\n"); }, kLimitMs));
    EXPECT_EQ(Read(std::u16string(kDir) + u"\\launcher_args.txt"), "-i\n249\n-d\n--tgid\n7\n\n");
}

TEST_F(ExistingInstallTest, ANewerServerVersionShowsTheWindow) {
    // The first difference decides: 2.1 is below 2.2, although the last part, 9, is above 0.
    Install("2.1.9");
    ASSERT_EQ(Decide(), StartupAction::VersionCheck);
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_window.m_shown > 0; }, kLimitMs));
    // Still -1: the window was shown and stays open for the user, where the up-to-date launcher
    // led to a close with 1.
    EXPECT_EQ(m_window.closeResult, -1);
}

// Under a publisher key an unsigned plain-HTTP answer is refused: the window
// shows (no timer can, the limit is far) and the launcher is not started.
TEST_F(ExistingInstallTest, AnUnsignedVersionAnswerUnderAKeyShowsTheWindow) {
    SetVersionCheckLimitForTesting(600000);
    struct RestoreLimit {
        ~RestoreLimit() { SetVersionCheckLimitForTesting(3000); }
    } restore;
    // Only the public half is kept, so no description served here can carry a signature that fits
    // the key.
    AppSettings::Instance()->config.publisherKey = Base64Encode(GenerateEd25519KeyPair().value().publicKey);
    Install("2.2.0");
    ASSERT_EQ(Decide(), StartupAction::VersionCheck);
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_window.m_shown > 0; }, kLimitMs));
    EXPECT_EQ(m_window.closeResult, -1);
    // The answer was really fetched, so the window is due to its refusal and not to a request that
    // was never made.
    EXPECT_EQ(m_server.Requests("/desc.txt"), 1);
    // A missing arguments file reads as an empty text, which is what a launcher that was not
    // started leaves.
    EXPECT_EQ(Read(std::u16string(kDir) + u"\\launcher_args.txt"), "") << "the launcher was started";
}

// Under a key a version check asked over HTTPS never follows a redirect to plain
// HTTP: libcurl refuses it, no request reaches the plain server, the window shows.
TEST_F(ExistingInstallTest, UnderAKeyAnHttpsVersionCheckNeverFollowsARedirectToPlainHttp) {
    SetVersionCheckLimitForTesting(600000);
    struct Restore {
        // Both values are process-wide, and the test certificate must not stay accepted in the
        // tests that follow.
        ~Restore() {
            SetVersionCheckLimitForTesting(3000);
            SetHttpExtraCaBundle("");
        }
    } restore;
    // The HTTPS address answers with a 302 to the plain server's description, which would be a
    // good answer if it were fetched.
    NginxServer tls(NginxServer::Options{
        true, "location = /version { return 302 " + ToUtf8(m_server.Url("/desc.txt")) + "; }\n"});
    // Makes the server's certificate acceptable, so the connection succeeds and the check fails at
    // the redirect, not before it.
    SetHttpExtraCaBundle(TestCertificates::Get().caFile);
    AppSettings::Instance()->config.publisherKey = Base64Encode(GenerateEd25519KeyPair().value().publicKey);
    AppSettings::Instance()->config.updateUrl = FromUtf8(tls.BaseUrl() + "/version");
    Install("2.2.0");
    ASSERT_EQ(Decide(), StartupAction::VersionCheck);
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_window.m_shown > 0; }, kLimitMs));
    EXPECT_EQ(m_window.closeResult, -1);
    EXPECT_EQ(m_server.Requests("/desc.txt"), 0);
    EXPECT_EQ(Read(std::u16string(kDir) + u"\\launcher_args.txt"), "") << "the launcher was started";
}

TEST_F(ExistingInstallTest, ASlowVersionCheckShowsTheWindowByTimerNineteen) {
    Install("2.2.0");
    // The version check's limit is left unraised here, unlike in the tests above, so the timer can
    // show the window before this address has answered.
    AppSettings::Instance()->config.updateUrl = m_server.Url("/slow");
    ASSERT_EQ(Decide(), StartupAction::VersionCheck);
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_window.m_shown > 0; }, kLimitMs));
    // Once the window is shown the check has been given up, so a late answer can no longer start
    // the launcher or close the window.
    EXPECT_FALSE(m_flow->VersionCheckRunning());
    EXPECT_EQ(m_server.Requests("/slow"), 1);
    EXPECT_EQ(m_window.closeResult, -1);
}

TEST_F(ExistingInstallTest, AStartFailureMarkOrAVersionBelowTheMinimumShowsTheWindowAtOnce) {
    Install("0.9.99");
    EXPECT_EQ(Decide(), StartupAction::ShowWindow);
    Install("1.0.0");
    TestPrefix::WriteHostFile(m_prefix.Host(std::u16string(kDir) + u"\\preference.ini"),
                              "[Config]\r\nVkStartFail=1\r\n");
    EXPECT_EQ(Decide(), StartupAction::ShowWindow);
    // The launcher still counts as installed: the mark changes the startup action and not the
    // detection.
    EXPECT_TRUE(m_flow->Context().existingInstall);
    // Both decisions come from local files alone, without asking the server for a version.
    EXPECT_EQ(m_server.Requests("/desc.txt"), 0);
}

TEST_F(ExistingInstallTest, ATestEditionInstallationIsNotFoundByANormalBuild) {
    Install("2.2.0");
    // This setting marks the installation as a test edition. Detection then treats it as absent,
    // so even the launcher's path stays empty.
    TestPrefix::WriteHostFile(m_prefix.Host(std::u16string(kDir) + u"\\bin\\test_app.ini"),
                              "[Debug]\r\nTestClient=1\r\n");
    EXPECT_EQ(Decide(), StartupAction::ShowWindow);
    EXPECT_FALSE(m_flow->Context().existingInstall);
    EXPECT_EQ(m_flow->Context().launcherPath, u"");
}

TEST_F(ExistingInstallTest, ForceInstallMovesToAFreshSiblingFolderNamedWithTheProcessId) {
    Install("2.2.0");
    EXPECT_EQ(Decide(StartupOptions{0, u"", true}), StartupAction::ForceInstall);
    // The folder is the launcher's own path with the process id added: id 4120 would give
    // D:\Pinebrook\Solvane4120.
    EXPECT_EQ(m_flow->Context().installDir,
              FormatW(u"D:\\Pinebrook\\Solvane%u", platform::GetCurrentProcessId()));
    // Here the current folder already bears the name that id 4120 would give, so _new is added to
    // keep the result a different folder.
    EXPECT_EQ(FreshSiblingFolder(u"D:\\Pinebrook\\Solvane4120", u"Solvane", 4120),
              u"D:\\Pinebrook\\Solvane4120_new");
    // A bare name has no parent to take a sibling from, so the new folder is placed inside it.
    EXPECT_EQ(FreshSiblingFolder(u"Solvane", u"Solvane", 7), u"Solvane\\Solvane7");
}

class DirectoryRules : public testing::Test {
protected:
    ~DirectoryRules() override { platform::SetFreeSpaceOverrideForTesting(std::nullopt); }
    TestPrefix m_prefix;
    BuildKind m_build{false, false, true};
};

TEST_F(DirectoryRules, ChooseTakesTheFirstPreferredDriveWithSpaceAndNothingOnAFullDisk) {
    // The threshold itself is not enough: one byte more passes here, while exactly the threshold
    // further down yields an empty path.
    platform::SetFreeSpaceOverrideForTesting(kInstallSpaceThreshold + 1);
    EXPECT_EQ(ChooseInstallDir(u"", m_build), u"D:\\Pinebrook\\Solvane");
    m_prefix.AddDrive('K');
    // Drive K has been added to the prefix, so the preferred folder lies on an existing drive and
    // is taken before the default on D.
    EXPECT_EQ(ChooseInstallDir(u"K:\\Mine", m_build), u"K:\\Mine");
    platform::SetFreeSpaceOverrideForTesting(kInstallSpaceThreshold);
    EXPECT_EQ(ChooseInstallDir(u"K:\\Mine", m_build), u"");
    // The quick default still names a folder at the same free space at which ChooseInstallDir
    // gives none.
    EXPECT_EQ(QuickDefaultDir(m_build), u"D:\\Pinebrook\\Solvane");
}

TEST_F(DirectoryRules, SilentModeOnAFullDiskFallsBackToTheFirstWritableDriveWithoutASpaceCheck) {
    // The installer lies in a bin folder. With enough space, the silent default is placed beside
    // that folder, in D:\Setup\Solvane, and not inside it.
    platform::SetModuleFileNameForTesting(u"D:\\Setup\\bin\\installer.exe");
    platform::SetFreeSpaceOverrideForTesting(0);
    EXPECT_EQ(SilentDefaultDir(u"Solvane", m_build), u"C:\\Pinebrook\\Solvane");
    platform::SetFreeSpaceOverrideForTesting(kInstallSpaceThreshold + 1);
    EXPECT_EQ(SilentDefaultDir(u"Solvane", m_build), u"D:\\Setup\\Solvane");
    // Reached even when a check fails, since EXPECT does not return; an ASSERT added above would
    // skip this reset of a process-wide name.
    platform::SetModuleFileNameForTesting(u"");
}

}  // namespace
