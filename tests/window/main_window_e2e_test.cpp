// The installer as a person uses it: the real executable on a real X server
// (Xvfb), clicked with xdotool, against a package server on loopback in the
// same loopback-only network namespace. From "Install Now" to the launcher's
// start; a damaged package downloaded again; the connection-error box while
// the server is down and the automatic retry once it is back.
//
// With VK_SCREENSHOT_DIR set, the real window is saved there as PNG files at
// each stage (for the README); otherwise nothing is written.

#include <arpa/inet.h>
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
#include "commonlib/util/Encoding.h"
#include "skin/SkinResource.h"
#include "tests/support/InstallerProcess.h"
#include "tests/support/LoopbackNetwork.h"
#include "tests/support/LoopbackSettings.h"
#include "tests/support/TestPrefix.h"
#include "tests/support/XServer.h"
#include "tests/telemetry/Collector.h"
#include "toolkit/Resource.h"

using namespace std::chrono_literals;
using toolkit::Rect;

namespace {

constexpr auto kLimit = 60s;

std::string ReadFileOrEmpty(const std::string& path) {
    return std::filesystem::exists(path) ? TestPrefix::ReadHostFile(path) : std::string();
}

// The install description and the package on one loopback port. Requests for
// bytes at or past `holdFrom` wait until Release(), so a test can look at the
// window while the download stands part-way.
class PackagePeer {
public:
    PackagePeer(std::string package, std::string md5, size_t holdFrom)
        : m_package(std::move(package)), m_md5(std::move(md5)), m_holdFrom(holdFrom) {
        m_server.Get("/desc.txt", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(Description(), "text/plain");
        });
        m_server.Get("/xqinstaller.exe", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string range = req.get_header_value("Range");
            if (range.empty() || range.starts_with("bytes=0-")) {
                ++m_downloads;
            }
            res.set_content_provider(m_package.size(), "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         WaitUnlessReleased(offset);
                                         return sink.write(m_package.data() + offset, length);
                                     });
        });
    }
    ~PackagePeer() {
        Release();
        m_server.stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // Serves on `port` (0: any free one); the port.
    int Start(int port) {
        m_port = port == 0 ? m_server.bind_to_any_port("127.0.0.1") : port;
        if (port != 0 && !m_server.bind_to_port("127.0.0.1", port)) {
            return -1;
        }
        // Bound is listening: a request waits in the backlog until the loop runs.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        return m_port;
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    void SetPort(int port) { m_port = port; }
    void Release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_wake.notify_all();
    }
    bool Holding() const { return m_holding.load() > 0; }
    // Package downloads begun (a request from the first byte).
    int Downloads() const { return m_downloads.load(); }

private:
    std::string Description() const {
        return "[Install]\r\nUrl=" + Url("/xqinstaller.exe") +
               "\r\nSize=" + std::to_string(m_package.size()) + "\r\nMd5=" + m_md5 + "\r\nVersion=2.2.0\r\n";
    }
    void WaitUnlessReleased(size_t offset) {
        std::unique_lock lock(m_mutex);
        if (offset < m_holdFrom || m_released) {
            return;
        }
        ++m_holding;
        m_wake.wait(lock, [this] { return m_released; });
        --m_holding;
    }

    const std::string m_package;
    const std::string m_md5;
    const size_t m_holdFrom;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;  // guards m_released, with the server's threads
    std::condition_variable m_wake;
    bool m_released = false;
    std::atomic<int> m_holding{0};
    std::atomic<int> m_downloads{0};
};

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
// from the same window drawn off-screen in this process.
struct Places {
    Rect agree;
    Rect install;
    Rect damagedRetry;
    Rect damagedCancel;
};

