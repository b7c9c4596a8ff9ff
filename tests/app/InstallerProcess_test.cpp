// The installer executable itself: single instance, side-by-side builds, and the
// run log of a start and an ordered shutdown. Each installer runs in a network
// namespace of its own (loopback only) inside a throw-away prefix.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/InstallerProcess.h"
#include "tests/support/LoopbackSettings.h"
#include "tests/support/TestPrefix.h"
#include "tools/elogcat/ElogCat.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text the tests wait for before they send a signal or start a rival installer. In the run log
// it comes after the settings and dispatcher lines, so an installer that has shown it is past
// those steps. It stops short of the interval that follows it there (", 500 ms").
constexpr const char* kUp = "MainApp::Init: process timer started";

// GoogleTest builds a new fixture for each test, so no settings file or MiniLog folder carries
// over from one test to the next. Installers started within one test share m_dir.
class InstallerProcess : public testing::Test {
protected:
    void SetUp() override {
        m_dir = m_prefix.Host(u"C:\\vk");
        fs::create_directories(m_dir);
    }
    // The installers are locals of the test bodies, so they are destroyed before this prefix,
    // whose folder they run in.
    TestPrefix m_prefix;
    std::string m_dir;
};

TEST_F(InstallerProcess, ASecondInstanceExitsWithZeroWhileTheFirstRuns) {
    Installer first(VK_INSTALLER_INTL, m_dir, "first");
    ASSERT_TRUE(first.Started());
    // Waiting here settles who came first; without it the second process could win the name and
    // the test would become a race.
    ASSERT_TRUE(first.WaitForTrace(kUp)) << first.Stderr();
    // The empty string stands for a start without arguments: args stays empty and the run is
    // called "second". With "-h" the run is called "second-h".
    for (const char* option : {"", "-h"}) {
        std::vector<std::string> args;
        if (*option != '\0') {
            args.push_back(option);
        }
        Installer second(VK_INSTALLER_INTL, m_dir, std::string("second") + option, args);
        EXPECT_EQ(second.WaitExit(), 0) << option;
        EXPECT_NE(second.Stderr().find("another installer holds xqvk_install_20170309_intl: exiting"),
                  std::string::npos)
            << second.Stderr();
        EXPECT_EQ(second.Stderr().find("MainApp::Init"), std::string::npos) << "no service may start";
    }
    // The refused start must leave the holder untouched: still running, and still able to shut
    // down with 0.
    EXPECT_TRUE(first.Running());
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(), 0);
}

TEST_F(InstallerProcess, AnInternationalAndADomesticBuildRunSideBySide) {
    Installer intl(VK_INSTALLER_INTL, m_dir, "intl");
    Installer domestic(VK_INSTALLER_DOMESTIC, m_dir, "domestic");
    ASSERT_TRUE(intl.WaitForTrace(kUp)) << intl.Stderr();
    ASSERT_TRUE(domestic.WaitForTrace(kUp)) << domestic.Stderr();
    // Each still holds its own name: another domestic instance is turned away.
    Installer again(VK_INSTALLER_DOMESTIC, m_dir, "again");
    EXPECT_EQ(again.WaitExit(), 0);
    // The colon right after the name matters: the international name goes on with "_intl" at that
    // point, so a message about that build would not match.
    EXPECT_NE(again.Stderr().find("another installer holds xqvk_install_20170309: exiting"),
              std::string::npos)
        << again.Stderr();
    EXPECT_TRUE(intl.Running());
    EXPECT_TRUE(domestic.Running());
    // One build gets SIGTERM and the other SIGINT, so both signals are shown to end in exit code
    // 0.
    intl.Signal(SIGTERM);
    domestic.Signal(SIGINT);
    EXPECT_EQ(intl.WaitExit(), 0);
    EXPECT_EQ(domestic.WaitExit(), 0);
}

TEST_F(InstallerProcess, TheRunLogShowsServicesComingUpAndGoingDownInOrder) {
    {
        Installer installer(VK_INSTALLER_INTL, m_dir, "run");
        ASSERT_TRUE(installer.WaitForTrace(kUp)) << installer.Stderr();
        installer.Signal(SIGTERM);
        ASSERT_EQ(installer.WaitExit(), 0);
    }
    std::vector<std::string> logs;
    for (const auto& entry : fs::directory_iterator(m_dir + "/MiniLog")) {
        logs.push_back(entry.path().string());
    }
    // One start must leave exactly one log file; a second file would make logs[0] an arbitrary
    // choice, as directory order is unspecified.
    ASSERT_EQ(logs.size(), 1u);
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(fs::path(logs[0]).filename().string().rfind("rira_viroravori", 0), 0u) << logs[0];
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(RunElogCat({logs[0]}, out, err), 0) << err.str();
    const std::string text = out.str();
    const std::vector<std::string> inOrder = {
        "[MainApp:",  // every line carries the source tag
        "MainApp::Init: settings read, log 1",
        "MainApp::Init: main-thread dispatcher started",
        "MainApp::Init: process timer started, 500 ms",
        "signal 15: shutting down",
        "MainApp::Shutdown: begin",
        "MainApp::Shutdown: process timer stopped",
        "MainApp::Shutdown: main-thread dispatcher stopped",
    };
    // Each search begins where the last match ended, so a line found only before its predecessor
    // counts as missing. Other lines may stand in between.
    size_t at = 0;
    for (const std::string& line : inOrder) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        at = found + line.size();
    }
}

