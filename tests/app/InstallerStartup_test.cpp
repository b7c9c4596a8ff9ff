// The installer executable started where its surroundings are unusual: a folder
// whose host name is not UTF-8, and a prefix where the single-instance lock
// cannot be made. Each installer runs in a network namespace of its own.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "tests/support/InstallerProcess.h"
#include "tests/support/LoopbackSettings.h"
#include "tests/support/TestPrefix.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUp = "MainApp::Init: process timer started";

TEST(InstallerStartup, FindsItsSettingsAndWritesItsLogInAFolderWhoseNameIsNotUtf8) {
    TestPrefix prefix;
    const std::string parent = prefix.Host(u"C:\\vk");
    const std::string dir = parent + "/games \xFF\xFE caf\xC3";
    fs::create_directories(dir);
    TestPrefix::WriteHostFile(dir + "/vkradodezudad.ini", LoopbackSettingsText("Log=2\r\n"));
    Installer installer(VK_INSTALLER_INTL, dir, "odd");
    ASSERT_TRUE(installer.WaitForTrace(kUp)) << installer.Stderr();
    EXPECT_NE(installer.Stderr().find("MainApp::Init: settings read, log 2"), std::string::npos)
        << installer.Stderr();
    installer.Signal(SIGTERM);
    EXPECT_EQ(installer.WaitExit(), 0);
    // The run log is beside the executable, and no look-alike folder was made.
    EXPECT_TRUE(fs::is_directory(dir + "/MiniLog"));
    size_t folders = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(parent)) {
        ++folders;
    }
    EXPECT_EQ(folders, 1u);
}

TEST(InstallerStartup, StartsAndSaysSoWhenTheSingleInstanceLockCannotBeMade) {
    TestPrefix prefix;
    const std::string dir = prefix.Host(u"C:\\vk");
    fs::create_directories(dir);
    TestPrefix::WriteHostFile(prefix.Root() + "/prefix/mutex", "a file where the lock folder belongs");
    Installer installer(VK_INSTALLER_INTL, dir, "nolock");
    ASSERT_TRUE(installer.WaitForTrace(kUp)) << installer.Stderr();
    EXPECT_NE(installer.Stderr().find("cannot create xqvk_install_20170309_intl (error 3): starting without "
                                      "the guard"),
              std::string::npos)
        << installer.Stderr();
    installer.Signal(SIGTERM);
    EXPECT_EQ(installer.WaitExit(), 0);
}

}  // namespace
