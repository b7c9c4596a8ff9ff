// The main window with the real services behind it, drawn off-screen, against
// a cpp-httplib server on loopback: the protocol list it fetches becomes the
// clause links, and an install whose description fails shows the error box
// over the progress page; "retry" starts a fresh attempt. With a launcher
// installed, the start-up decision keeps the window hidden while the version
// check runs and starts the launcher, or shows the window.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "AppSettings.h"
#include "MainApp.h"
#include "MainDlg.h"
#include "MsgBoxDlg.h"
#include "Updater/Installation.h"
#include "commonlib/logger/BigDataLog.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/MD5.h"
#include "platform/File.h"
#include "platform/PathSpace.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/System.h"
#include "skin/SkinResource.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/LoopbackSettings.h"
#include "tests/support/SampleLauncher.h"
#include "tests/support/TestPrefix.h"
#include "toolkit/Resource.h"

using namespace toolkit;

namespace {

constexpr const char* kProtocolList =
    R"({"code":0,"message":[{"protocolId":1001,"clauseList":[)"
    R"({"name":"《用户协议》","link":"http://127.0.0.1:9/a"},{"name":"《隐私政策》","link":"http://127.0.0.1:9/b"}]}]})";

void Replace(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

CMsgBoxDlg* OpenBox() {
    return dynamic_cast<CMsgBoxDlg*>(WindowImplBase::FindWindowByClass(u"tervolaim"));
}

}  // namespace

TEST(MainWindowWithServices, ProtocolListAndAFailedDescriptionAgainstALoopbackServer) {
    TestPrefix prefix;
    SetBackend(Backend::Offscreen);
    platform::SetFreeSpaceOverrideForTesting(100ull << 30);

    LoopbackHttpServer server;
    std::atomic<int> descriptionRequests{0};
    server.Get("/vk/protocol/list", [](const std::string&) {
        return LoopbackHttpServer::Answer{200, kProtocolList, "application/json"};
    });
    server.Get("/desc.txt", [&](const std::string&) {
        ++descriptionRequests;
        return LoopbackHttpServer::Answer{404};
    });
    ASSERT_TRUE(server.Start());
    const std::string base = server.BaseUrl();

    std::string settingsText = LoopbackSettingsText("Log=0\r\n");
    Replace(settingsText, "http://127.0.0.1:9/xqradodezudad.txt", base + "/desc.txt");
    Replace(settingsText, "http://127.0.0.1:9/vk/protocol/list", base + "/vk/protocol/list");
    // Beside the executable, where start-up reads it: no default address is ever used.
    platform::SetModuleFileNameForTesting(u"C:\\vk\\installer.exe");
    TestPrefix::WriteHostFile(prefix.Host(u"C:\\vk\\vkradodezudad.ini"), settingsText);

    AppSettings& settings = *AppSettings::Instance();
    LoadBuildFlags(settings);
    settings.international = false;
    settings.language.clear();
    skin::RegisterSkinResource();
    ASSERT_TRUE(resources::LoadArchiveFromResource(skin::kResourceType, skin::kResourceId));
    BuildFlags flags;
    flags.channelId = u"2";
    flags.gameName = u"StoneAndSkyfall";
    {
        CMainDlg window(flags);
        MainApp::Init(&window, settings);
        ASSERT_TRUE(settings.config.exists);
        ASSERT_FALSE(settings.config.refused);
        ASSERT_NE(window.Create(nullptr, flags.gameName, platform::WS_POPUP, 0), nullptr);
        window.CenterWindow();
        window.StartupDecision();
        EXPECT_TRUE(window.IsVisible());

        // The list's clauses become the terms row.
        ASSERT_TRUE(
            PumpMessagesUntil([&] { return window.FindControl(u"about_protocol")->IsVisible(); }, 20000));
        EXPECT_FALSE(window.FindControl(u"about_protocol_default")->IsVisible());
        EXPECT_NE(window.FindControl(u"btnProtocol"), nullptr);

        window.Find<Option>(u"opt_agree1")->Selected(true);
        ASSERT_TRUE(window.SimulateClick(u"btn_install"));
        // The description fails: the error box opens over the progress page.
        struct Seen {
            bool opened = false;
            int width = 0, height = 0;
            std::u16string text, title, confirm, code;
            bool cancelShown = true;
            int page = -1;
            int requestsWhenOpen = 0;
        };
        static Seen seen;
        static CMainDlg* theWindow;
        static std::atomic<int>* requests;
        theWindow = &window;
        requests = &descriptionRequests;
        platform::SetTimer(nullptr, 0, 20, [](HWND, UINT, platform::UINT_PTR id, DWORD) {
            CMsgBoxDlg* box = OpenBox();
            if (box == nullptr) {
                return;
            }
            platform::KillTimer(nullptr, id);
            seen.opened = true;
            seen.width = box->GetWindowRect().Width();
            seen.height = box->GetWindowRect().Height();
            seen.text = box->FindControl(u"lb_text")->GetText();
            seen.title = box->FindControl(u"lb_title")->GetText();
            seen.confirm = box->FindControl(u"btn_ok")->GetText();
            seen.code = box->FindControl(u"lb_code")->GetText();
            seen.cancelShown = box->FindControl(u"btn_cancel")->IsShown();
            seen.page = theWindow->Find<TabLayout>(u"tb_main")->GetCurSel();
            seen.requestsWhenOpen = requests->load();
            box->SimulateClick(u"btn_ok");  // retry
        });
        ASSERT_TRUE(PumpMessagesUntil([&] { return seen.opened && OpenBox() == nullptr; }, 20000));
        EXPECT_EQ(seen.page, 1);
        EXPECT_EQ(seen.text, u"连接超时，请检查网络是否正常");
        EXPECT_EQ(seen.title, u"提示信息");
        EXPECT_EQ(seen.confirm, u"重试");
        EXPECT_EQ(seen.code, u"code 404 type 4");
        EXPECT_FALSE(seen.cancelShown);
        EXPECT_EQ(seen.width, 400);
        EXPECT_EQ(seen.height, 180);
        EXPECT_EQ(window.GetWindowRect().Height(), 462 - 70);
        // "Retry" is a fresh attempt: the description is asked for again.
        ASSERT_TRUE(
            PumpMessagesUntil([&] { return descriptionRequests.load() > seen.requestsWhenOpen; }, 20000));
        // The second failure opens the box again; closing the main window ends it and the window.
        // (The box runs its own loop, so a timer inside it does the closing, as the taskbar would.)
        platform::SetTimer(nullptr, 0, 20, [](HWND, UINT, platform::UINT_PTR id, DWORD) {
            if (OpenBox() != nullptr) {
                platform::KillTimer(nullptr, id);
                platform::PostMessage(theWindow->GetHWND(), platform::WM_CLOSE, 0, 0);
            }
        });
        ASSERT_TRUE(PumpMessagesUntil([&] { return !platform::IsWindow(window.GetHWND()); }, 20000));
        EXPECT_EQ(OpenBox(), nullptr);
        EXPECT_EQ(window.InstallFlow(), nullptr);
        MainApp::Shutdown(settings);
    }
    server.Stop();
    platform::SetModuleFileNameForTesting(u"");
    platform::SetFreeSpaceOverrideForTesting(std::nullopt);
}

namespace {

constexpr const char16_t* kLauncherDir = u"D:\\Tervola网络\\TervolaValkeen";
constexpr int kLimitMs = 20000;

// A domestic installer's window started as a first run starts it (mostly on a
// machine where a launcher is installed), against a version server on loopback. "/version" answers with the
// server's version; "/slow" answers the same only once the test lets it.
class WindowStartup : public ::testing::Test {
protected:
    WindowStartup() {
        DrainQuitMessage();  // an earlier window's
        SetBackend(Backend::Offscreen);
        platform::SetFreeSpaceOverrideForTesting(100ull << 30);
        auto version = [this](const std::string& path) {
            std::unique_lock lock(m_mutex);
            ++m_requests;
            if (path == "/slow") {
                m_released.wait(lock, [this] { return m_answerSlow; });
            }
            return LoopbackHttpServer::Answer{200, "[Install]\r\nVersion=" + m_serverVersion + "\r\n"};
        };
        m_server.Get("/version", version);
        m_server.Get("/slow", version);
        // A hidden install's peers: a package that never matches its digest, and a
        // statistics collector that answers only once the test lets it.
        m_server.Get("/desc.txt", [this](const std::string&) {
            return LoopbackHttpServer::Answer{200, "[Install]\r\nUrl=" + m_server.BaseUrl() +
                                                       "/xqinstaller.exe\r\nSize=13\r\nMd5=" +
                                                       std::string(32, '0') + "\r\nVersion=2.2.0\r\n"};
        });
        m_server.Get("/xqinstaller.exe", [](const std::string&) {
            return LoopbackHttpServer::Answer{200, "not a package", "application/octet-stream"};
        });
        // The sample package and its true description.
        m_server.Get("/sample.txt", [this](const std::string&) {
            const std::string package = TestPrefix::ReadHostFile(VK_SAMPLE_PACKAGE);
            return LoopbackHttpServer::Answer{
                200, "[Install]\r\nUrl=" + m_server.BaseUrl() +
                         "/sample.exe\r\nSize=" + std::to_string(package.size()) + "\r\nMd5=" +
                         MD5(package.data(), package.size()).hex_digest() + "\r\nVersion=2.2.0\r\n"};
        });
        m_server.Get("/sample.exe", [](const std::string&) {
            return LoopbackHttpServer::Answer{200, TestPrefix::ReadHostFile(VK_SAMPLE_PACKAGE),
                                              "application/octet-stream"};
        });
        m_server.Post("/stats", [this](const std::string&) {
            std::unique_lock lock(m_mutex);
            ++m_statisticsPosts;
            m_released.wait(lock, [this] { return m_answerSlow; });
            return LoopbackHttpServer::Answer{200, "{\"code\":0}", "application/json"};
        });
        EXPECT_TRUE(m_server.Start());
        platform::SetModuleFileNameForTesting(u"C:\\vk\\installer.exe");
        // The answer decides, however slowly a loaded machine gives it; the slow
        // case fires timer 19 itself.
        SetVersionCheckLimitForTesting(600000);
    }
    ~WindowStartup() override {
        SetVersionCheckLimitForTesting(3000);
        Release();
        if (m_window && platform::IsWindow(m_window->GetHWND())) {
            platform::DestroyWindow(m_window->GetHWND());
        }
        m_window.reset();
        // The statistics client is process-wide: a post still on its way would
        // leave it busy for the next test.
        CBigDataLog* log = CBigDataLog::Instance();
        EXPECT_TRUE(PumpMessagesUntil([log] { return !log->IsBusy(); }, kLimitMs));
        log->DeleteCommand();
        PumpPendingMessages();
        MainApp::Shutdown(*AppSettings::Instance());
        AppSettings::Instance()->forceInstall = false;
        AppSettings::Instance()->hidden = false;
        m_server.Stop();
        platform::SetModuleFileNameForTesting(u"");
        platform::SetFreeSpaceOverrideForTesting(std::nullopt);
        DrainQuitMessage();
    }

