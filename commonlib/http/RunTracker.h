#pragma once
// Tells when a worker's Run has really returned. A thread that overruns its
// DestroyThread limit is left to end by itself; an object that is about to be
// reused or deleted waits here until its Run no longer touches it. The look-up
// threads end promptly once stopped (their socket waits are interruptible), so
// this wait is short.

#include <condition_variable>
#include <mutex>

class CRunTracker {
public:
    // Before starting the thread that will call End.
    void Begin() {
        std::lock_guard lock(m_mutex);
        ++m_running;
    }
    // The last thing Run does.
    void End() {
        std::lock_guard lock(m_mutex);
        --m_running;
        m_idle.notify_all();
    }
    void WaitIdle() {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_running == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_running = 0;
};
