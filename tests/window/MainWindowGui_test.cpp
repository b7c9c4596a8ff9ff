// A first start of the installer on a desktop (Xvfb): the main window appears,
// titled with the game name, at the layout's size, and a termination signal
// still ends the process in order.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "tests/support/InstallerProcess.h"
#include "tests/support/TestPrefix.h"
#include "tests/support/XServer.h"

using namespace std::chrono_literals;

TEST(MainWindowOnScreen, AFirstStartShowsTheMainWindowTitledWithTheGameName) {
    XvfbServer server;
    ASSERT_TRUE(server.Running());
    TestPrefix prefix;
    const std::string dir = prefix.Host(u"C:\\vk");
    std::filesystem::create_directories(dir);

    Installer installer(VK_INSTALLER_INTL, dir, "first");
    ASSERT_TRUE(installer.Started());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::vector<std::string> windows;
    while ((windows = VisibleWindowsOfClass("InstallPackages")).empty() &&
           std::chrono::steady_clock::now() < deadline && installer.Running()) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(windows.size(), 1u) << installer.Stderr();
    auto geometry = WindowGeometry(windows[0]);
    EXPECT_EQ(geometry["WIDTH"], 540);
    EXPECT_EQ(geometry["HEIGHT"], 462);
    EXPECT_EQ(geometry["X"], (1280 - 540) / 2);
    std::string name;
    RunCommand({"xdotool", "getwindowname", windows[0]}, &name);
    EXPECT_EQ(name, "StoneAndSkyfall\n");

    installer.Signal(SIGTERM);
    EXPECT_EQ(installer.WaitExit(), 0) << installer.Stderr();
    EXPECT_NE(installer.Stderr().find("MainApp::Shutdown: main-thread dispatcher stopped"),
              std::string::npos);
}
