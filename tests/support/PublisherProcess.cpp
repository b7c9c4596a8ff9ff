/*
 * Runs the publisher as a child process and watches it through files in its state folder. The
 * constructor settles the folder, spawns the program with its output sent to files there, and
 * waits for the first line of that output to announce the base URL. The readers open their file
 * afresh on each call, and the waiting methods repeat such a read until a line matches. Stop ends
 * and reaps the child, and the destructor calls it before removing a folder made here.
 */
#include "tests/support/PublisherProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that does not exist yet reads as empty text, so callers can poll for one the child has
// still to create.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Polls `done` until it holds or the limit passes: the tests wait for an event
// another process makes visible only in a file.
template <typename Done>
bool PollUntil(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

std::string PublisherProcess::Program() {
#ifdef VK_PUBLISHER_PROGRAM
    return VK_PUBLISHER_PROGRAM;
#else
    return "";
#endif
}

PublisherProcess::PublisherProcess(Options options) : m_stateDir(options.stateDir) {
    if (m_stateDir.empty()) {
        std::string pattern = (fs::temp_directory_path() / "vkpublisher.XXXXXX").string();
        // mkdtemp creates the folder and replaces the XXXXXX in pattern itself, hence the writable
        // string.
        const char* made = ::mkdtemp(pattern.data());
        m_stateDir = made != nullptr ? made : "";
        // Only a folder made here is removed at the end; one the caller named stays.
        m_ownState = made != nullptr;
    }
    fs::create_directories(m_stateDir);
    m_settingsOut = options.settingsOut.empty() ? m_stateDir + "/vkradodezudad.ini" : options.settingsOut;
    std::vector<std::string> argv = {Program(), "--state", m_stateDir, "--settings-out", m_settingsOut};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    // These pointers lead into the strings of argv, so argv must not change between here and the
    // spawn. The null added last ends the list.
    std::vector<char*> cargv;
    for (std::string& arg : argv) {
        cargv.push_back(arg.data());
    }
    cargv.push_back(nullptr);
    // With files in place of pipes, the child cannot block on output nobody reads, and the text
    // can still be read after it has ended.
    const std::string out = m_stateDir + "/publisher.stdout";
    const std::string err = m_stateDir + "/publisher.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (Program().empty() ||
        posix_spawn(&m_pid, argv[0].c_str(), &actions, nullptr, cargv.data(), environ) != 0) {
        // Marks that no child runs, which ends the wait below at its first check and makes Stop do
        // nothing.
        m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);

    std::string line;
    auto ready = [&] {
        std::istringstream lines(ReadText(out));
        std::getline(lines, line);
        // Besides the ready line, a failed start or an ended child stops the wait, so the test
        // need not sit out the 30 s.
        return line.rfind("ready ", 0) == 0 || m_pid <= 0 || ::waitpid(m_pid, nullptr, WNOHANG) == m_pid;
    };
    PollUntil(ready, 30s);
    if (line.rfind("ready ", 0) == 0) {
        m_baseUrl = line.substr(6);
    } else {
        ADD_FAILURE() << "vk_publisher is not ready: " << Stderr();
    }
}

PublisherProcess::~PublisherProcess() {
    Stop();
    if (m_ownState) {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        fs::remove_all(m_stateDir, ec);
    }
}

std::optional<int> PublisherProcess::Stop() {
    if (m_pid <= 0) {
        return std::nullopt;
    }
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // The id is no longer ours once reaped; resetting it makes a later Stop return nullopt and not
    // signal a stranger.
    m_pid = -1;
    // -1 stands for a child that did not exit by itself, such as one ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string PublisherProcess::Stderr() const {
    return ReadText(m_stateDir + "/publisher.stderr");
}

std::string PublisherProcess::AccessLog() const {
    return ReadText(m_stateDir + "/access.log");
}

std::vector<std::string> PublisherProcess::Lines(const std::string& file) const {
    std::istringstream in(ReadText(m_stateDir + "/" + file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A plain, case-sensitive substring match; an empty text matches every line.
std::vector<std::string> PublisherProcess::AccessLines(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& line : Lines("access.log")) {
        if (line.find(text) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

std::vector<std::string> PublisherProcess::StatisticsRecords() const {
    return Lines("statistics.jsonl");
}

std::vector<std::string> PublisherProcess::DownloadLogRecords() const {
    return Lines("downloadlog.jsonl");
}

bool PublisherProcess::WaitForLine(const std::string& file, const std::string& text,
                                   std::chrono::milliseconds limit) const {
    return PollUntil(
        [&] {
            // Reads the whole file again on each poll, so lines added since the last look, or only
            // half written then, are seen.
            for (const std::string& line : Lines(file)) {
                if (line.find(text) != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        limit);
}

bool PublisherProcess::WaitForAccess(const std::string& text, std::chrono::milliseconds limit) const {
    return WaitForLine("access.log", text, limit);
}

bool PublisherProcess::WaitForStatistics(const std::string& text, std::chrono::milliseconds limit) const {
    return WaitForLine("statistics.jsonl", text, limit);
}

bool PublisherProcess::WaitForDownloadLog(const std::string& text, std::chrono::milliseconds limit) const {
    return WaitForLine("downloadlog.jsonl", text, limit);
}
