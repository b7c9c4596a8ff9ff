/*
 * Callers queue save jobs and one worker thread runs them in order, with m_mutex guarding the
 * queue and the marks of the running job. The slow disk work is done without m_mutex, so Submit
 * does not wait for it. Save takes m_writeMutex before m_mutex, and Discard never holds both,
 * which rules out a deadlock between them.
 */
#include "commonlib/download/MetaSaver.h"

#include <algorithm>

#include "commonlib/download/TaskMetaFile.h"
#include "commonlib/logger/Logger.h"

namespace {
constexpr const char16_t* kSource = u"DownloadTask";
}  // namespace

CMetaSaver::~CMetaSaver() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep.
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CMetaSaver::Submit(MetaSaveJob job) {
    {
        std::lock_guard lock(m_mutex);
        const std::u16string& path = job.metaPath;
        auto waiting = std::find_if(m_jobs.begin(), m_jobs.end(),
                                    [&path](const MetaSaveJob& queued) { return queued.metaPath == path; });
        // The newer job takes over the old place: with A1 and B1 waiting, A2 gives A2, B1. A job
        // already running is not in the queue, so its successor is appended.
        if (waiting != m_jobs.end()) {
            *waiting = std::move(job);
        } else {
            m_jobs.push_back(std::move(job));
        }
        if (!m_thread.joinable()) {
            m_thread = std::thread(&CMetaSaver::Run, this);
        }
    }
    m_wake.notify_one();
}

void CMetaSaver::Discard(const std::u16string& metaPath) {
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_jobs, [&metaPath](const MetaSaveJob& job) { return job.metaPath == metaPath; });
        if (m_runningPath == metaPath) {
            m_runningDiscarded = true;
        }
    }
    // Dropping jobs may have left nothing to do, and the worker would not announce that.
    m_idle.notify_all();
    // A write that began before the flag was set ends before this returns.
    std::lock_guard write(m_writeMutex);
}

void CMetaSaver::WaitIdle() {
    std::unique_lock lock(m_mutex);
    // A running job has already left the queue, so an empty queue alone does not mean idle.
    m_idle.wait(lock, [this] { return m_jobs.empty() && m_runningPath.empty(); });
}

void CMetaSaver::SetMidWriteHookForTesting(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_midWriteHook = std::move(hook);
}

void CMetaSaver::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty()) {
            return;  // stopping, and every job handed in has ended
        }
        MetaSaveJob job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Marked under the same lock as the removal, so no caller sees the job as neither waiting
        // nor running.
        m_runningPath = job.metaPath;
        m_runningDiscarded = false;
        lock.unlock();
        Save(job);
        job.file.reset();  // the last reference may close the file: not under the lock
        lock.lock();
        m_runningPath.clear();
        if (m_jobs.empty()) {
            m_idle.notify_all();
        }
    }
}

bool CMetaSaver::Save(MetaSaveJob& job) {
    if (!job.file->IsAtName(job.dataFile)) {
        // The progress is that of a file the name no longer shows: saving it would
        // lend it to whatever stands there now.
        LogEvent(LOG_ERRO, __LINE__, kSource, u"SaveMeta: the data file was deleted or replaced %s",
                 job.dataFile);
        return false;
    }
    if (uint32_t error = 0; !job.file->Flush(error)) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"SaveMeta: flush failed %d %s", static_cast<int32_t>(error),
                 job.dataFile);
        return false;
    }
    // Locked before the discard check and held through the write. A discard before the check makes
    // the write be skipped; one after it waits here. Checking first and locking later would let
    // Discard return and the file still appear.
    std::lock_guard write(m_writeMutex);
    std::function<void()> hook;
    {
        std::lock_guard lock(m_mutex);
        if (m_runningDiscarded) {
            return false;
        }
        // Copied so that it runs without m_mutex; it still runs under m_writeMutex, so it must not
        // call Discard.
        hook = m_midWriteHook;
    }
    if (hook) {
        hook();
    }
    CTaskMetaFile meta;
    static_cast<ProtoValue&>(meta) = std::move(job.record);
    meta.SetPath(job.metaPath);
    return meta.Save();
}
