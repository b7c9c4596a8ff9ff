/*
 * Brings up the main-thread dispatcher, the download engine and its dispatcher for a test, and
 * steps the HTTP manager from a timer whose callback is delivered while RunUntil pumps messages.
 * Teardown stops the timer and the queue first, pumps for 50 ms, and only then shuts the
 * main-thread dispatcher down. The tick count and timer id are globals, so the code counts on one
 * loop at a time.
 */
#include "tests/download/DownloadTestLoop.h"

#include <gtest/gtest.h>

#include <chrono>

#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/peer/DownloadPeer.h"
#include "commonlib/thread/MainThreadTask.h"
#include "platform/Message.h"
#include "tests/support/MessageLoop.h"

namespace {
int g_processTicks = 0;
platform::UINT_PTR g_processTimer = 0;

void ProcessTimer(platform::HWND, platform::UINT, platform::UINT_PTR, platform::DWORD) {
    if (CHttpMgr* mgr = DownloadHttpMgr()) {
        // Time-outs are checked on ticks 0, 2, 4 and so on, about once a second, while retry waits
        // step on each tick.
        if (g_processTicks % 2 == 0) {
            mgr->TimeoutCheck();
        }
        mgr->RetryWaitStep();
    }
    ++g_processTicks;
}

}  // namespace

DownloadTestLoop::DownloadTestLoop() {
    SetMainThread();
    EXPECT_TRUE(CMainThreadDispatcher::Instance()->Start());
    EXPECT_TRUE(CDownloadTaskQueue::Instance()->StartEngine());
    EXPECT_TRUE(CDownloadTaskQueue::Instance()->StartDispatcher());
    g_processTicks = 0;
    g_processTimer = platform::SetTimer(nullptr, 0, 500, &ProcessTimer);
}

DownloadTestLoop::~DownloadTestLoop() {
    platform::KillTimer(nullptr, g_processTimer);
    CDownloadTaskQueue* queue = CDownloadTaskQueue::Instance();
    EXPECT_EQ(queue->TaskCount(), 0u) << "a test left a task running";
    queue->StopDispatcher();
    queue->StopEngine();
    // Let the tasks the stopped transfers posted run, so nothing outlives the test.
    RunUntil([] { return false; }, 50);
    CMainThreadDispatcher::Instance()->Shutdown();
}

bool DownloadTestLoop::RunUntil(const std::function<bool()>& done, int timeoutMs) {
    return RunMessageLoopUntil(done, timeoutMs);
}
