#pragma once
// Saves download progress off the user-interface thread. A job first forces its
// data file to disk and only then replaces the meta file that describes it, so a
// meta file never claims bytes the disk may not hold; both can take tens of
// milliseconds on a slow disk, and a flush of a large file far longer. One worker
// per task queue, started at the first job; a newer job for a meta file replaces
// one for the same file that has not started. The methods are for the
// user-interface thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/peer/DataFile.h"
#include "commonlib/thread/RefPtr.h"

struct MetaSaveJob {
    CRefPtr<CDataFile> file;
    std::u16string dataFile;  // the name the data file must still be at when saved
    std::u16string metaPath;
    ProtoValue record;
};

class CMetaSaver {
public:
    CMetaSaver() = default;
    // Waits for the jobs already handed in.
    ~CMetaSaver();
    CMetaSaver(const CMetaSaver&) = delete;
    CMetaSaver& operator=(const CMetaSaver&) = delete;

    void Submit(MetaSaveJob job);
    // No meta file at `metaPath` is written by a job handed in before this call
    // once it returns: waiting jobs are dropped, a running one skips its write.
    void Discard(const std::u16string& metaPath);
    // Returns when every job handed in has ended.
    void WaitIdle();
    // Runs on the worker in the middle of each write, after the discard check and
    // before the meta file is written (empty: nothing).
    void SetMidWriteHookForTesting(std::function<void()> hook);

private:
    void Run();
    // The job's steps on the worker; false when the meta file was not written.
    bool Save(MetaSaveJob& job);

    std::mutex m_mutex;  // guards the fields down to m_stop
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<MetaSaveJob> m_jobs;
    std::u16string m_runningPath;  // empty when no job runs
    bool m_runningDiscarded = false;
    bool m_stop = false;
    // Held while a meta file is replaced, so a discard can wait out a write in progress.
    std::mutex m_writeMutex;
    std::function<void()> m_midWriteHook;  // guarded by m_mutex
    std::thread m_thread;
};
