/*
 * Starts an installer executable as a child process and follows it through two channels: its
 * standard error, sent to a file that is read afresh on each query, and its exit status, collected
 * with waitpid. The constructor prepares the folder and spawns the process; WaitForTrace and
 * WaitExit then loop over Poll until something happens or their limit passes. Poll keeps the
 * status in m_exit, because a child can be reaped only once, and the destructor kills the process
 * only while m_exit is still unset.
 */
#include "tests/support/InstallerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/LoopbackSettings.h"
#include "tests/support/XServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

Installer::Installer(const std::string& executable, const std::string& hostDir, const std::string& tag,
                     std::vector<std::string> args, Network network)
    : m_stderr(hostDir + "/" + tag + ".stderr") {
    const std::string copy = hostDir + "/" + fs::path(executable).filename().string();
    // Installers started later in the same folder reuse the first copy.
    if (!fs::exists(copy)) {
        fs::copy_file(executable, copy);
    }
    EnsureLoopbackSettings(hostDir + "/vkradodezudad.ini");
    // The namespace has only a loopback interface; it is brought up first.
    std::vector<std::string> argv = {"unshare", "-rn", "sh", "-c", "ip link set lo up; exec \"$0\" \"$@\"",
                                     copy};
    if (network == Network::CallersNamespace) {
        argv = {copy};
    }
    // In the namespace form the copy's path becomes the shell's $0 and these arguments become
    // "$@". The exec replaces the shell, so m_pid ends up being the installer itself and signals
    // and exit codes are its own.
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into argv's strings, so argv must stay unchanged until the spawn.
    std::vector<char*> cargv;
    for (std::string& a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::setenv("VK_TRACE", "1", 1);  // the trace logger's lines show progress on standard error
    if (posix_spawnp(&m_pid, argv[0].c_str(), &actions, nullptr, cargv.data(), environ) != 0) {
        m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

bool Installer::OwnNamespaceAvailable(std::string* why) {
    const int status = RunCommand({"unshare", "-rn", "true"});
    if (status != 0) {
        *why = "unshare -rn true failed with status " + std::to_string(status);
        return false;
    }
    return true;
}

Installer::~Installer() {
    if (m_pid > 0 && !m_exit) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::string Installer::Stderr() const {
    return ReadText(m_stderr);
}

bool Installer::WaitForTrace(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Stderr().find(text) != std::string::npos) {
            return true;
        }
        // The process may have written the text after the check above and then ended, so its
        // output is read once more before giving up.
        if (Poll()) {
            return Stderr().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::optional<int> Installer::WaitExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Poll() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    return m_exit;
}

void Installer::Signal(int signalNumber) const {
    ::kill(m_pid, signalNumber);
}

bool Installer::Poll() {
    if (m_exit) {
        return true;
    }
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child still runs, so only a return of m_pid means
    // it has ended.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    return false;
}
