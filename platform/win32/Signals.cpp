// Console control events (Ctrl+C, Ctrl+Break, closing the console, log-off and
// shut-down) as termination requests on a message loop: the system calls the
// handler on a thread of its own, which posts to a message-only window of the
// watching thread.
#include "platform/Signals.h"

#include <atomic>
#include <csignal>

#include "platform/Errors.h"
#include "platform/Message.h"
#include "platform/win32/WinApi.h"

namespace platform {

namespace {
// Offset from WM_APP, so it cannot collide with the system's own window messages.
constexpr UINT kTerminationMessage = WM_APP + 0x7F0;

// Atomic because the system's handler thread reads it. The handler and its context are read in
// WatchProcedure, which runs on the window's own thread.
std::atomic<HWND> g_window{nullptr};
TerminationHandler g_handler = nullptr;
void* g_context = nullptr;

LRESULT WatchProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kTerminationMessage) {
        if (g_handler != nullptr) {
            g_handler(static_cast<int>(wParam), g_context);
        }
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

BOOL WINAPI OnConsoleEvent(::DWORD event) {
    // Ctrl+C and Ctrl+Break become SIGINT; closing, log-off and shut-down become SIGTERM.
    const int signalNumber = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    HWND window = g_window.load();
    // FALSE, when nobody watches or the post fails, passes the event on to the next handler.
    return window != nullptr &&
           PostMessage(window, kTerminationMessage, static_cast<WPARAM>(signalNumber), 0);
}

bool EnsureWatchClass() {
    // Registered once per process; a failure is remembered and not tried again.
    static const bool registered = [] {
        WNDCLASS windowClass;
        windowClass.lpfnWndProc = &WatchProcedure;
        windowClass.lpszClassName = u"VkTerminationWatch";
        return RegisterClass(windowClass) != 0;
    }();
    return registered;
}
}  // namespace

bool WatchTerminationSignals(TerminationHandler handler, void* context) {
    StopWatchingTerminationSignals();
    if (!EnsureWatchClass()) {
        return false;
    }
    HWND window =
        CreateWindowEx(0, u"VkTerminationWatch", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr);
    if (window == nullptr) {
        return false;
    }
    // Handler and context are set before the window is published, so no event can arrive without
    // them.
    g_handler = handler;
    g_context = context;
    g_window.store(window);
    if (!::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE)) {
        StopWatchingTerminationSignals();
        return false;
    }
    return true;
}

void StopWatchingTerminationSignals() {
    // The exchange makes a second call harmless and stops new posts before the window goes.
    // DestroyWindow works only on the thread that created the window.
    HWND window = g_window.exchange(nullptr);
    if (window == nullptr) {
        return;
    }
    ::SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
    DestroyWindow(window);
    g_handler = nullptr;
    g_context = nullptr;
}

}  // namespace platform
