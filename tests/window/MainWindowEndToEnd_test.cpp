// The installer as a person uses it: the real executable on a real X server
// (Xvfb), clicked with xdotool, against the publisher stand-in (vk_publisher)
// in the same loopback-only network namespace. From "Install Now" to the
// launcher's start; a damaged package downloaded again; the connection-error
// box while the publisher is down and the automatic retry once it is back.
//
// With VK_SCREENSHOT_DIR set, the real window is saved there as PNG files at
// each stage (for the README); otherwise nothing is written.

#include <cairo.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "AppSettings.h"
#include "LanguageTexts.h"
#include "MainDlg.h"
#include "MsgBoxDlg.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "platform/Registry.h"
#include "skin/SkinResource.h"
#include "tests/support/InstallerProcess.h"
#include "tests/support/LoopbackNetwork.h"
#include "tests/support/PublisherProcess.h"
#include "tests/support/TestPrefix.h"
#include "tests/support/XServer.h"
#include "toolkit/Resource.h"

using namespace std::chrono_literals;
using toolkit::Rect;

namespace {

constexpr auto kLimit = 60s;

std::string ReadFileOrEmpty(const std::string& path) {
    return std::filesystem::exists(path) ? TestPrefix::ReadHostFile(path) : std::string();
}

// A free loopback port that nothing listens on (in this namespace nobody else binds).
int SparePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// Where the controls of the international English window and its boxes are,
// from the same window drawn off-screen in this process, and how its terms row
// looks once the protocol list (when there is one) has arrived.
struct Places {
    Rect agree;
    Rect install;
    Rect damagedRetry;
    Rect damagedCancel;
    Rect termsRow;
    std::vector<uint32_t> termsRowPixels;
    // With the customise panel open.
    Rect customise;
    Rect autoStart;
    Rect installBelowPanel;
};

std::vector<uint32_t> PixelsOf(const Rect& area, const std::function<uint32_t(int, int)>& pixel) {
    std::vector<uint32_t> pixels;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            pixels.push_back(pixel(x, y) | 0xff000000u);
        }
    }
    return pixels;
}