TEST_F(InstallerProcess, LogZeroWritesNoRunLog) {
    // The file must be in place before the installer starts, because the settings are read during
    // start-up.
    TestPrefix::WriteHostFile(m_dir + "/vkradodezudad.ini", LoopbackSettingsText("Log=0\r\n"));
    Installer installer(VK_INSTALLER_INTL, m_dir, "quiet");
    ASSERT_TRUE(installer.WaitForTrace(kUp)) << installer.Stderr();
    // Log=0 leaves the trace on stderr alone, which is why kUp can still be awaited; only the
    // MiniLog folder must be absent.
    EXPECT_NE(installer.Stderr().find("MainApp::Init: settings read, log 0"), std::string::npos);
    installer.Signal(SIGTERM);
    EXPECT_EQ(installer.WaitExit(), 0);
    EXPECT_FALSE(fs::exists(m_dir + "/MiniLog"));
}

// Every address the installer would reach, on loopback (the settings table of the README).
constexpr const char* kLoopbackSettings =
    "[Debug]\r\nBigServerUrl=http://127.0.0.1:18080\r\nUpdateURL=http://127.0.0.1:18081/x.txt\r\n"
    "DownloadLogUrl=http://127.0.0.1:18082/d\r\nProtocolListUrl=http://127.0.0.1:18083/p\r\n"
    "AccountUrl=http://127.0.0.1:18084\r\nDnsServers=127.0.0.1\r\nDnsPort=15353\r\nNetTestHost=localhost\r\n"
    "NetTestDnsServers=127.0.0.1\r\nDownloadSpares=127.0.0.1\r\nConfigSpares=127.0.0.1\r\n"
    "SpareRegion1=127.0.0.1=127.0.0.1\r\nSpareRegion2=\r\nSpareRegion3=\r\nSpareRegion4=\r\nSpareRegion5="
    "\r\n";

TEST_F(InstallerProcess, ARefusedSettingsFileIsLoggedAndTheDefaultsServe) {
    // With its settings refused the installer uses its built-in addresses: only
    // where a namespace keeps every packet on this machine.
    std::string why;
    if (!Installer::OwnNamespaceAvailable(&why)) {
        // The notice goes to stderr as well as into the skip message, so the reason shows in the
        // raw output too.
        std::fprintf(stderr,
                     "*** SKIPPED: no loopback-only network namespace here (%s); the installer would "
                     "try its built-in addresses on the real network ***\n",
                     why.c_str());
        GTEST_SKIP() << "no loopback-only network namespace can be made here: " << why;
    }
    const std::string ini = m_dir + "/vkradodezudad.ini";
    const struct {
        const char* tag;
        // A plain function pointer accepts only lambdas without captures, so the path comes in as
        // a parameter. The void return is what allows ASSERT_EQ inside.
        void (*make)(const std::string& ini);
        const char* reason;
    } cases[] = {
        // A FIFO without a writer once held start-up in open(), deaf to SIGTERM.
        {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "not a regular file"},
        {"zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); },
         "not a regular file"},
        {"large",
         [](const std::string& path) {
             // The content is well-formed settings text, so the size is what gets the file
             // refused: 50u << 20 is 52428800 bytes, against a limit of 1048576.
             TestPrefix::WriteHostFile(path, kLoopbackSettings);
             fs::resize_file(path, 50u << 20);  // sparse: 50 MB of which nothing is read
         },
         "larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        c.make(ini);
        Installer installer(VK_INSTALLER_INTL, m_dir, c.tag);
        // Reaching kUp shows that the refused file neither blocks start-up nor ends it.
        ASSERT_TRUE(installer.WaitForTrace(kUp)) << installer.Stderr();
        EXPECT_NE(installer.Stderr().find(std::string("vkradodezudad.ini ignored: ") + c.reason),
                  std::string::npos)
            << installer.Stderr();
        installer.Signal(SIGTERM);
        EXPECT_EQ(installer.WaitExit(), 0);
        // The next case makes its file under the same name, and mkfifo and create_symlink both
        // fail on an existing one. For the link, remove deletes the link itself and not /dev/zero.
        fs::remove(ini);
    }
}

}  // namespace