Places FindPlaces() {
    toolkit::SetBackend(toolkit::Backend::Offscreen);
    AppSettings& settings = *AppSettings::Instance();
    settings.international = true;
    skin::RegisterSkinResource();
    ChooseLanguageAndLoadTexts();
    BuildFlags flags;
    flags.international = true;
    flags.gameId = 249;
    flags.channelId = u"0";
    flags.gameName = u"StoneAndSkyfall";
    CMainDlg window(flags);
    Places places;
    if (window.Create(nullptr, flags.gameName, platform::WS_POPUP, 0) == nullptr) {
        ADD_FAILURE() << "the off-screen twin was not created";
        return places;
    }
    places.agree = window.FindControl(u"opt_agree")->GetPos();
    places.install = window.FindControl(u"btn_install")->GetPos();
    CMsgBoxDlg* box = window.CreateInstallBox(InstallBox::PackageDamaged, u"");
    places.damagedRetry = box->FindControl(u"btn_ok")->GetPos();
    places.damagedCancel = box->FindControl(u"btn_cancel")->GetPos();
    box->Close(2);
    box->ShowModal();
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
        m_places = FindPlaces();
        m_package = TestPrefix::ReadHostFile(VK_SAMPLE_PACKAGE);
        m_dir = m_prefix.Host(u"C:\\vk");
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { ::unsetenv("LC_ALL"); }

    // The settings beside the installer, its description at `descriptionUrl`.
    void WriteSettings(const std::string& descriptionUrl) {
        std::string text = LoopbackSettingsText("Log=0\r\n");
        const std::string from = "http://127.0.0.1:9/xqradodezudad.txt";
        text.replace(text.find(from), from.size(), descriptionUrl);
        TestPrefix::WriteHostFile(m_dir + "/vkradodezudad.ini", text);
    }
    void StartInstaller() {
        m_installer =
            std::make_unique<Installer>(VK_INSTALLER_INTL, m_dir, "e2e", std::vector<std::string>{},
                                                  Installer::Network::CallersNamespace);
        ASSERT_TRUE(m_installer->Started());
        ASSERT_TRUE(WaitFor([&] { return !(m_window = OnlyWindow("InstallPackages")).empty(); }))
            << m_installer->Stderr();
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
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
        auto* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < image.height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
            for (int x = 0; x < image.width; ++x) {
                row[x] = image.Pixel(x, y);
            }
        }
        cairo_surface_mark_dirty(surface);
        EXPECT_EQ(cairo_surface_write_to_png(surface, (std::string(dir) + "/" + name).c_str()),
                  CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(surface);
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
    std::string m_package;
    std::string m_dir;
    std::unique_ptr<Installer> m_installer;
    std::string m_window;
};

}  // namespace

TEST_F(InstallerOnADesktop, InstallNowDownloadsInstallsAndStartsTheLauncher) {
    PackagePeer peer(m_package, IndependentMd5(m_package), m_package.size() / 2);
    ASSERT_GT(peer.Start(0), 0);
    WriteSettings(peer.Url("/desc.txt"));
    StartInstaller();
    Picture(m_window, "e2e_options_EN.png");
    AgreeAndInstall();
    // Half the package is in: the bar stands part-way along the real window.
    ASSERT_TRUE(WaitFor([&] { return peer.Holding(); })) << m_installer->Stderr();
    XwdImage image;
    ASSERT_TRUE(WaitFor([&] {
        return CaptureWindow(std::stoull(m_window), image) && image.Pixel(2, image.height - 6) != 0xff363636u;
    }));
    EXPECT_EQ(image.Pixel(image.width - 3, image.height - 6), 0xff363636u);  // the rest is the empty track
    Picture(m_window, "e2e_progress_EN.png");
    peer.Release();
    ExpectLauncherStarted();
}

TEST_F(InstallerOnADesktop, ADamagedPackageOffersADownloadAgainThatDownloadsAgain) {
    PackagePeer peer(m_package, std::string(32, '0'), m_package.size());
    ASSERT_GT(peer.Start(0), 0);
    WriteSettings(peer.Url("/desc.txt"));
    StartInstaller();
    AgreeAndInstall();
    std::string box = WaitForBox();
    ASSERT_FALSE(box.empty());
    Picture(box, "e2e_damaged_EN.png");
    const int downloads = peer.Downloads();
    EXPECT_GE(downloads, 1);
    Click(box, m_places.damagedRetry);
    // The package comes again, fails again, and the box is back.
    ASSERT_TRUE(WaitFor([&] { return peer.Downloads() > downloads; })) << m_installer->Stderr();
    box = WaitForBox();
    ASSERT_FALSE(box.empty());
    Click(box, m_places.damagedCancel);
    const std::optional<int> exit = m_installer->WaitExit(kLimit);
    ASSERT_TRUE(exit.has_value()) << m_installer->Stderr();
    EXPECT_EQ(*exit, 0);
    EXPECT_EQ(LauncherArgs(), "");
}

TEST_F(InstallerOnADesktop, TheConnectionErrorBoxGoesOnceTheServerIsBackAndTheInstallGoesOn) {
    const int port = SparePort();
    ASSERT_GT(port, 0);
    PackagePeer peer(m_package, IndependentMd5(m_package), m_package.size());
    peer.SetPort(port);
    WriteSettings(peer.Url("/desc.txt"));
    StartInstaller();
    AgreeAndInstall();
    const std::string box = WaitForBox();
    ASSERT_FALSE(box.empty());
    Picture(box, "e2e_link_error.png");
    // Back: the retry timer asks again, the download reports progress and the box goes by itself.
    ASSERT_EQ(peer.Start(port), port);
    ASSERT_TRUE(WaitFor([&] { return OnlyWindow("tervolaim").empty(); })) << m_installer->Stderr();
    ExpectLauncherStarted();
}
