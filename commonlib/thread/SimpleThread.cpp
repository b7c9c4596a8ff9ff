/*
 * Runs a worker on a detached thread and coordinates its end through a shared handle that lives
 * until both sides have let go. StartThread waits until the worker has published its id;
 * DestroyThread sets the stop flag and waits for the finished mark. Where both locks are held, the
 * handle's mutex is taken before the object's, so StartThread and DestroyThread let go of m_mutex
 * before locking the handle.
 */
#include "commonlib/thread/SimpleThread.h"

#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "commonlib/logger/Logger.h"
#include "platform/System.h"

// The thread's side of the handle. The worker runs detached: a thread cannot be
// killed safely here, so a time-out abandons it instead (it ends by itself, its
// stop flag being set).
struct CSimpleThread::Handle {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;               // guarded by mutex
    uint32_t tid = 0;                   // set once before `started`
    std::atomic<bool> finished{false};  // written under mutex
    bool abandoned = false;             // guarded by mutex: never touch the object again
};

CSimpleThread::~CSimpleThread() {
    std::shared_ptr<Handle> handle;
    {
        std::lock_guard lock(m_mutex);
        handle = std::move(m_hThread);
    }
    if (handle) {
        std::lock_guard lock(handle->mutex);
        handle->abandoned = true;
    }
}

void CSimpleThread::ThreadProc(CSimpleThread* self, std::shared_ptr<Handle> handle) {
    {
        std::lock_guard lock(handle->mutex);
        handle->tid = platform::GetCurrentThreadId();
        handle->started = true;
    }
    handle->changed.notify_all();
    self->Run();
    std::lock_guard lock(handle->mutex);
    // The handle's mutex stays held across this check and the release, so an owner about to
    // abandon the worker waits until the worker is done with self.
    if (!handle->abandoned) {
        self->ReleaseHandle(handle);
    }
    handle->finished = true;
    handle->changed.notify_all();
}

void CSimpleThread::ReleaseHandle(const std::shared_ptr<Handle>& handle) {
    std::lock_guard lock(m_mutex);
    // A late caller may find a newer thread's handle here, which must stay.
    if (m_hThread == handle) {
        m_hThread.reset();
        m_threadId = 0;
    }
}

bool CSimpleThread::StartThread() {
    std::shared_ptr<Handle> handle;
    {
        std::lock_guard lock(m_mutex);
        if (m_hThread && !m_hThread->finished) {
            return true;
        }
        m_hThread.reset();  // a stale handle of a thread that has ended
        m_threadId = 0;
        m_stop = false;
        handle = std::make_shared<Handle>();
        m_hThread = handle;
        try {
            // Created under m_mutex, so a worker that ends at once blocks in ReleaseHandle until
            // this scope is left. The thread gets its own reference to the handle.
            std::thread(ThreadProc, this, handle).detach();
        } catch (const std::system_error&) {
            m_hThread.reset();
            return false;
        }
    }
    uint32_t tid = 0;
    {
        std::unique_lock lock(handle->mutex);
        handle->changed.wait(lock, [&] { return handle->started; });
        tid = handle->tid;
    }
    std::lock_guard lock(m_mutex);
    // A short Run may have ended already and cleared the handle; its id is then not stored and
    // GetThreadId keeps returning 0.
    if (m_hThread == handle) {
        m_threadId = tid;
    }
    return true;
}

bool CSimpleThread::DestroyThread(uint32_t timeoutMs) {
    std::shared_ptr<Handle> handle;
    {
        std::lock_guard lock(m_mutex);
        if (!m_hThread) {
            return true;
        }
        handle = m_hThread;
        if (handle->finished) {
            m_hThread.reset();
            m_threadId = 0;
            return true;
        }
        m_stop = true;
    }
    bool ended = true;
    uint32_t tid = 0;
    {
        std::unique_lock lock(handle->mutex);
        tid = handle->tid;
        if (tid == platform::GetCurrentThreadId()) {
            // Here `ended` stays true, so no time-out is logged, and the mark keeps ThreadProc
            // from using the object once Run returns.
            handle->abandoned = true;  // the thread itself: it must not wait for itself
        } else {
            auto done = [&] { return handle->finished.load(); };
            if (timeoutMs == INFINITE) {
                handle->changed.wait(lock, done);
            } else {
                ended = handle->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
            }
            if (!ended) {
                handle->abandoned = true;
            }
        }
    }
    if (!ended) {
        LogEvent(LOG_ERRO, __LINE__, u"thread\\SimpleThread",
                 u"CSimpleThread::DestroyThread线程结束超时 tid:%d ", tid);
    }
    // Clears the fields after a time-out or a call from the worker itself; after a normal end the
    // worker has already done so and this changes nothing.
    ReleaseHandle(handle);
    return true;
}

uint32_t CSimpleThread::GetThreadId() const {
    std::lock_guard lock(m_mutex);
    return m_threadId;
}

bool CSimpleThread::IsRunning() const {
    std::lock_guard lock(m_mutex);
    return m_hThread && !m_hThread->finished;
}