Places FindPlaces(const std::string& protocolList) {
    toolkit::SetBackend(toolkit::Backend::Offscreen);
    AppSettings& settings = *AppSettings::Instance();
    settings.international = true;
    skin::RegisterSkinResource();
    ChooseLanguageAndLoadTexts();
    // The build strings the installer under test is built with.
    const BuildFlags flags = DeriveBuildFlags(u"intl", u"249", u"StoneAndSkyfall");
    CMainDlg window(flags);
    Places places;
    if (window.Create(nullptr, flags.gameName, platform::WS_POPUP, 0) == nullptr) {
        ADD_FAILURE() << "the off-screen twin was not created";
        return places;
    }
    window.ShowWindow(true);
    if (!protocolList.empty()) {
        window.OnProtocolListReply(protocolList, 0, 0);
        toolkit::PumpPendingMessages();
    }
    const bool dynamic = window.FindControl(u"about_protocol")->IsVisible();
    EXPECT_EQ(dynamic, !protocolList.empty());
    places.agree = window.FindControl(dynamic ? u"opt_agree1" : u"opt_agree")->GetPos();
    places.install = window.FindControl(u"btn_install")->GetPos();
    places.termsRow = window.FindControl(dynamic ? u"about_protocol" : u"about_protocol_default")->GetPos();
    const toolkit::Frame frame = window.Snapshot();
    places.termsRowPixels = PixelsOf(places.termsRow, [&](int x, int y) { return frame.Pixel(x, y); });
    CMsgBoxDlg* box = window.CreateInstallBox(InstallBox::PackageDamaged, u"");
    places.damagedRetry = box->FindControl(u"btn_ok")->GetPos();
    places.damagedCancel = box->FindControl(u"btn_cancel")->GetPos();
    box->Close(2);
    box->ShowModal();
    const char16_t* customise = dynamic ? u"btn_free1" : u"btn_free";
    places.customise = window.FindControl(customise)->GetPos();
    EXPECT_TRUE(window.SimulateClick(customise));
    toolkit::PumpPendingMessages();
    places.autoStart = window.FindControl(u"opt_auto")->GetPos();
    places.installBelowPanel = window.FindControl(u"btn_install")->GetPos();
    platform::DestroyWindow(window.GetHWND());
    toolkit::PumpPendingMessages();
    return places;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The one shown window of a class once it has drawn itself (a window is black
// until its first paint), else empty.
std::string OnlyWindow(const std::string& windowClass) {
    const std::vector<std::string> windows = VisibleWindowsOfClass(windowClass);
    if (windows.size() != 1) {
        return std::string();
    }
    XwdImage image;
    if (!CaptureWindow(std::stoull(windows[0]), image)) {
        return std::string();
    }
    const bool drawn = std::any_of(image.pixels.begin(), image.pixels.end(),
                                   [](uint32_t pixel) { return pixel != 0xff000000u; });
    return drawn ? windows[0] : std::string();
}

class InstallerOnADesktop : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(EnterLoopbackOnlyNetwork(&why)) << why;
        ASSERT_TRUE(m_xserver.Running());
        ::setenv("LC_ALL", "en_US.UTF-8", 1);
        m_dir = m_prefix.Host(u"C:\\vk");
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { ::unsetenv("LC_ALL"); }

    // The publisher, its settings beside the installer.
    std::unique_ptr<PublisherProcess> StartPublisher(std::vector<std::string> args) {
        args.insert(args.end(), {"--international"});
        auto publisher = std::make_unique<PublisherProcess>(
            PublisherProcess::Options{args, m_prefix.Root() + "/publisher", m_dir + "/vkradodezudad.ini"});
        EXPECT_TRUE(publisher->Ready());
        return publisher;
    }
    // The protocol list as the publisher answers it.
    static std::string ProtocolList(const PublisherProcess& publisher) {
        httplib::Client client(publisher.BaseUrl());
        const httplib::Result reply = client.Get("/vk/protocol/list");
        EXPECT_TRUE(reply && reply->status == 200);
        return reply ? reply->body : std::string();
    }
    void StartInstaller(const std::string& protocolList) {
        m_places = FindPlaces(protocolList);
        m_installer = std::make_unique<Installer>(VK_INSTALLER_INTL, m_dir, "e2e", std::vector<std::string>{},
                                                  Installer::Network::CallersNamespace);
        ASSERT_TRUE(m_installer->Started());
        ASSERT_TRUE(WaitFor([&] { return !(m_window = OnlyWindow("InstallPackages")).empty(); }))
            << m_installer->Stderr();
        // The terms row looks as it will stay: the clauses of the list, or the static row.
        ASSERT_TRUE(WaitFor([&] {
            XwdImage image;
            return CaptureWindow(std::stoull(m_window), image) &&
                   PixelsOf(m_places.termsRow, [&](int x, int y) { return image.Pixel(x, y); }) ==
                       m_places.termsRowPixels;
        })) << m_installer->Stderr();
    }
    void Click(const std::string& window, const Rect& control) {
        auto at = WindowGeometry(window);
        const int x = at["X"] + (control.left + control.right) / 2;
        const int y = at["Y"] + (control.top + control.bottom) / 2;
        ASSERT_EQ(RunCommand({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}),
                  0);
    }
    void AgreeAndInstall() {
        Click(m_window, m_places.agree);
        Click(m_window, m_places.install);
        // The window shrinks onto the progress page.
        ASSERT_TRUE(WaitFor([&] { return WindowGeometry(m_window)["HEIGHT"] == 462 - 66 - 70; }))
            << m_installer->Stderr();
    }
    std::string WaitForBox() {
        std::string box;
        EXPECT_TRUE(WaitFor([&] { return !(box = OnlyWindow("tervolaim")).empty(); }))
            << m_installer->Stderr();
        return box;
    }
    // Saves the window as `name` when pictures are asked for.
    void Picture(const std::string& window, const std::string& name) {
        const char* dir = ::getenv("VK_SCREENSHOT_DIR");
        if (dir == nullptr || *dir == '\0') {
            return;
        }
        XwdImage image;
        ASSERT_TRUE(CaptureWindow(std::stoull(window), image));
        EXPECT_TRUE(WritePng(image, std::string(dir) + "/" + name));
    }
    // The installer ended by itself with 0, and the launcher it installed was started.
    void ExpectLauncherStarted() {
        const std::optional<int> exit = m_installer->WaitExit(kLimit);
        ASSERT_TRUE(exit.has_value()) << m_installer->Stderr();
        EXPECT_EQ(*exit, 0);
        const std::string args = m_prefix.Host(u"D:\\Pinebrook\\Solvane\\launcher_args.txt");
        ASSERT_TRUE(WaitFor([&] { return ReadFileOrEmpty(args).ends_with("\n\n"); }))
            << m_installer->Stderr();
        EXPECT_TRUE(ReadFileOrEmpty(args).starts_with("-i\n249\n-d\n")) << ReadFileOrEmpty(args);
    }
    std::string LauncherArgs() {
        return ReadFileOrEmpty(m_prefix.Host(u"D:\\Pinebrook\\Solvane\\launcher_args.txt"));
    }

    TestPrefix m_prefix;
    XvfbServer m_xserver;
    Places m_places;
    std::string m_dir;
    std::unique_ptr<Installer> m_installer;
    std::string m_window;
};

}  // namespace

// Package downloads begun: requests from its first byte.
int Downloads(const PublisherProcess& publisher) {
    int begun = 0;
    for (const std::string& line : publisher.AccessLines("GET /download/xqinstaller.exe")) {
        begun += line.ends_with("\"-\"") || line.find("\"bytes=0-") != std::string::npos ? 1 : 0;
    }
    return begun;
}

