#pragma once
// Typed tasks that worker threads post to the user-interface thread, and the
// dispatcher that runs them there through a message-only window.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "commonlib/thread/DispatchClock.h"
#include "commonlib/thread/RefPtr.h"
#include "platform/Message.h"

class MainThreadTaskBase : public CRefThreadSafeBase<MainThreadTaskBase> {
public:
    MainThreadTaskBase() = default;
    // Runs on the user-interface thread.
    virtual void Run() = 0;
    virtual ~MainThreadTaskBase() = default;
};

// Each argument is a pair of types: how it is stored, and how the function takes
// it (by value, or as a const reference to the stored value). Arguments are
// copied into the task when it is built.
template <class S1, class P1, class S2, class P2>
class MainThreadTask2 : public MainThreadTaskBase {
public:
    using Function = void (*)(P1, P2);
    MainThreadTask2(Function function, const S1& a1, const S2& a2)
        : m_function(function), m_a1(a1), m_a2(a2) {}
    void Run() override { m_function(m_a1, m_a2); }

private:
    Function m_function;
    S1 m_a1;
    S2 m_a2;
};

template <class S1, class P1, class S2, class P2, class S3, class P3>
class MainThreadTask3 : public MainThreadTaskBase {
public:
    using Function = void (*)(P1, P2, P3);
    MainThreadTask3(Function function, const S1& a1, const S2& a2, const S3& a3)
        : m_function(function), m_a1(a1), m_a2(a2), m_a3(a3) {}
    void Run() override { m_function(m_a1, m_a2, m_a3); }

private:
    Function m_function;
    S1 m_a1;
    S2 m_a2;
    S3 m_a3;
};

template <class S1, class P1, class S2, class P2, class S3, class P3, class S4, class P4>
class MainThreadTask4 : public MainThreadTaskBase {
public:
    using Function = void (*)(P1, P2, P3, P4);
    MainThreadTask4(Function function, const S1& a1, const S2& a2, const S3& a3, const S4& a4)
        : m_function(function), m_a1(a1), m_a2(a2), m_a3(a3), m_a4(a4) {}
    void Run() override { m_function(m_a1, m_a2, m_a3, m_a4); }

private:
    Function m_function;
    S1 m_a1;
    S2 m_a2;
    S3 m_a3;
    S4 m_a4;
};

// The function a queue entry calls with its task.
using MainThreadRunner = void (*)(MainThreadTaskBase* task);
// The runner the system uses: calls the task's Run.
void RunMainThreadTask(MainThreadTaskBase* task);

// One per process. Start and Shutdown run on the user-interface thread; Post on any.
class CMainThreadDispatcher {
public:
    static CMainThreadDispatcher* Instance();

    // Registers "ThreadingWindowClass", creates its message-only window (unless it
    // exists) and registers "com.tervola.MainThreadFired".
    bool Start();
    // Releases every queued task unrun and destroys the window. Later posts queue
    // but bring no message.
    void Shutdown();
    // Queues the task; a post into an empty queue posts the window message, so a
    // burst of posts brings one message.
    void Post(MainThreadRunner runner, const CRefPtr<MainThreadTaskBase>& task);

    platform::HWND Window() const;
    platform::UINT Message() const;
    size_t QueuedCount() const;
    // Replaces the dispatch clock (seconds) and forgets the last time seen;
    // nullptr restores the system clock.
    void SetClockForTesting(double (*now)());

private:
    struct Entry {
        MainThreadRunner runner;
        CRefPtr<MainThreadTaskBase> task;
    };
    CMainThreadDispatcher() = default;
    static platform::LRESULT WindowProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                        platform::LPARAM lParam);
    void RunPass();
    double ReadClock();

    mutable std::mutex m_mutex;  // guards the queue and the window handle
    std::deque<Entry> m_queue;
    platform::HWND m_window = nullptr;
    // Read by the window procedure, which must not take the lock: creating and
    // destroying the window calls it.
    std::atomic<platform::UINT> m_message{0};
    // User-interface thread only.
    CDispatchClock m_clock;
    double (*m_testClock)() = nullptr;
    double m_lastTime = 0;
};

// Posts with the standard runner. Callers build the task, post it and drop their
// own reference; the queue keeps it alive until it has run.
void PostMainThreadTask(const CRefPtr<MainThreadTaskBase>& task);

// Records the calling thread as the user-interface thread.
void SetMainThread();
bool IsMainThread();
