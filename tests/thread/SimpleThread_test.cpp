/*
 * Takes a worker object through start, stop, timeout and restart with real threads. The body comes
 * from the test and receives the worker itself, so it can poll the stop flag, block on a latch or
 * destroy its own thread. Latches and atomic flags fix the order of events between the threads,
 * and short polling sleeps fill in where nothing signals. Once its thread is destroyed or
 * finished, the same object can start another.
 */
#include "commonlib/thread/SimpleThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/System.h"

namespace {

using namespace std::chrono_literals;

// A worker whose body is given by the test.
class Worker : public CSimpleThread {
public:
    explicit Worker(std::function<void(Worker&)> body) : m_body(std::move(body)) {}
    // Waits here, in the derived destructor, because the thread uses m_body and the overridden
    // Run, which are gone once this destructor is done.
    ~Worker() override { DestroyThread(INFINITE); }
    void Run() override {
        // Counted before the body runs, so the body can tell from the value which start it belongs
        // to.
        ++runs;
        m_body(*this);
    }
    bool Stopping() const { return StopRequested(); }
    std::atomic<int> runs{0};

private:
    std::function<void(Worker&)> m_body;
};

// A one-shot latch.
class Latch {
public:
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    void Wait() {
        std::unique_lock lock(m_mutex);
        // The predicate lets a Wait that comes after Open return at once and ignores spurious
        // wake-ups. Nothing closes the latch again.
        m_cv.wait(lock, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

void WaitUntilIdle(const CSimpleThread& t) {
    while (t.IsRunning()) {
        std::this_thread::sleep_for(1ms);
    }
}

TEST(SimpleThread, StopFlagEndsTheWorkerAndDestroyWaitsForIt) {
    std::atomic<bool> sawStop{false};
    Worker w([&](Worker& self) {
        while (!self.Stopping()) {
            std::this_thread::sleep_for(1ms);
        }
        sawStop = true;
    });
    ASSERT_TRUE(w.StartThread());
    EXPECT_NE(w.GetThreadId(), 0u);
    EXPECT_NE(w.GetThreadId(), platform::GetCurrentThreadId());
    EXPECT_TRUE(w.DestroyThread(INFINITE));
    EXPECT_TRUE(sawStop);
    EXPECT_FALSE(w.IsRunning());
    EXPECT_EQ(w.GetThreadId(), 0u);
}

TEST(SimpleThread, DestroyOnAFinishedThreadReturnsAtOnce) {
    Worker w([](Worker&) {});
    ASSERT_TRUE(w.StartThread());
    WaitUntilIdle(w);
    EXPECT_EQ(w.GetThreadId(), 0u);
    // A zero timeout is enough, since the thread has already ended.
    EXPECT_TRUE(w.DestroyThread(0));
    EXPECT_TRUE(w.DestroyThread(INFINITE));  // no handle left: still true
    EXPECT_EQ(w.runs, 1);
}

TEST(SimpleThread, StartOnARunningThreadStartsNothing) {
    Latch release;
    Worker w([&](Worker&) { release.Wait(); });
    ASSERT_TRUE(w.StartThread());
    const uint32_t first = w.GetThreadId();
    // Starting a running thread reports success; the unchanged id and the run count of 1 show that
    // no second thread came up.
    EXPECT_TRUE(w.StartThread());
    EXPECT_EQ(w.GetThreadId(), first);
    release.Open();
    WaitUntilIdle(w);
    EXPECT_EQ(w.runs, 1);
    // An idle object starts a new thread.
    ASSERT_TRUE(w.StartThread());
    WaitUntilIdle(w);
    EXPECT_EQ(w.runs, 2);
}

TEST(SimpleThread, DestroyFromTheThreadItselfDoesNotWaitAndKeepsALaterThreadsHandle) {
    Latch destroyed;
    Latch restarted;
    std::atomic<bool> destroyReturned{false};
    std::atomic<bool> stopSeen{false};
    std::atomic<bool> firstEnded{false};
    Worker* self = nullptr;
    Worker w([&](Worker& me) {
        // The same body serves both threads: the first destroys itself and lingers, the second
        // runs until it is told to stop.
        if (me.runs == 1) {
            // Waiting for itself without a time limit would never end, so the call has to notice
            // that it is on the worker's own thread.
            destroyReturned = me.DestroyThread(INFINITE);
            // Read before the restart, because the second thread must begin with the flag clear.
            stopSeen = me.Stopping();
            destroyed.Open();
            restarted.Wait();  // the object now runs a second thread
            firstEnded = true;
        } else {
            restarted.Wait();
            while (!me.Stopping()) {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    self = &w;
    ASSERT_TRUE(w.StartThread());
    destroyed.Wait();
    EXPECT_TRUE(destroyReturned);
    EXPECT_TRUE(stopSeen);
    EXPECT_FALSE(w.IsRunning());
    EXPECT_EQ(w.GetThreadId(), 0u);
    ASSERT_TRUE(self->StartThread());
    const uint32_t second = w.GetThreadId();
    EXPECT_NE(second, 0u);
    // Opened only after the second id has been noted, so the first thread ends while the object
    // already belongs to the second.
    restarted.Open();
    // The first thread ends now; it must not release the second thread's handle.
    while (!firstEnded) {
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(20ms);  // and leaves its thread procedure
    EXPECT_TRUE(w.IsRunning());
    EXPECT_EQ(w.GetThreadId(), second);
    EXPECT_TRUE(w.DestroyThread(INFINITE));
    EXPECT_EQ(w.runs, 2);
}

TEST(SimpleThread, TimedOutDestroyLogsLeavesTheThreadAndMakesTheObjectIdle) {
    setenv("VK_TRACE", "1", 1);  // the trace logger writes to standard error
    Latch release;
    std::atomic<bool> ended{false};
    Worker w([&](Worker&) {
        release.Wait();  // ignores the stop flag until the test lets it go
        ended = true;
    });
    ASSERT_TRUE(w.StartThread());
    // Noted before the destroy, after which the object reports 0; the log text is expected to hold
    // this id.
    const uint32_t tid = w.GetThreadId();
    testing::internal::CaptureStderr();
    // Running out of the 30 ms still returns true: the object lets go of the thread, which goes on
    // by itself.
    EXPECT_TRUE(w.DestroyThread(30));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ended);
    EXPECT_FALSE(w.IsRunning());
    EXPECT_EQ(w.GetThreadId(), 0u);
    EXPECT_NE(err.find("CSimpleThread::DestroyThread线程结束超时 tid:" + std::to_string(tid) + " "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("ERRO"), std::string::npos) << err;
    release.Open();
    // The thread left behind still uses the latch and the flag, both locals of this test, so the
    // test waits for its last write to them.
    while (!ended) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(w.IsRunning());
}

}  // namespace
