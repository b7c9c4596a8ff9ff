#include "tests/http/HttpTestLoop.h"

#include <gtest/gtest.h>

#include <chrono>

#include "commonlib/http/HttpMgr.h"
#include "commonlib/thread/EngineClock.h"
#include "commonlib/thread/MainThreadTask.h"
#include "platform/Message.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ProxyEnvironment.h"

namespace {
int g_processTicks = 0;

void ProcessTimer(platform::HWND, platform::UINT, platform::UINT_PTR, platform::DWORD) {
    if (CHttpMgr* mgr = CommandHttpMgr()) {
        if (g_processTicks % 2 == 0) {
            mgr->TimeoutCheck();
        }
        mgr->RetryWaitStep();
    }
    ++g_processTicks;
}

platform::UINT_PTR g_processTimer = 0;
}  // namespace

HttpTestLoop::HttpTestLoop(bool commandHttpStarts) {
    DropProxyEnvironment();  // before the transfer thread starts reading it
    EXPECT_TRUE(CMainThreadDispatcher::Instance()->Start());
    EXPECT_EQ(StartCommandHttp(), commandHttpStarts);
    EXPECT_EQ(StartCommandHttp(), commandHttpStarts) << "asked again";
    g_processTicks = 0;
    g_processTimer = platform::SetTimer(nullptr, 0, 500, &ProcessTimer);
}

HttpTestLoop::~HttpTestLoop() {
    platform::KillTimer(nullptr, g_processTimer);
    StopCommandHttp();
    // Let the tasks the stopped transfers posted run, so nothing outlives the test.
    RunUntil([] { return false; }, 50);
    CMainThreadDispatcher::Instance()->Shutdown();
}

bool HttpTestLoop::RunUntil(const std::function<bool()>& done, int timeoutMs) {
    return RunMessageLoopUntil(done, timeoutMs);
}

void CommandOutcome::Callback(void* userData, const std::string& body, int32_t type, int32_t code) {
    auto* outcome = static_cast<CommandOutcome*>(userData);
    ++outcome->calls;
    outcome->body = body;
    outcome->type = type;
    outcome->code = code;
}

HttpResult RecordingCommand::Start() {
    if (!IsStarted()) {
        attempts.push_back({EngineNowMs(), GetUrl(), {}});
    }
    HttpResult result = CHttpCommand::Start();
    if (!attempts.empty()) {
        attempts.back().connectTo = ConnectTo();
    }
    return result;
}

void RecordingCommand::OnHeaders(int32_t status, const ProtoValue& headers) {
    headerBlocks.emplace_back(status, headers);
    CHttpCommand::OnHeaders(status, headers);
}