    // The sample launcher as an installed one: program, version, location setting.
    void InstallLauncher(const std::string& version, const std::string& preference = "") {
        const std::u16string dir = kLauncherDir;
        PlaceSampleLauncher(m_prefix, dir, u"TervolaLauncher.exe", version, VK_SAMPLE_LAUNCHER);
        if (!preference.empty()) {
            TestPrefix::WriteHostFile(m_prefix.Host(dir + u"\\preference.ini"),
                                      "[Config]\r\n" + preference + "\r\n");
        }
        WriteLauncherLocation(dir, LauncherNamesFor(false), false, false);
    }
    // Starts the installer's window as a first run does, the version check asking `path`.
    void Start(const std::string& path, bool forceInstall = false, bool hidden = false) {
        const std::string base = m_server.BaseUrl();
        std::string settingsText = LoopbackSettingsText("Log=0\r\n");
        Replace(settingsText, "http://127.0.0.1:9/xqradodezudad.txt", base + path);
        if (hidden) {
            Replace(settingsText, "BigServerUrl=http://127.0.0.1:9", "BigServerUrl=" + base + "/stats");
        }
        TestPrefix::WriteHostFile(m_prefix.Host(u"C:\\vk\\vkradodezudad.ini"), settingsText);
        AppSettings& settings = *AppSettings::Instance();
        LoadBuildFlags(settings);
        settings.international = false;
        settings.language.clear();
        settings.forceInstall = forceInstall;
        settings.hidden = hidden;
        skin::RegisterSkinResource();
        ASSERT_TRUE(resources::LoadArchiveFromResource(skin::kResourceType, skin::kResourceId));
        BuildFlags flags;
        flags.channelId = u"2";
        flags.gameName = u"StoneAndSkyfall";
        m_window = std::make_unique<CMainDlg>(flags);
        MainApp::Init(m_window.get(), settings);
        // The dispatcher is started once a process; an earlier test's shutdown ended it.
        if (!platform::IsWindow(CMainThreadDispatcher::Instance()->Window())) {
            ASSERT_TRUE(CMainThreadDispatcher::Instance()->Start());
        }
        ASSERT_FALSE(settings.config.refused);
        ASSERT_NE(m_window->Create(nullptr, flags.gameName, platform::WS_POPUP, 0), nullptr);
        m_hwnd = m_window->GetHWND();
        m_window->StartupDecision();
    }
    // Runs the loop until `done`, noting whether the window was ever on screen.
    bool RunUntil(const std::function<bool()>& done) {
        return PumpMessagesUntil(
            [&] {
                m_everShown = m_everShown || (platform::IsWindow(m_hwnd) && m_window->IsVisible());
                return done();
            },
            kLimitMs);
    }
    int Requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    int StatisticsPosts() {
        std::lock_guard lock(m_mutex);
        return m_statisticsPosts;
    }
    void Release() {
        {
            std::lock_guard lock(m_mutex);
            m_answerSlow = true;
        }
        m_released.notify_all();
    }
    std::string LauncherArgs() {
        // Nothing yet when the file is missing.
        return TestPrefix::ReadHostFile(m_prefix.Host(std::u16string(kLauncherDir) + u"\\launcher_args.txt"));
    }
    static void DrainQuitMessage() {
        platform::MSG msg;
        while (platform::PeekMessage(&msg, platform::PM_REMOVE)) {
            if (msg.message != platform::WM_QUIT) {
                platform::DispatchMessage(&msg);
            }
        }
    }

