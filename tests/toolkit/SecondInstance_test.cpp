// A second start of the installer on a desktop: the already-running box appears
// once and the second process ends when it is confirmed; with -h it ends silently.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>

#include "ToolkitTestSupport.h"
#include "tests/support/InstallerProcess.h"
#include "tests/support/TestPrefix.h"
#include "tests/support/XServer.h"
#include "toolkit/Manager.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kUp = "MainApp::Init: process timer started";

std::vector<std::string> VisibleBoxes() {
    return VisibleWindowsOfClass("tervolaim");
}

// Where the confirm button of a box without its cancel button is, from the layout itself.
toolkit::Point ConfirmButtonCentre() {
    toolkit_test::RecordingOwner owner;
    toolkit::Manager manager(&owner);
    EXPECT_TRUE(toolkit_test::LoadSkin());
    EXPECT_TRUE(toolkit_test::BuildFromSkin(u"MessageBox.xml", manager));
    manager.FindControl(u"hlt_btn_0")->SetVisible(false);
    return toolkit_test::Centre(*manager.FindControl(u"btn_ok"));
}

}  // namespace

TEST(SecondInstance, ShowsTheAlreadyRunningBoxOnceAndHiddenModeExitsSilently) {
    XvfbServer server;
    ASSERT_TRUE(server.Running());
    TestPrefix prefix;
    std::string dir = prefix.Host(u"C:\\vk");
    std::filesystem::create_directories(dir);

    Installer first(VK_INSTALLER_INTL, dir, "first");
    ASSERT_TRUE(first.WaitForTrace(kUp)) << first.Stderr();

    // Hidden: no box, exit 0.
    Installer hidden(VK_INSTALLER_INTL, dir, "hidden", {"-h"});
    EXPECT_EQ(hidden.WaitExit(), 0);
    EXPECT_TRUE(VisibleBoxes().empty());

    Installer second(VK_INSTALLER_INTL, dir, "second");
    auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<std::string> boxes;
    while ((boxes = VisibleBoxes()).empty() && std::chrono::steady_clock::now() < deadline &&
           second.Running()) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(boxes.size(), 1u) << second.Stderr();
    auto geometry = WindowGeometry(boxes[0]);
    EXPECT_EQ(geometry["WIDTH"], 400);
    EXPECT_EQ(geometry["HEIGHT"], 180);
    EXPECT_EQ(geometry["X"], (1280 - 400) / 2);
    EXPECT_EQ(geometry["Y"], (1024 - 180) / 2);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(second.Running());  // it waits for the user
    EXPECT_EQ(VisibleBoxes().size(), 1u);

    // Both windows are centred: the first instance's may have been mapped after the box
    // (a slow build shows it late) and cover it, which no user would click through.
    ASSERT_EQ(RunCommand({"xdotool", "windowraise", boxes[0]}), 0);
    toolkit::Point ok = ConfirmButtonCentre();
    ASSERT_EQ(RunCommand({"xdotool", "mousemove", std::to_string(geometry["X"] + ok.x),
                          std::to_string(geometry["Y"] + ok.y), "click", "1"}),
              0);
    EXPECT_EQ(second.WaitExit(), 0) << second.Stderr();
    EXPECT_TRUE(VisibleBoxes().empty());
    EXPECT_NE(second.Stderr().find("another installer holds xqvk_install_20170309_intl"), std::string::npos);

    EXPECT_TRUE(first.Running());
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(), 0);
}