TEST_F(InstallerOnADesktop, InstallNowDownloadsInstallsAndStartsTheLauncher) {
    auto publisher = StartPublisher({"--slow", "1000000"});
    StartInstaller(ProtocolList(*publisher));
    Picture(m_window, "e2e_options_EN.png");
    AgreeAndInstall();
    // The bar moves along the real window while the package comes in: past two fifths.
    ASSERT_TRUE(WaitFor([&] {
        XwdImage image;
        return CaptureWindow(std::stoull(m_window), image) &&
               image.Pixel(image.width * 2 / 5, image.height - 6) != 0xff363636u;
    })) << m_installer->Stderr();
    Picture(m_window, "e2e_progress_EN.png");
    ExpectLauncherStarted();
    EXPECT_EQ(Downloads(*publisher), 1);
    EXPECT_TRUE(publisher->WaitForStatistics("installvk_state:1"));
    // "Start with the system" is ticked when the window opens: the install button wrote it.
    std::u16string autoStart;
    EXPECT_TRUE(platform::RegGetStringValue(kRunKey, u"Solvane.exe", &autoStart));
    EXPECT_EQ(autoStart, u"\"D:\\Pinebrook\\Solvane\\Solvane.exe\" --auto");
}

TEST_F(InstallerOnADesktop, WithAutoStartUntickedNoRunValueIsWritten) {
    auto publisher = StartPublisher({});
    StartInstaller(ProtocolList(*publisher));
    Click(m_window, m_places.agree);
    Click(m_window, m_places.customise);
    ASSERT_TRUE(WaitFor([&] { return WindowGeometry(m_window)["HEIGHT"] > 462; })) << m_installer->Stderr();
    Click(m_window, m_places.autoStart);
    Click(m_window, m_places.installBelowPanel);
    ExpectLauncherStarted();
    EXPECT_EQ(GetRunValue(u"Solvane.exe"), u"");
    EXPECT_EQ(platform::RegGetValueType(kRunKey, u"Solvane.exe"), 0u);
}

TEST_F(InstallerOnADesktop, ADamagedPackageOffersADownloadAgainThatDownloadsAgain) {
    auto publisher = StartPublisher({"--wrong-md5"});
    StartInstaller(ProtocolList(*publisher));
    AgreeAndInstall();
    std::string box = WaitForBox();
    ASSERT_FALSE(box.empty());
    Picture(box, "e2e_damaged_EN.png");
    EXPECT_EQ(Downloads(*publisher), 1);
    Click(box, m_places.damagedRetry);
    // The package comes again, fails again, and the box is back.
    ASSERT_TRUE(WaitFor([&] { return Downloads(*publisher) == 2; })) << m_installer->Stderr();
    box = WaitForBox();
    ASSERT_FALSE(box.empty());
    Click(box, m_places.damagedCancel);
    const std::optional<int> exit = m_installer->WaitExit(kLimit);
    ASSERT_TRUE(exit.has_value()) << m_installer->Stderr();
    EXPECT_EQ(*exit, 0);
    EXPECT_EQ(LauncherArgs(), "");
}

TEST_F(InstallerOnADesktop, TheConnectionErrorBoxGoesOnceThePublisherIsBackAndTheInstallGoesOn) {
    // Its settings name a port nothing listens on until it comes back there.
    const std::string port = std::to_string(SparePort());
    StartPublisher({"--port", port})->Stop();
    StartInstaller("");
    AgreeAndInstall();
    const std::string box = WaitForBox();
    ASSERT_FALSE(box.empty());
    Picture(box, "e2e_link_error.png");
    // Back: the retry timer asks again, the download reports progress and the box goes by itself.
    auto publisher = StartPublisher({"--port", port});
    ASSERT_TRUE(WaitFor([&] { return VisibleWindowsOfClass("tervolaim").empty(); })) << m_installer->Stderr();
    ExpectLauncherStarted();
    EXPECT_EQ(Downloads(*publisher), 1);
}

// Alt+F4 or a panel's close (the window manager's close request) during the
// download asks first, as the window's own close button does; Escape keeps it.
TEST_F(InstallerOnADesktop, TheWindowManagersCloseDuringTheDownloadAsksFirst) {
    auto publisher = StartPublisher({"--slow", "1000000"});
    StartInstaller(ProtocolList(*publisher));
    AgreeAndInstall();
    ASSERT_TRUE(CloseLikeTheWindowManager(std::stoull(m_window)));
    const std::string box = WaitForBox();
    ASSERT_FALSE(box.empty());
    Picture(box, "e2e_close_EN.png");
    EXPECT_TRUE(m_installer->Running());
    // A window manager gives the new dialog the keyboard.
    ASSERT_EQ(RunCommand({"xdotool", "windowfocus", "--sync", box, "key", "Escape"}), 0);
    ASSERT_TRUE(WaitFor([&] { return VisibleWindowsOfClass("tervolaim").empty(); })) << m_installer->Stderr();
    ExpectLauncherStarted();
    EXPECT_EQ(Downloads(*publisher), 1);
}
