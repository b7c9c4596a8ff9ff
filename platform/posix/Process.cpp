/*
 * Starts, opens, waits for, ends and lists processes behind a Windows-style interface, built on
 * pidfds, posix_spawn and /proc. A start turns the command line into words, passes them to Spawn,
 * and records the child together with two handles to it. The later calls look a handle up in one
 * table and, for a child of this process, its exit state in another, both guarded by a single
 * mutex. An exit status can be collected from the kernel just once, so it is kept in the child's
 * record until the last handle to that child is closed. The process listing reads /proc afresh and
 * uses neither table.
 */
#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/PathSpace.h"

// Handed to posix_spawn, so a child starts with this process's environment as it stands at that
// moment.
extern char** environ;

namespace platform {

namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// What a handle refers to. A pidfd pins the process itself, so a reused
// process id can never be signalled by mistake.
struct HandleRecord {
    pid_t pid = 0;
    // Owned by this record alone and closed with its handle; -1 when no pidfd could be opened, in
    // which case waiting fails and termination falls back to the process id.
    int pidfd = -1;
};

// Made by Spawn and dropped when its last handle closes. A process that was merely opened has no
// such record, and that is how the other functions tell a child from a stranger.
struct ChildRecord {
    int handles = 0;  // open handles to this child
    bool reaped = false;
    uint32_t exitCode = 0;  // valid once reaped
};

// Guards both tables, the handle counter and the test seam. It is not recursive: functions ending
// in Locked expect the caller to hold it, and TakeOpenFailure, which locks it itself, must be
// called without it.
std::mutex g_mutex;
std::map<ProcessHandle, HandleRecord> g_handles;
std::map<pid_t, ChildRecord> g_children;  // processes this process started
// Starts at 1 because OpenProcess returns 0 for failure. Numbers are handed out in rising order,
// so a closed handle's number does not come to mean another process.
ProcessHandle g_next = 1;
uint32_t g_openFailure = ERROR_SUCCESS;  // test seam, guarded by g_mutex

// The injected failure of the next OpenProcess, once.
bool TakeOpenFailure() {
    std::lock_guard lock(g_mutex);
    if (g_openFailure == ERROR_SUCCESS) {
        return false;
    }
    SetLastError(g_openFailure);
    // ERROR_SUCCESS doubles as "nothing injected", so this reset is what limits the failure to one
    // call.
    g_openFailure = ERROR_SUCCESS;
    return true;
}

int PidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Takes over the pidfd. For a child it also raises the handle count, so the child's record must
// already be in g_children; otherwise CloseProcessHandle would count down from too low a number.
ProcessHandle AddHandleLocked(pid_t pid, int pidfd) {
    ProcessHandle handle = g_next++;
    g_handles[handle] = HandleRecord{pid, pidfd};
    auto child = g_children.find(pid);
    if (child != g_children.end()) {
        ++child->second.handles;
    }
    return handle;
}

// A signal becomes 128 + its number, as a shell reports it.
uint32_t ExitCodeOf(int status) {
    // A normal exit gives 0 to 255. A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
    if (WIFEXITED(status)) {
        return static_cast<uint32_t>(WEXITSTATUS(status));
    }
    return WIFSIGNALED(status) ? 128u + static_cast<uint32_t>(WTERMSIG(status)) : kExitCodeUnknown;
}

// Collects the exit status of our own child, once.
void ReapLocked(pid_t pid, bool block) {
    auto child = g_children.find(pid);
    // Asking the kernel again after a successful collection would fail with ECHILD and replace the
    // stored code with kExitCodeUnknown.
    if (child == g_children.end() || child->second.reaped) {
        return;
    }
    int status = 0;
    pid_t rc;
    do {
        // With WNOHANG a child that is still running gives 0, which matches neither case below and
        // leaves the record as it was.
        rc = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    // ECHILD means the status is no longer there to collect. The child is still marked as reaped,
    // so callers see it as ended, with an unknown code.
    if (rc == pid || (rc < 0 && errno == ECHILD)) {
        child->second.reaped = true;
        child->second.exitCode = rc == pid ? ExitCodeOf(status) : kExitCodeUnknown;
    }
}

// The posix_spawn family returns its error number instead of setting errno, so the number comes in
// as a parameter.
uint32_t SpawnError(int err) {
    return err == ENOEXEC ? ERROR_BAD_EXE_FORMAT : ErrorFromErrno(err);
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // Copies until end of file without asking for a size first, because files under /proc report a
    // size of 0. A file that can't be opened gives an empty string.
    out << in.rdbuf();
    return out.str();
}

std::optional<std::string> ExeLink(pid_t pid) {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the path is built from the returned length below.
    ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer, sizeof(buffer) - 1);
    if (n <= 0) {
        SetLastErrorFromErrno();
        return std::nullopt;
    }
    std::string path(buffer, static_cast<size_t>(n));
    // The kernel adds this suffix to the link's text once the program's file has been unlinked;
    // without the cut it would show up in the reported name.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted)) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Splits by the Windows rules. The result has at least one element, since argument 0 is added even
// for an empty command line; CreateProcess relies on that when it reads words[0].
std::vector<std::u16string> CommandLineToArgv(const std::u16string& commandLine) {
    std::vector<std::u16string> args;
    size_t i = 0;
    const size_t n = commandLine.size();
    // Argument 0: quotation marks delimit it, backslashes are plain characters.
    {
        std::u16string arg0;
        // A closing mark ends argument 0 at once, blank or not: "a"b gives a and then b. Without a
        // closing mark it runs to the end of the line.
        if (i < n && commandLine[i] == u'"') {
            ++i;
            while (i < n && commandLine[i] != u'"') {
                arg0.push_back(commandLine[i++]);
            }
            if (i < n) {
                ++i;
            }
        } else {
            while (i < n && !IsBlank(commandLine[i])) {
                arg0.push_back(commandLine[i++]);
            }
        }
        args.push_back(std::move(arg0));
    }
    for (;;) {
        while (i < n && IsBlank(commandLine[i])) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        // Added below even if it stays empty, so a bare "" on the command line counts as an
        // argument.
        std::u16string arg;
        bool quoted = false;
        while (i < n && (quoted || !IsBlank(commandLine[i]))) {
            if (commandLine[i] == u'\\') {
                size_t slashes = 0;
                while (i < n && commandLine[i] == u'\\') {
                    ++slashes;
                    ++i;
                }
                // Backslashes are special only in front of a quotation mark. Three and a mark give
                // one backslash and a literal mark; four and a mark give two backslashes, and the
                // mark then opens or closes quoting. In C:\dir\file each one stands for itself.
                if (i < n && commandLine[i] == u'"') {
                    arg.append(slashes / 2, u'\\');
                    if (slashes % 2 == 1) {
                        arg.push_back(u'"');
                        ++i;
                    }
                    // An even count leaves the mark to the quoting rule below.
                } else {
                    arg.append(slashes, u'\\');
                }
                continue;
            }
            if (commandLine[i] == u'"') {
                if (quoted && i + 1 < n && commandLine[i + 1] == u'"') {
                    arg.push_back(u'"');  // "" inside quotes
                    // Skips both marks and leaves quoting on, so blanks after the pair still
                    // belong to this argument.
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg.push_back(commandLine[i++]);
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// The inverse of the splitting above for arguments after the first; argument 0 follows other rules
// there. An empty argument becomes "", as it would otherwise vanish from the command line.
std::u16string QuoteArgument(const std::u16string& argument) {
    if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
        return argument;
    }
    std::u16string out = u"\"";
    for (size_t i = 0;; ++i) {
        size_t slashes = 0;
        while (i < argument.size() && argument[i] == u'\\') {
            ++slashes;
            ++i;
        }
        if (i == argument.size()) {
            out.append(slashes * 2, u'\\');  // they precede the closing mark
            break;
        }
        if (argument[i] == u'"') {
            // Doubling keeps the backslashes themselves and the extra one escapes the mark: a\"b,
            // with one backslash, is written with three before the mark, and splitting turns them
            // back into one.
            out.append(slashes * 2 + 1, u'\\');
        } else {
            out.append(slashes, u'\\');
        }
        out.push_back(argument[i]);
    }
    out.push_back(u'"');
    return out;
}

namespace {
bool Spawn(const std::string& hostProgram, bool search, const std::vector<std::u16string>& words,
           ProcessInformation* info);
}  // namespace

bool CreateProcess(const std::u16string& application, const std::u16string& commandLine,
                   ProcessInformation* info) {
    std::vector<std::u16string> words = CommandLineToArgv(commandLine);
    // An explicit application decides what runs, while the words still come from the command line,
    // so the child's argument 0 may differ from the program's path.
    std::u16string program = application.empty() ? words[0] : application;
    if (program.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // A bare name is looked up in PATH; anything with a folder is a Windows path.
    const bool search = program.find_first_of(u"\\/:") == std::u16string::npos;
    std::string hostProgram;
    if (search) {
        hostProgram = Utf16ToHost(program);
    } else {
        auto host = ToHostPath(program);
        if (!host) {
            return false;
        }
        hostProgram = *host;
    }
    return Spawn(hostProgram, search, words, info);
}

// Runs the file behind an open descriptor rather than whatever its name leads to. The child's
// argument 0 still comes from the command line, so it does not see the /proc path there.
bool CreateProcessFromFile(FileHandle program, const std::u16string& application,
                           const std::u16string& commandLine, ProcessInformation* info) {
    if (!HandleIsAtPath(program, application)) {
        SetLastError(ERROR_FILE_INVALID);
        return false;
    }
    // The open file itself, through this process's descriptor table: the child
    // keeps no descriptor of its own, and a name swapped since the check above
    // is never what runs. The caller holds the descriptor until the start.
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(program);
    std::vector<std::u16string> words = CommandLineToArgv(commandLine);
    if (words.empty()) {
        words.push_back(application);
    }
    return Spawn(self, false, words, info);
}

namespace {
// Shared last step of both start functions. The child and its handles are recorded under the same
// lock that covers the start, so no other thread finds the child half registered.
bool Spawn(const std::string& hostProgram, bool search, const std::vector<std::u16string>& words,
           ProcessInformation* info) {
    std::vector<std::string> argStorage;
    for (const auto& w : words) {
        argStorage.push_back(Utf16ToHost(w));
    }
    std::vector<char*> argv;
    // Pointers are taken only after argStorage is complete: a growing vector moves its strings,
    // and the text of a short string lives inside the string object.
    for (auto& a : argStorage) {
        argv.push_back(a.data());
    }
    // The spawn functions find the end of the argument list by this null pointer.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // No descriptor but the standard streams reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A blocked signal stays blocked across exec, so the child gets an empty mask whatever the
    // calling thread has blocked.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // exec resets caught signals to their default but keeps ignored ones ignored. If this process
    // ignores SIGPIPE, for instance, the child would too without this set.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The mask and the default set take effect only with these flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    std::lock_guard lock(g_mutex);
    int rc = search ? ::posix_spawnp(&pid, hostProgram.c_str(), &actions, &attr, argv.data(), environ)
                    : ::posix_spawn(&pid, hostProgram.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        SetLastError(SpawnError(rc));
        return false;
    }
    // Has to come before the two AddHandleLocked calls, which bring the count to 2; the record
    // then lasts until both handles are closed.
    g_children[pid] = ChildRecord{};
    const int pidfd = PidfdOpen(pid);
    ProcessInformation result;
    result.process = AddHandleLocked(pid, pidfd);
    // The thread handle gets its own duplicate, because CloseProcessHandle closes the descriptor
    // of whichever handle it is given and the other one must go on working.
    result.thread = AddHandleLocked(pid, pidfd >= 0 ? ::fcntl(pidfd, F_DUPFD_CLOEXEC, 3) : -1);
    result.processId = static_cast<uint32_t>(pid);
    result.threadId = static_cast<uint32_t>(pid);  // the main thread's id is the process id
    if (info != nullptr) {
        *info = result;
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}
}  // namespace

ProcessHandle OpenProcess(uint32_t access, uint32_t processId) {
    const auto pid = static_cast<pid_t>(processId);
    // Zero and ids above INT_MAX are refused before any system call, as the larger ones would turn
    // negative as a pid_t. An injected test failure is not used up by such a call.
    if (processId == 0 || processId > static_cast<uint32_t>(INT_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (TakeOpenFailure()) {
        return 0;
    }
    const int pidfd = PidfdOpen(pid);
    if (pidfd < 0) {
        // An id that no process has is reported as an invalid parameter, as Windows does, and not
        // as a missing file or process.
        SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : ErrorFromErrno(errno));
        return 0;
    }
    // Signal 0 delivers nothing and only checks permission, so a caller asking for
    // PROCESS_TERMINATE learns of a refusal here and not at TerminateProcess. Other errors of the
    // probe, such as a process that has just ended, do not stop the open.
    if ((access & PROCESS_TERMINATE) != 0 && ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) != 0 &&
        errno == EPERM) {
        ::close(pidfd);
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    std::lock_guard lock(g_mutex);
    return AddHandleLocked(pid, pidfd);
}

void FailNextOpenProcessForTesting(uint32_t error) {
    std::lock_guard lock(g_mutex);
    // Passing ERROR_SUCCESS withdraws a failure that has not been used yet.
    g_openFailure = error;
}

bool CloseProcessHandle(ProcessHandle handle) {
    pid_t orphan = 0;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_handles.find(handle);
        if (it == g_handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        if (it->second.pidfd >= 0) {
            ::close(it->second.pidfd);
        }
        const pid_t pid = it->second.pid;
        g_handles.erase(it);
        auto child = g_children.find(pid);
        // Counts handles from Spawn and from OpenProcess alike; only the last one to close decides
        // what happens to the child. For a process that is not a child there is nothing more to
        // do.
        if (child != g_children.end() && --child->second.handles == 0) {
            // Tries without blocking, because the child may still be running and the mutex is
            // held.
            ReapLocked(pid, false);
            if (child->second.reaped) {
                g_children.erase(child);
            } else {
                orphan = pid;
                // With the record gone ReapLocked ignores this id, which leaves the collecting to
                // the thread started below.
                g_children.erase(child);
            }
        }
    }
    if (orphan != 0) {
        // Nobody holds the child any more: collect it when it ends, so it never stays a zombie.
        std::thread([orphan] {
            int status = 0;
            while (::waitpid(orphan, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return true;
}

uint32_t WaitForProcess(ProcessHandle handle, uint32_t milliseconds) {
    HandleRecord record;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_handles.find(handle);
        if (it == g_handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Copied so that the wait below runs without the mutex; a long wait then doesn't hold up
        // calls on other handles.
        record = it->second;
    }
    if (record.pidfd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // A fixed end point, from which each pass works out the time left; a poll interrupted by a
    // signal therefore doesn't start the full wait over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int timeout = -1;
        if (milliseconds != INFINITE) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            timeout = left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
        }
        // A pidfd becomes readable when its process ends, and this works for processes that are
        // not children too. With 0 milliseconds the poll just tests the state and returns.
        pollfd p{record.pidfd, POLLIN, 0};
        int rc = ::poll(&p, 1, timeout);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            SetLastErrorFromErrno();
            return WAIT_FAILED;
        }
        if (rc == 0) {
            return WAIT_TIMEOUT;
        }
        std::lock_guard lock(g_mutex);
        // The blocking form is fine under the mutex, since an ended child's status is ready at
        // once. For a process that is not a child the call does nothing.
        ReapLocked(record.pid, true);  // it has ended; collect our own child now
        return WAIT_OBJECT_0;
    }
}

bool GetExitCodeProcess(ProcessHandle handle, uint32_t* exitCode) {
    std::lock_guard lock(g_mutex);
    auto it = g_handles.find(handle);
    if (it == g_handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    auto child = g_children.find(it->second.pid);
    if (child == g_children.end()) {
        SetLastError(ERROR_ACCESS_DENIED);  // not ours: its status is not ours to read
        return false;
    }
    // Picks up an exit nobody has waited for yet, so a caller can poll with this function alone.
    // Once collected, the stored code answers later calls.
    ReapLocked(it->second.pid, false);
    *exitCode = child->second.reaped ? child->second.exitCode : STILL_ACTIVE;
    return true;
}

// The requested exit code is not used: the process ends by SIGKILL, so a child later reports 137.
// Returning true means the signal was sent; a caller that needs the process gone has to wait on
// the handle.
bool TerminateProcess(ProcessHandle handle, uint32_t /*exitCode*/) {
    HandleRecord record;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_handles.find(handle);
        if (it == g_handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        record = it->second;
    }
    int rc = record.pidfd >= 0
                 ? static_cast<int>(::syscall(SYS_pidfd_send_signal, record.pidfd, SIGKILL, nullptr, 0))
                 : ::kill(record.pid, SIGKILL);
    if (rc != 0) {
        // An ended process cannot be terminated; Windows says access denied too.
        SetLastError(errno == ESRCH ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
        return false;
    }
    return true;
}

std::vector<ProcessEntry> CreateProcessSnapshot() {
    std::vector<ProcessEntry> entries;
    entries.push_back(ProcessEntry{0, 0, u"[System Process]"});
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) {
        return entries;
    }
    std::vector<pid_t> pids;
    while (dirent* d = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(d->d_name, &end, 10);
        // Only names that are numbers throughout are processes; /proc also holds entries such as
        // self and meminfo.
        if (end != d->d_name && *end == '\0' && pid > 0) {
            pids.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    for (pid_t pid : pids) {
        const std::string base = "/proc/" + std::to_string(pid);
        // stat: "pid (comm) S ppid ..."; comm may hold spaces and parentheses.
        const std::string stat = ReadSmallFile(base + "/stat");
        // The first opening and the last closing parenthesis enclose the name, whatever it
        // contains. In "42 (a b) S 1" the last one is at index 7, so the state is at 9 and the
        // parent id starts at 11.
        const size_t open = stat.find('(');
        const size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) {
            continue;  // gone meanwhile
        }
        const char state = stat[close + 2];
        // Ended processes that are only waiting to be collected are left out of the list.
        if (state == 'Z' || state == 'X') {
            continue;
        }
        ProcessEntry entry;
        entry.processId = static_cast<uint32_t>(pid);
        entry.parentProcessId = static_cast<uint32_t>(std::strtoul(stat.c_str() + close + 4, nullptr, 10));
        std::string name;
        // Tries the program file first, then the first word of the command line, then the name in
        // stat. The link can be unreadable for another user's process, and a kernel thread has no
        // command line either. The stat name comes last because the kernel cuts it to 15
        // characters.
        if (auto exe = ExeLink(pid)) {
            name = BaseName(*exe);
        } else {
            const std::string cmdline = ReadSmallFile(base + "/cmdline");
            name = BaseName(cmdline.substr(0, cmdline.find('\0')));
            if (name.empty()) {
                name = stat.substr(open + 1, close - open - 1);
            }
        }
        entry.exeFile = HostToUtf16(name);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Returns an empty string on failure, with the last error set by ExeLink.
std::u16string GetProcessImageFileName(uint32_t processId) {
    auto exe = ExeLink(static_cast<pid_t>(processId));
    if (!exe) {
        return {};
    }
    return FromHostPath(*exe);
}

}  // namespace platform