    TestPrefix m_prefix;
    LoopbackHttpServer m_server;
    std::mutex m_mutex;  // guards the fields below, shared with the server's threads
    std::condition_variable m_released;
    bool m_answerSlow = false;
    int m_requests = 0;
    int m_statisticsPosts = 0;
    std::string m_serverVersion = "2.2.0";

    std::unique_ptr<CMainDlg> m_window;
    HWND m_hwnd = nullptr;
    bool m_everShown = false;
};

}  // namespace

TEST_F(WindowStartup, UpToDateItStartsTheLauncherAndClosesWithoutEverShowing) {
    InstallLauncher("2.2.0");
    Start("/version");
    EXPECT_FALSE(m_window->IsVisible());
    ASSERT_TRUE(m_window->InstallFlow()->VersionCheckRunning());
    ASSERT_TRUE(RunUntil([&] { return !platform::IsWindow(m_hwnd); }));
    EXPECT_FALSE(m_everShown);
    EXPECT_EQ(Requests(), 1);
    DrainQuitMessage();  // the closed window's; the launcher is still to be waited for
    ASSERT_TRUE(RunUntil([&] { return LauncherArgs().ends_with("\n\n"); }));
    EXPECT_EQ(LauncherArgs(), "-i\n0\n-d\n--tgid\n2\n\n");
}

// Timer 19 is fired by hand: what matters is what its firing does, not the 3 s.
TEST_F(WindowStartup, ASlowVersionCheckShowsTheWindowOnTimerNineteenAndItsLateAnswerStartsNothing) {
    InstallLauncher("2.2.0");
    Start("/slow");
    ASSERT_TRUE(RunUntil([&] { return Requests() == 1; }));
    EXPECT_FALSE(m_window->IsVisible());
    platform::PostMessage(m_hwnd, platform::WM_TIMER, kTimerVersionCheck, 0);
    ASSERT_TRUE(RunUntil([&] { return m_window->IsVisible(); }));
    EXPECT_FALSE(m_window->InstallFlow()->VersionCheckRunning());
    // The server answers "up to date" after all; nobody is listening any more.
    Release();
    PumpPendingMessages();
    EXPECT_TRUE(platform::IsWindow(m_hwnd));
    EXPECT_TRUE(m_window->IsVisible());
    EXPECT_EQ(LauncherArgs(), "");
}

struct ShownCase {
    const char* name;
    std::string installed;
    std::string preference;
    std::string serverVersion;
    int requests;  // version checks asked
};

void PrintTo(const ShownCase& c, std::ostream* out) {
    *out << c.name;
}

class StartupShowsTheWindow : public WindowStartup, public ::testing::WithParamInterface<ShownCase> {};

TEST_P(StartupShowsTheWindow, AndStartsNoLauncher) {
    const ShownCase& c = GetParam();
    m_serverVersion = c.serverVersion;
    InstallLauncher(c.installed, c.preference);
    Start("/version");
    ASSERT_TRUE(RunUntil([&] { return m_window->IsVisible(); }));
    EXPECT_EQ(m_window->Find<TabLayout>(u"tb_main")->GetCurSel(), 0);
    EXPECT_EQ(m_window->InstallDir(), kLauncherDir);
    EXPECT_EQ(Requests(), c.requests);
    EXPECT_FALSE(m_window->InstallFlow()->VersionCheckRunning());
    EXPECT_EQ(LauncherArgs(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupShowsTheWindow,
    ::testing::Values(ShownCase{"StartFailure", "2.2.0", "VkStartFail=1", "2.2.0", 0},
                      ShownCase{"BelowTheMinimum", "2.1.783", "", "2.2.0", 0},
                      ShownCase{"OlderThanTheServers", "2.1.784", "VkStartFail=0", "2.1.785", 1}),
    [](const testing::TestParamInfo<ShownCase>& row) { return std::string(row.param.name); });

TEST_F(WindowStartup, ForceInstallAgreesMovesToAFreshSiblingFolderAndShows) {
    InstallLauncher("2.2.0");
    Start("/version", true);
    ASSERT_TRUE(m_window->IsVisible());
    EXPECT_TRUE(m_window->Find<Option>(u"opt_agree")->IsSelected());
    EXPECT_TRUE(m_window->Find<Option>(u"opt_agree1")->IsSelected());
    const std::u16string sibling = FormatW(u"%s%u", kLauncherDir, platform::GetCurrentProcessId());
    EXPECT_EQ(m_window->InstallDir(), sibling);
    EXPECT_EQ(m_window->FindControl(u"edit_input")->GetText(), sibling);
    EXPECT_EQ(Requests(), 0);
    // The install goes to that folder, not over the installed launcher.
    std::u16string started;
    m_window->SetInstallStarterForTesting([&] { started = m_window->ControllerInstallDir(); });
    ASSERT_TRUE(m_window->SimulateClick(u"btn_install"));
    PumpPendingMessages();
    EXPECT_EQ(started, sibling);
}

// Hidden mode ends on a damaged package, but only once its failure record has
// reached the collector: the window waits for the post, then closes.
TEST_F(WindowStartup, HiddenModeClosesAfterADamagedPackageOnceTheCollectorHasTheRecord) {
    Start("/desc.txt", false, true);
    // The package was verified and found damaged; the window has had the news.
    const CInstallFlow* flow = m_window->InstallFlow();
    ASSERT_TRUE(RunUntil([&] { return flow->VerificationStarted() && !flow->WorkerRunning(); }));
    PumpPendingMessages();
    // The bar's figures came with the flow's redraws: the download ended, verification began.
    const ProgressFigures& figures = m_window->GetProgressFigures();
    EXPECT_EQ(figures.total, 1);
    EXPECT_EQ(figures.completed, 1);
    EXPECT_TRUE(figures.verificationStarted);
    ASSERT_TRUE(RunUntil([&] { return StatisticsPosts() > 0; }));
    EXPECT_TRUE(platform::IsWindow(m_hwnd));  // the record is still on its way
    Release();
    ASSERT_TRUE(RunUntil([&] { return !platform::IsWindow(m_hwnd); }));
    EXPECT_FALSE(m_everShown);
}

namespace {

// Answers the next box that opens with a click on `button`.
void AnswerNextBox(const char16_t* button) {
    static const char16_t* s_button;
    s_button = button;
    platform::SetTimer(nullptr, 0, 20, [](HWND, UINT, platform::UINT_PTR id, DWORD) {
        if (CMsgBoxDlg* box = OpenBox()) {
            platform::KillTimer(nullptr, id);
            box->SimulateClick(s_button);
        }
    });
}

}  // namespace

// The sample package hangs after unpacking; the confirmed close must not wait for it.
TEST_F(WindowStartup, AConfirmedCloseWhileThePackageHangsHidesEndsThePackageAndWritesNoSettings) {
    const std::u16string dir = kLauncherDir;
    ASSERT_TRUE(CreateDirByVk(dir));
    TestPrefix::WriteHostFile(m_prefix.Host(dir + u"\\sample_package.ini"), "[Sample]\r\nHang=1\r\n");
    Start("/sample.txt");
    ASSERT_TRUE(m_window->IsVisible());
    m_window->Find<Option>(u"opt_agree")->Selected(true);
    ASSERT_TRUE(m_window->SimulateClick(u"btn_install"));
    PumpPendingMessages();
    EXPECT_EQ(m_window->ControllerInstallDir(), dir);
    const std::u16string package = dir + u"\\xqinstaller.exe";
    ASSERT_TRUE(RunUntil([&] { return ProcessesOfImage(package) == 1; }));
    AnswerNextBox(u"btn_ok");
    const auto closing = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_window->SimulateClick(u"btn_close"));  // the exit box runs, is confirmed
    ASSERT_TRUE(RunUntil([&] { return !platform::IsWindow(m_hwnd); }));
    // Not the package's wait limit (ten minutes): a moment.
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(10));
    EXPECT_EQ(ProcessesOfImage(package), 0) << "the package is left running";
    EXPECT_FALSE(m_window->InstallSucceeded());
    EXPECT_EQ(platform::GetPrivateProfileString(u"Tervolanet-Launcher", u"InstallPath", u"", 260,
                                                u"C:\\ProgramData\\TervolaLaucher.ini"),
              u"");
    DrainQuitMessage();
}

TEST_F(WindowStartup, AFolderThatCannotBeMadeTurnsTheSpaceLineRedAndFailsWithTheBox) {
    TestPrefix::WriteHostFile(m_prefix.Host(u"D:\\Blocked"), "a file where a folder must be");
    Start("/sample.txt");
    ASSERT_TRUE(m_window->IsVisible());
    m_window->Find<Option>(u"opt_agree")->Selected(true);
    ASSERT_TRUE(m_window->SimulateClick(u"btn_free"));
    PumpPendingMessages();
    m_window->Find<Edit>(u"edit_input")->SetText(u"D:\\Blocked\\Solvane");
    const Label* line = m_window->Find<Label>(u"lb_tip");
    EXPECT_EQ(line->GetText(), u"安装目录无效，请选择正确的目录");
    EXPECT_EQ(line->GetTextColor(), kProblemColor);
    static std::u16string s_code;
    static std::u16string s_text;
    platform::SetTimer(nullptr, 0, 20, [](HWND, UINT, platform::UINT_PTR id, DWORD) {
        if (CMsgBoxDlg* box = OpenBox()) {
            platform::KillTimer(nullptr, id);
            s_code = box->FindControl(u"lb_code")->GetText();
            s_text = box->FindControl(u"lb_text")->GetText();
            box->SimulateClick(u"btn_cancel");
        }
    });
    ASSERT_TRUE(m_window->SimulateClick(u"btn_install"));
    ASSERT_TRUE(RunUntil([&] { return !platform::IsWindow(m_hwnd); }));
    EXPECT_EQ(s_text, u"安装过程出错");
    EXPECT_EQ(s_code, u"code:1203 type:3");
    EXPECT_FALSE(m_window->InstallSucceeded());
    DrainQuitMessage();
}
