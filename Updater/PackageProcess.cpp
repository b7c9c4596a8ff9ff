#include "Updater/PackageProcess.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <mutex>
#include <vector>

#include "commonlib/logger/Logger.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/Process.h"

using namespace platform;

namespace {

constexpr const char16_t* kSource = u"MainDlg";
constexpr uint32_t kGraceMs = 100;
// After SIGKILL the process is gone at once; this only bounds a stuck kernel.
constexpr uint32_t kEndWaitMs = 5000;
constexpr uint32_t kStopCheckMs = 50;

std::mutex g_hookMutex;  // guards g_beforeStart
std::function<void()> g_beforeStart;

// Always in quotes; backslashes before the closing quote are doubled.
std::u16string Quoted(const std::u16string& text) {
    size_t slashes = 0;
    while (slashes < text.size() && text[text.size() - 1 - slashes] == u'\\') {
        ++slashes;
    }
    return u"\"" + text + std::u16string(slashes, u'\\') + u"\"";
}

// The waits of one clean-up share this budget, however many processes it meets.
constexpr uint32_t kEndAllWaitMs = 10000;

// The time left of a budget, for waits that must not add up past it.
class CWaitBudget {
public:
    explicit CWaitBudget(uint32_t ms)
        : m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
    uint32_t Left(uint32_t wanted) const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
        return static_cast<uint32_t>(std::clamp<int64_t>(left.count(), 0, wanted));
    }

private:
    std::chrono::steady_clock::time_point m_end;
};

// Ends one process, waiting no longer than the budget allows; false when it
// could not be opened.
bool EndProcess(uint32_t pid, const CWaitBudget& budget) {
    ProcessHandle handle = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, pid);
    if (handle == 0) {
        LogEvent(LOG_WARN, __LINE__, kSource, u"OpenProcess failed, pid:%u error:%u", pid, GetLastError());
        return false;
    }
    if (WaitForProcess(handle, budget.Left(kGraceMs)) != WAIT_OBJECT_0) {
        TerminateProcess(handle, 0);
        WaitForProcess(handle, budget.Left(kEndWaitMs));
    }
    LogEvent(LOG_INFO, 1551, kSource, u"TerminateProcess, pid:%u", pid);
    CloseProcessHandle(handle);
    return true;
}

// Each process once, in the order found: one that cannot be opened (another
// user's) is passed over, and one that outlives its end is not chosen again.
int EndEach(const std::vector<uint32_t>& pids, int limit) {
    const CWaitBudget budget(kEndAllWaitMs);
    int ended = 0;
    for (uint32_t pid : pids) {
        if (ended >= limit) {
            break;
        }
        ended += EndProcess(pid, budget) ? 1 : 0;
    }
    return ended;
}

}  // namespace

std::u16string PackageCommandLine(const std::u16string& packagePath, const std::u16string& installDir) {
    return Quoted(packagePath) + u" /S " + Quoted(u"/unpack=" + installDir) + u" /launch=off";
}

std::u16string LauncherCommandLine(const std::u16string& launcherPath, int32_t gameId,
                                   const std::u16string& channelId) {
    std::u16string line = FormatW(u"%s -i \"%d\" -d", Quoted(launcherPath), gameId);
    if (channelId != u"0") {
        line += u" --tgid " + channelId;
    }
    return line;
}

platform::FileHandle OpenPackageToVerify(const std::u16string& packagePath) {
    return CreateFile(packagePath, ACCESS_READ, SHARE_READ, Creation::OpenExisting, false, false);
}

void SetBeforePackageStartForTesting(std::function<void()> hook) {
    std::lock_guard lock(g_hookMutex);
    g_beforeStart = std::move(hook);
}

PackageRun RunPackage(platform::FileHandle package, const std::u16string& packagePath,
                      const std::u16string& installDir, uint32_t limitMs, const std::atomic<bool>& stop) {
    PackageRun run;
    ProcessInformation info;
    if (!SetFileExecutable(package)) {
        run.startError = GetLastError();
        return run;
    }
    {
        std::lock_guard lock(g_hookMutex);
        if (g_beforeStart) {
            g_beforeStart();
        }
    }
    if (!CreateProcessFromFile(package, packagePath, PackageCommandLine(packagePath, installDir), &info)) {
        run.startError = GetLastError();
        return run;
    }
    run.started = true;
    // In slices, so that a closing installer need not wait for the package.
    uint32_t waited = 0;
    uint32_t result = WAIT_TIMEOUT;
    while (result == WAIT_TIMEOUT && waited < limitMs && !stop) {
        const uint32_t slice = std::min(kStopCheckMs, limitMs - waited);
        result = WaitForProcess(info.process, slice);
        waited += slice;
    }
    if (result != WAIT_OBJECT_0) {
        run.timedOut = !stop;
        run.stopped = stop;
        TerminateProcess(info.process, 1);
        WaitForProcess(info.process, kEndWaitMs);
    }
    if (!GetExitCodeProcess(info.process, &run.exitCode)) {
        run.exitCode = kExitCodeUnknown;
    }
    CloseProcessHandle(info.thread);
    CloseProcessHandle(info.process);
    return run;
}

int EndProcessesOfImage(const std::u16string& imagePath) {
    return EndEach(FindProcessesOfImage(imagePath), INT_MAX);
}

int EndProcessesInDirectory(const std::u16string& dir, int limit) {
    return EndEach(FindProcessesInDirectory(dir), limit);
}
