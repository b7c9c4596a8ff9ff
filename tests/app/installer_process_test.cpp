// The installer executable itself: single instance, side-by-side builds, and the
// run log of a start and an ordered shutdown. Each installer runs in a network
// namespace of its own (loopback only) inside a throw-away prefix.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestPrefix.h"
#include "tools/elogcat/ElogCat.h"

// Runs real installer executables as child processes and judges them from outside, by exit code,
// trace lines on standard error and the files they leave. The fixture gives each test a fresh
// prefix and folder; an Installer copies the executable there, spawns it and sends its standard
// error to a file that is read again on every check. A test normally waits for the kUp line, sends
// a signal and then waits for the exit code. The waits share Poll, which reaps the child once and
// keeps the result for later calls.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as empty text, so callers may poll before the child has
// created it.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One installer process, started from a copy of an executable in a folder of the prefix.
class Installer {
public:
    // The tag names the file for standard error, which is truncated on opening. Instances in the
    // same folder therefore need different tags, or one would wipe the other's output.
    Installer(const std::string& executable, const std::string& hostDir, const std::string& tag,
              std::vector<std::string> args = {})
        : m_stderr(hostDir + "/" + tag + ".stderr") {
        const std::string copy = hostDir + "/" + fs::path(executable).filename().string();
        // Instances of one build share a single copy in the folder. Without this check copy_file
        // would throw for the second one, because it does not overwrite by default.
        if (!fs::exists(copy)) {
            fs::copy_file(executable, copy);
        }
        // The namespace has only a loopback interface; it is brought up first.
        std::vector<std::string> argv = {
            "unshare", "-rn", "sh", "-c", "ip link set lo up; exec \"$0\" \"$@\"", copy};
        // For sh -c, the first word after the script is $0 and the rest are "$@": the copy becomes
        // the program and these its arguments. Since the shell replaces itself with exec, m_pid is
        // the installer's own process, and signals and the exit code need no forwarding.
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        // These pointers lead into the strings of argv, so argv must be complete by now and stay
        // unchanged until the spawn.
        for (std::string& a : argv) {
            cargv.push_back(a.data());
        }
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_stderr.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        ::setenv("VK_TRACE", "1", 1);  // the trace logger's lines show progress on standard error
        // Success means only that unshare was started. If a later step fails, that shows as an
        // exit code and in the standard error file. The child gets the environment as it stands
        // here, so VK_TRACE has to be set first.
        if (posix_spawnp(&m_pid, "unshare", &actions, nullptr, cargv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Installer() {
        // Once m_exit is set the child has been reaped and its pid may belong to another process,
        // so it must not be signalled again. Otherwise the child is killed and waited for, so that
        // none outlives its test.
        if (m_pid > 0 && !m_exit) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would own the same child, and both destructors would try to kill and reap it.
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    bool Started() const { return m_pid > 0; }
    std::string Stderr() const { return ReadText(m_stderr); }
    // Waits until standard error shows `text`; false if it exits or the limit passes first.
    bool WaitForTrace(const std::string& text, std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Stderr().find(text) != std::string::npos) {
                return true;
            }
            if (Poll()) {
                // The text may have been written between the check above and the exit, so the
                // finished output is read once more.
                return Stderr().find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // The exit code, once the process has ended by itself (-1: ended by a signal).
    std::optional<int> WaitExit(std::chrono::milliseconds limit = 20s) {
        // Gives an empty optional if the limit passes first. Comparing the result with 0 therefore
        // fails for a process that hangs as well as for one that a signal ended (-1).
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!Poll() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        return m_exit;
    }
    bool Running() { return !Poll(); }
    // Call this only for a child that was started and not yet reaped: kill takes a pid of -1 to
    // mean every process it may signal.
    void Signal(int signalNumber) const { ::kill(m_pid, signalNumber); }

private:
    bool Poll() {
        if (m_exit) {
            return true;
        }
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs. A child can be reaped only
        // once, so its status is stored here for all later calls.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        return false;
    }

    std::string m_stderr;
    pid_t m_pid = -1;
    // Empty until the child is reaped, so it also tells whether m_pid still refers to our child.
    std::optional<int> m_exit;
};

// Tests wait for this line before they signal, so that the signal meets an installer whose Init
// has reached the process timer.
constexpr const char* kUp = "MainApp::Init: process timer started";

class InstallerProcess : public testing::Test {
protected:
    void SetUp() override {
        m_dir = m_prefix.Host(u"C:\\vk");
        fs::create_directories(m_dir);
    }
    // Outlives the Installer objects in a test body, so their processes have ended before the
    // prefix goes.
    TestPrefix m_prefix;
    std::string m_dir;
};

TEST_F(InstallerProcess, ASecondInstanceExitsWithZeroWhileTheFirstRuns) {
    Installer first(VK_INSTALLER_INTL, m_dir, "first");
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(first.WaitForTrace(kUp)) << first.Stderr();
    // The empty string stands for a start without arguments; "-h" must not get a second instance
    // past the lock either. The option is also part of the tag, which keeps the two outputs apart.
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
        // WaitExit has returned by now, so the output is complete and a missing line really was
        // never written.
        EXPECT_EQ(second.Stderr().find("MainApp::Init"), std::string::npos) << "no service may start";
    }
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
    // The colon directly after the number matters: the international name goes on with "_intl"
    // there, so this text matches only the domestic lock.
    EXPECT_NE(again.Stderr().find("another installer holds xqvk_install_20170309: exiting"),
              std::string::npos)
        << again.Stderr();
    EXPECT_TRUE(intl.Running());
    EXPECT_TRUE(domestic.Running());
    intl.Signal(SIGTERM);
    // One build gets SIGTERM and the other SIGINT, so both signals are shown to end in exit code
    // 0.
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
    ASSERT_EQ(logs.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a "begins with" check on the
    // file name.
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
    // Each search begins behind the previous match, so a line that appears only earlier in the log
    // counts as missing. That is what turns the list into a check of order.
    size_t at = 0;
    for (const std::string& line : inOrder) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        at = found + line.size();
    }
}

TEST_F(InstallerProcess, LogZeroWritesNoRunLog) {
    // Has to be in place before the start, because Init reads it. Without such a file the test
    // above sees "log 1", so the zero comes from here.
    TestPrefix::WriteHostFile(m_dir + "/vkradodezudad.ini", "[Debug]\r\nLog=0\r\n");
    Installer installer(VK_INSTALLER_INTL, m_dir, "quiet");
    ASSERT_TRUE(installer.WaitForTrace(kUp)) << installer.Stderr();
    EXPECT_NE(installer.Stderr().find("MainApp::Init: settings read, log 0"), std::string::npos);
    installer.Signal(SIGTERM);
    EXPECT_EQ(installer.WaitExit(), 0);
    // The trace on standard error still appeared, so Log=0 turns off only the log on disk.
    EXPECT_FALSE(fs::exists(m_dir + "/MiniLog"));
}

}  // namespace
