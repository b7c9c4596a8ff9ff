#include "Updater/PackageProcess.h"

#include <algorithm>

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

// Always in quotes; backslashes before the closing quote are doubled.
std::u16string Quoted(const std::u16string& text) {
    size_t slashes = 0;
    while (slashes < text.size() && text[text.size() - 1 - slashes] == u'\\') {
        ++slashes;
    }
    return u"\"" + text + std::u16string(slashes, u'\\') + u"\"";
}

// Ends one process; false when it could not be opened.
bool EndProcess(uint32_t pid) {
    ProcessHandle handle = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, pid);
    if (handle == 0) {
        return false;
    }
    if (WaitForProcess(handle, kGraceMs) != WAIT_OBJECT_0) {
        TerminateProcess(handle, 0);
        WaitForProcess(handle, kEndWaitMs);
    }
    LogEvent(LOG_INFO, 1551, kSource, u"TerminateProcess, pid:%u", pid);
    CloseProcessHandle(handle);
    return true;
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

PackageRun RunPackage(const std::u16string& packagePath, const std::u16string& installDir, uint32_t limitMs,
                      const std::atomic<bool>& stop) {
    PackageRun run;
    ProcessInformation info;
    if (!SetFileExecutable(packagePath) ||
        !CreateProcess(packagePath, PackageCommandLine(packagePath, installDir), &info)) {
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
    int ended = 0;
    for (uint32_t pid : FindProcessesOfImage(imagePath)) {
        ended += EndProcess(pid) ? 1 : 0;
    }
    return ended;
}

int EndProcessesInDirectory(const std::u16string& dir, int limit) {
    int ended = 0;
    while (ended < limit) {
        uint32_t pid = FindProcessInDirectory(dir);
        if (pid == 0 || !EndProcess(pid)) {
            break;
        }
        ++ended;
    }
    return ended;
}
