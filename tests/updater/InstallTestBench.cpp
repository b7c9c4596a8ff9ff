/*
 * Runs an install flow against a real window and message loop on the test's own thread. What the
 * flow asks of the window goes out as timers and posted messages, and comes back through
 * HandleMessage once the loop pumps, where it is recorded or handed to the attached flow. The loop
 * object brings up the dispatcher, transfer and download services that the flow relies on and
 * takes them down again, so it has to outlive any task a test starts. The launcher helper supplies
 * a live process, and RecordLines turns collected statistics posts into comparable text.
 */
#include "tests/updater/InstallTestBench.h"

#include <gtest/gtest.h>

#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/logger/DefaultKeys.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ProxyEnvironment.h"
#include "tests/support/TestPrefix.h"
#include "tests/telemetry/TelemetryTestSupport.h"

using namespace platform;

// ---- RecordingWindow --------------------------------------------------------

RecordingWindow::RecordingWindow() {
    m_hwnd = CreateWindowEx(this, 0, u"", 0, HWND_MESSAGE);
}

RecordingWindow::~RecordingWindow() {
    DestroyWindow(m_hwnd);
}

void RecordingWindow::SetTimer(UINT id, UINT elapseMs) {
    // Integer division: 500 ms becomes 50, and anything under 10 becomes 0. With no callback
    // given, ticks arrive as WM_TIMER in HandleMessage.
    platform::SetTimer(m_hwnd, id, elapseMs / 10, nullptr);
}

void RecordingWindow::KillTimer(UINT id) {
    platform::KillTimer(m_hwnd, id);
}

bool RecordingWindow::Post(UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessage(m_hwnd, message, wParam, lParam);
}

void RecordingWindow::Close(UINT_PTR result) {
    // Posted rather than handled here, so closeResult stays -1 until the loop runs again.
    PostMessage(m_hwnd, WM_CLOSE, result, 0);
}

int RecordingWindow::RunBox(InstallBox box, const std::u16string& codeText) {
    boxes.push_back({box, codeText});
    // Reset for each box, so that a CloseBox meant for an earlier one cannot answer this one. With
    // 6 queued in boxAnswers and a whileBoxOpen that calls CloseBox(2), the result is 2 and the 6
    // waits for the next box.
    m_boxCloseResult = -1;
    if (whileBoxOpen) {
        whileBoxOpen();
    }
    if (m_boxCloseResult >= 0) {
        return m_boxCloseResult;
    }
    if (boxAnswers.empty()) {
        return 0;
    }
    int answer = boxAnswers.front();
    boxAnswers.pop_front();
    return answer;
}

void RecordingWindow::CloseBox(int result) {
    closedBoxes.push_back(result);
    m_boxCloseResult = result;
}

LRESULT RecordingWindow::HandleMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY || message == WM_NCDESTROY) {
        return 0;  // the flow may be gone by now
    }
    if (message == WM_CLOSE) {
        closeResult = static_cast<int>(wParam);
        return 0;
    }
    if (message == WM_TIMER) {
        if (m_flow != nullptr) {
            m_flow->OnTimer(static_cast<UINT>(wParam));
        }
        return 0;
    }
    // Recorded before the flow reacts, and also when no flow is attached. Timer and close messages
    // have returned above and do not show up in this list.
    posted.push_back(message);
    if (m_flow != nullptr) {
        m_flow->HandleMessage(message, wParam, lParam);
    }
    return 0;
}

// ---- InstallTestLoop --------------------------------------------------------

namespace {

int g_processTicks = 0;
UINT_PTR g_processTimer = 0;

// Retry waits advance on every 500 ms tick, timeouts on even ticks only, so about once a second.
// The counter moves after the loop so that both managers see the same tick.
void ProcessTimer(HWND, UINT, UINT_PTR, DWORD) {
    for (CHttpMgr* mgr : {DownloadHttpMgr(), CommandHttpMgr()}) {
        if (mgr == nullptr) {
            continue;
        }
        if (g_processTicks % 2 == 0) {
            mgr->TimeoutCheck();
        }
        mgr->RetryWaitStep();
    }
    ++g_processTicks;
}

}  // namespace

InstallTestLoop::InstallTestLoop() {
    DropProxyEnvironment();
    SetMainThread();
    EXPECT_TRUE(CMainThreadDispatcher::Instance()->Start());
    EXPECT_TRUE(StartCommandHttp());
    EXPECT_TRUE(CDownloadTaskQueue::Instance()->StartEngine());
    EXPECT_TRUE(CDownloadTaskQueue::Instance()->StartDispatcher());
    g_processTicks = 0;
    // Without a window the system picks the timer's id, so the returned value is the one to kill.
    // The callback runs only while this thread pumps messages.
    g_processTimer = SetTimer(nullptr, 0, 500, &ProcessTimer);
}

InstallTestLoop::~InstallTestLoop() {
    // The timer goes first, so no tick reaches a manager that is being stopped.
    KillTimer(nullptr, g_processTimer);
    CDownloadTaskQueue* queue = CDownloadTaskQueue::Instance();
    EXPECT_EQ(queue->TaskCount(), 0u) << "a test left a task running";
    queue->StopDispatcher();
    queue->StopEngine();
    StopCommandHttp();
    // The condition is never true, so this pumps for the full 50 ms and delivers messages still
    // queued before the dispatcher shuts down.
    RunUntil([] { return false; }, 50);
    CMainThreadDispatcher::Instance()->Shutdown();
}

bool InstallTestLoop::RunUntil(const std::function<bool()>& done, int timeoutMs) {
    return RunMessageLoopUntil(done, timeoutMs);
}

std::vector<std::string> RecordLines(const std::vector<std::string>& bodies) {
    std::vector<std::string> lines;
    for (const std::string& body : bodies) {
        for (std::string& line : DecodeBodies(body, kDefaultStatisticsKey)) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// ---- StayingLauncher --------------------------------------------------------

StayingLauncher::StayingLauncher(TestPrefix& prefix, const std::u16string& folder,
                                 const std::u16string& name) {
    CreateDirByVk(folder);
    const std::u16string exe = folder + u"\\" + name;
    TestPrefix::WriteHostFile(prefix.Host(exe), TestPrefix::ReadHostFile(VK_SAMPLE_LAUNCHER));
    platform::SetFileExecutable(exe);
    // Must exist before the process starts, beside the copied program.
    TestPrefix::WriteHostFile(prefix.Host(folder + u"\\launcher_stay"), "");
    EXPECT_TRUE(platform::CreateProcess(exe, u"\"" + exe + u"\"", &m_info));
}

StayingLauncher::~StayingLauncher() {
    platform::TerminateProcess(m_info.process, 0);
    // Termination only begins the end of the process; the wait needs the handle, so closing comes
    // last.
    platform::WaitForProcess(m_info.process, 5000);
    platform::CloseProcessHandle(m_info.thread);
    platform::CloseProcessHandle(m_info.process);
}

bool StayingLauncher::Running() const {
    // A zero wait is a poll: a timeout means the process has not ended.
    return platform::WaitForProcess(m_info.process, 0) == platform::WAIT_TIMEOUT;
}
