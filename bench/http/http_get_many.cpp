// Fetches <base>/f<i>.txt for i in [0, count) through HTTP commands, all handed
// to the command manager at once, which runs ten at a time; exits when every
// callback has come back. Prints the failures and the bytes received.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/http/HttpCommand.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/Encoding.h"
#include "platform/Message.h"

namespace {
int g_pending = 0;
int g_failed = 0;
size_t g_bytes = 0;

void OnDone(void*, const std::string& body, int32_t type, int32_t) {
    --g_pending;
    g_failed += type != 0 ? 1 : 0;
    g_bytes += body.size();
    if (g_pending == 0) {
        platform::PostQuitMessage(0);
    }
}

void ProcessTimer(platform::HWND, platform::UINT, platform::UINT_PTR, platform::DWORD) {
    static int tick = 0;
    if (tick++ % 2 == 0) {
        CommandHttpMgr()->TimeoutCheck();
    }
    CommandHttpMgr()->RetryWaitStep();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: http_get_many <base url> <count>\n");
        return 2;
    }
    std::string base = argv[1];
    int count = std::atoi(argv[2]);
    CMainThreadDispatcher::Instance()->Start();
    StartCommandHttp();
    platform::SetTimer(nullptr, 0, 500, &ProcessTimer);
    std::vector<std::unique_ptr<CHttpCommand>> commands;
    g_pending = count;
    for (int i = 0; i < count; ++i) {
        commands.push_back(std::make_unique<CHttpCommand>());
        commands.back()->Get(FromUtf8(base + "/f" + std::to_string(i) + ".txt"), &OnDone, nullptr, false);
    }
    platform::MSG msg;
    while (g_pending > 0 && platform::GetMessage(&msg) > 0) {
        platform::DispatchMessage(&msg);
    }
    commands.clear();
    StopCommandHttp();
    CMainThreadDispatcher::Instance()->Shutdown();
    std::printf("%d fetched, %d failed, %zu bytes\n", count - g_failed, g_failed, g_bytes);
    return g_failed == 0 ? 0 : 1;
}
