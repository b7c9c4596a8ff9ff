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
        std::lock_guard lock(mutex_);
        ++running_;
    }
    // The last thing Run does.
    void End() {
        std::lock_guard lock(mutex_);
        --running_;
        idle_.notify_all();
    }
    void WaitIdle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
};
