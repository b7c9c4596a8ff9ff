#pragma once
// The base class of every worker thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;

class CSimpleThread {
public:
    CSimpleThread() = default;
    virtual ~CSimpleThread();
    CSimpleThread(const CSimpleThread&) = delete;
    CSimpleThread& operator=(const CSimpleThread&) = delete;

    // Sets the stop flag and waits (unless called from the thread itself) up to
    // timeoutMs (INFINITE waits for good). A thread that does not end in time is
    // logged and left to end by itself; it no longer touches this object's handle.
    // The object is idle afterwards; always returns true.
    virtual bool DestroyThread(uint32_t timeoutMs);
    // Starts Run on a new thread; true without starting another when one is still
    // running. False when no thread could be created.
    virtual bool StartThread();
    // The thread body; it polls StopRequested() and returns when it is set.
    virtual void Run() = 0;

    // The running thread's id, 0 when there is none.
    uint32_t GetThreadId() const;
    // A thread was started and has not ended yet.
    bool IsRunning() const;

protected:
    bool StopRequested() const { return m_stop.load(std::memory_order_acquire); }

    std::atomic<bool> m_stop{false};

private:
    struct Handle;
    static void ThreadProc(CSimpleThread* self, std::shared_ptr<Handle> handle);
    // Releases `handle` if it is still this object's: exactly one side does.
    void ReleaseHandle(const std::shared_ptr<Handle>& handle);

    mutable std::mutex m_mutex;         // guards the two fields below
    std::shared_ptr<Handle> m_hThread;  // null when there is no thread
    uint32_t m_threadId = 0;
};
