/*
 * Alternates between checking the condition and dispatching one message, with a repeating timer to
 * keep the blocking GetMessage from waiting forever.
 */
#include "tests/support/MessageLoop.h"

#include <chrono>

#include "platform/Message.h"

namespace {
// Does nothing: its timer exists only to wake GetMessage.
void Heartbeat(platform::HWND, platform::UINT, platform::UINT_PTR, platform::DWORD) {}
}  // namespace

bool RunMessageLoopUntil(const std::function<bool()>& done, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    platform::UINT_PTR heartbeat = platform::SetTimer(nullptr, 0, 10, &Heartbeat);
    bool reached = false;
    while (!(reached = done()) && std::chrono::steady_clock::now() < deadline) {
        platform::MSG msg;
        if (platform::GetMessage(&msg) <= 0) {
            // A quit message or an error ends the loop before the time is up, with reached still
            // false.
            break;
        }
        platform::DispatchMessage(&msg);
    }
    platform::KillTimer(nullptr, heartbeat);
    return reached;
}
