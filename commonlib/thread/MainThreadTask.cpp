#include "commonlib/thread/MainThreadTask.h"

#include <atomic>

#include "platform/System.h"

using namespace platform;

namespace {
constexpr double kPassBudgetSeconds = 0.05;
std::atomic<uint32_t> g_mainThreadId{0};
}  // namespace

void RunMainThreadTask(MainThreadTaskBase* task) {
    task->Run();
}

CMainThreadDispatcher* CMainThreadDispatcher::Instance() {
    // Never destroyed: tasks posted after shutdown stay queued until the process
    // ends or a new start drops them.
    static CMainThreadDispatcher* dispatcher = new CMainThreadDispatcher;
    return dispatcher;
}

bool CMainThreadDispatcher::Start() {
    WNDCLASS windowClass;
    windowClass.lpfnWndProc = &CMainThreadDispatcher::WindowProc;
    windowClass.lpszClassName = u"ThreadingWindowClass";
    RegisterClass(windowClass);  // already registered by an earlier start: the class stays usable
    HWND window = Window();
    std::deque<Entry> stale;
    if (!IsWindow(window)) {
        // Created outside the lock: creation calls the window procedure.
        window = CreateWindowEx(0, u"ThreadingWindowClass", u"", 0, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, HWND_MESSAGE, nullptr, nullptr);
        std::lock_guard lock(m_mutex);
        m_window = window;
        // Posted while stopped, for the run that stopped, and with no message to
        // wake a pass: left queued they would keep every later post from waking one.
        stale.swap(m_queue);
    }
    m_message = RegisterWindowMessage(u"com.tervola.MainThreadFired");
    return window != nullptr;
}

void CMainThreadDispatcher::Shutdown() {
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_queue);
        if (m_window != nullptr) {
            DestroyWindow(m_window);
            m_window = nullptr;
        }
    }
    // Released outside the lock: a task's destructor may post.
}

void CMainThreadDispatcher::Post(MainThreadRunner runner, const CRefPtr<MainThreadTaskBase>& task) {
    HWND window = nullptr;
    UINT message = 0;
    {
        std::lock_guard lock(m_mutex);
        const bool wasEmpty = m_queue.empty();
        m_queue.push_back(Entry{runner, task});
        if (!wasEmpty) {
            return;
        }
        window = m_window;
        message = m_message.load();
    }
    if (window != nullptr) {
        PostMessage(window, message, 0, 0);
    }
}

HWND CMainThreadDispatcher::Window() const {
    std::lock_guard lock(m_mutex);
    return m_window;
}

UINT CMainThreadDispatcher::Message() const {
    return m_message;
}

size_t CMainThreadDispatcher::QueuedCount() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

void CMainThreadDispatcher::SetClockForTesting(double (*now)()) {
    m_testClock = now;
    m_lastTime = 0;  // the readings of one clock mean nothing to the other
}

LRESULT CMainThreadDispatcher::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CMainThreadDispatcher* self = Instance();
    if (message != 0 && message == self->Message()) {
        self->RunPass();
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// The larger of the reading and the last time seen, so a pass never measures
// negative time.
double CMainThreadDispatcher::ReadClock() {
    const double now = m_testClock != nullptr ? m_testClock() : m_clock.Now();
    if (now > m_lastTime) {
        m_lastTime = now;
    }
    return m_lastTime;
}

void CMainThreadDispatcher::RunPass() {
    const double start = ReadClock();
    for (;;) {
        Entry entry;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty()) {
                return;
            }
            entry = std::move(m_queue.front());
            m_queue.pop_front();
        }
        entry.runner(entry.task.get());  // outside the lock: a task may post tasks
        if (ReadClock() - start > kPassBudgetSeconds) {
            // The rest waits behind whatever else the loop has to do.
            HWND window = Window();
            if (window != nullptr) {
                PostMessage(window, Message(), 0, 0);
            }
            return;
        }
    }
}

void PostMainThreadTask(const CRefPtr<MainThreadTaskBase>& task) {
    CMainThreadDispatcher::Instance()->Post(RunMainThreadTask, task);
}

void SetMainThread() {
    g_mainThreadId = GetCurrentThreadId();
}

bool IsMainThread() {
    return g_mainThreadId != 0 && g_mainThreadId == GetCurrentThreadId();
}
