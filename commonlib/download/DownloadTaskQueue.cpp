/*
 * Drives the downloads from one thread: a one-second timer ticks the listed tasks, and reports
 * from sources are matched to a task by key and to a source by id before they are passed on. A
 * task is listed before it starts and leaves the list through TakeTask. A call into a task may end
 * and delete it, so the code looks tasks up afresh instead of keeping pointers across such calls.
 * Statistics records live in a list of their own and reach the outside through optional hooks.
 */
#include "commonlib/download/DownloadTaskQueue.h"

#include <algorithm>

#include "commonlib/logger/Logger.h"
#include "commonlib/peer/DownloadPeer.h"

namespace {
constexpr const char16_t* kSource = u"DownloadTaskQueue";
constexpr platform::UINT kTickPeriodMs = 1000;
// With a tick each second, the flush falls on ticks 3, 6, 9 and so on, about every three seconds.
constexpr uint32_t kFlushEveryTicks = 3;
}  // namespace

CDownloadTaskQueue* CDownloadTaskQueue::Instance() {
    static CDownloadTaskQueue queue;
    return &queue;
}

CDownloadTaskQueue::~CDownloadTaskQueue() {
    // The event bus may already be gone at exit; StopDispatcher is shutdown's job.
    m_tasks.clear();
    // Cleared after the tasks on purpose: implicit destruction runs in reverse order of
    // declaration and would destroy the records first.
    m_records.clear();
}

bool CDownloadTaskQueue::StartEngine() {
    return StartDownloadHttp();
}

bool CDownloadTaskQueue::StopEngine() {
    StopDownloadHttp();
    // Comes after the transfers are stopped and blocks the caller until the saves already handed
    // in have ended, however slow the disk is.
    m_saver.WaitIdle();
    return true;
}

bool CDownloadTaskQueue::StartDispatcher() {
    DAEventDispatcher* bus = DAEventDispatcher::Instance();
    // The started flag and the timer id live on the shared bus, not in the queue, so a second
    // start is refused whichever queue makes it.
    if (bus->m_started) {
        return false;
    }
    // Without a window the system chooses the timer's id, which has to be kept for KillTimer.
    // Ticks arrive only while this thread dispatches messages.
    bus->m_timerId = platform::SetTimer(nullptr, 0, kTickPeriodMs, &CDownloadTaskQueue::TimerProc);
    bus->AddListener(this);
    bus->m_started = true;
    return true;
}

void CDownloadTaskQueue::StopDispatcher() {
    DAEventDispatcher* bus = DAEventDispatcher::Instance();
    if (!bus->m_started) {
        return;
    }
    platform::KillTimer(nullptr, bus->m_timerId);
    bus->m_timerId = 0;
    bus->RemoveListener(this);
    bus->m_started = false;
}

void CDownloadTaskQueue::TimerProc(platform::HWND, platform::UINT, platform::UINT_PTR, platform::DWORD) {
    // A timer procedure gets no context pointer, so ticks go to the singleton.
    Instance()->Tick();
}

void CDownloadTaskQueue::Tick() {
    ++m_tickCount;
    if (m_tickCount % kFlushEveryTicks == 0 && m_flushHook != nullptr) {
        m_flushHook();
    }
    OnTimer();
}

// Ownership moves only on success: after a refusal the caller still holds the task, after success
// its pointer is null. Keys must stay unique in the list because ticks and source events find
// their task by key.
bool CDownloadTaskQueue::AddTask(std::unique_ptr<CDownloadTask>& task) {
    if (FindByPath(task->FullPath()) != nullptr || FindByKey(task->Key()) != nullptr) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"任务已存在，拒绝添加 %s", task->FullPath());
        return false;
    }
    LogEvent(LOG_ERRO, __LINE__, kSource, u"添加下载任务 url:%s", task->Url());
    m_tasks.push_back(std::move(task));
    return true;
}

bool CDownloadTaskQueue::StartDownload(DownloadRequest request) {
    if (request.size == 0) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"下载大小为0，拒绝任务 %s", request.fullPath);
        return false;
    }
    // Checked before the task is built, so a refused request constructs nothing; AddTask checks
    // again as the guard of the list itself.
    if (FindByPath(request.fullPath) != nullptr || FindByKey(request.key) != nullptr) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"任务已存在，拒绝添加 %s", request.fullPath);
        return false;
    }
    auto task = std::make_unique<CDownloadTask>(*this, std::move(request));
    // AddTask empties the unique_ptr, hence the raw pointer. It must not be used after StartTask,
    // which may already have ended and deleted the task. The true returned below means accepted,
    // not running.
    CDownloadTask* started = task.get();
    if (!AddTask(task)) {
        return false;
    }
    started->StartTask();  // the outcome reaches the caller through the callbacks
    return true;
}

// Returns true even when no task has this path; a miss is only logged.
bool CDownloadTaskQueue::CancelDownload(const std::u16string& fullPath) {
    CancelDownloadFile(fullPath);
    return true;
}

void CDownloadTaskQueue::CancelDownloadFile(const std::u16string& fullPath) {
    CDownloadTask* task = FindByPath(fullPath);
    if (task == nullptr) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"CancelDownloadFile 未找到对应task %s", fullPath);
        return;
    }
    task->AddPauseLine();
    task->StopTask();
    // The returned owner is dropped at once, which deletes the task.
    TakeTask(task);
}

CDownloadTask* CDownloadTaskQueue::FindByPath(const std::u16string& fullPath) const {
    for (const auto& task : m_tasks) {
        if (task->FullPath() == fullPath) {
            return task.get();
        }
    }
    return nullptr;
}

CDownloadTask* CDownloadTaskQueue::FindByKey(const std::u16string& key) const {
    for (const auto& task : m_tasks) {
        if (task->Key() == key) {
            return task.get();
        }
    }
    return nullptr;
}

std::unique_ptr<CDownloadTask> CDownloadTaskQueue::TakeTask(CDownloadTask* task) {
    auto it = std::find_if(m_tasks.begin(), m_tasks.end(), [task](const auto& t) { return t.get() == task; });
    if (it == m_tasks.end()) {
        return nullptr;
    }
    // Moved out before the erase, so that erasing destroys an empty pointer and not the task.
    std::unique_ptr<CDownloadTask> taken = std::move(*it);
    m_tasks.erase(it);
    return taken;
}

void CDownloadTaskQueue::OnTimer() {
    // By key: a task's tick may end it, or its callbacks may end others.
    std::vector<std::u16string> keys;
    for (const auto& task : m_tasks) {
        keys.push_back(task->Key());
    }
    // With keys A, B and C, if A's callbacks cancel B, the look-up of B gives null and C is still
    // ticked. A task added meanwhile under a new key waits for the next tick.
    for (const auto& key : keys) {
        CDownloadTask* task = FindByKey(key);
        if (task != nullptr && !task->OnTimer()) {
            LogEvent(LOG_ERRO, __LINE__, kSource, u"下载任务，找不到任何源！！url:%s", task->Url());
            // Deletes the task, so the log line that reads its URL has to come first.
            task->OnTaskCompleted(kTaskNoSource);
        }
    }
}

void CDownloadTaskQueue::OnPeerDone(uint64_t peerId, int32_t et, int32_t ec, const std::u16string& key) {
    CDownloadTask* task = Instance()->FindByKey(key);
    if (task == nullptr) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"未找到对应task %s", key);
        return;
    }
    CDownloadPeer* peer = task->FindPeer(peerId);
    if (peer == nullptr || peer->State() != PeerState::Reporting) {
        return;  // the source left the task (or restarted) since it reported
    }
    peer->TakeReport();
    task->OnRangeCompleted(et, ec, peer);
}

void CDownloadTaskQueue::OnEvent(int32_t type, int32_t param1, int32_t param2, const ProtoValue& payload) {
    const ProtoValue& key = payload.get(u"key");
    const ProtoValue& peerId = payload.get(u"peer");
    CDownloadTask* task = key.type() == ProtoValue::String ? FindByKey(key.string()) : nullptr;
    if (task == nullptr) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"未找到对应peer %s",
                 key.type() == ProtoValue::String ? key.string() : std::u16string());
        return;
    }
    CDownloadPeer* peer = peerId.type() == ProtoValue::Integer
                              ? task->FindPeer(static_cast<uint64_t>(peerId.integer()))
                              : nullptr;
    if (peer == nullptr) {
        return;
    }
    // A field that is not an integer reads as 0, so a retry line is written even from an
    // incomplete payload.
    auto integer = [&payload](const char16_t* name) {
        const ProtoValue& v = payload.get(name);
        return v.type() == ProtoValue::Integer ? v.integer() : 0;
    };
    switch (type) {
        case kEventRangeDone:
            // The same state check as in OnPeerDone: a range report counts only while the source
            // is still waiting to hand it over.
            if (peer->State() == PeerState::Reporting) {
                peer->TakeReport();
                task->OnRangeCompleted(param1, param2, peer);
            }
            break;
        case kEventServerAddress:
            task->OnServerAddress(peer);
            break;
        case kEventRetry:
            task->AddRetryLine(peer, integer(u"times"), integer(u"et"), integer(u"ec"));
            break;
        default:
            break;
    }
}

void CDownloadTaskQueue::AddRecord(const CRefPtr<CTaskLog>& record) {
    m_records.push_back(record);
}

void CDownloadTaskQueue::RemoveRecord(const CTaskLog* record) {
    m_records.erase(std::remove_if(m_records.begin(), m_records.end(),
                                   [record](const auto& r) { return r.get() == record; }),
                    m_records.end());
}

void CDownloadTaskQueue::CompleteRecord(const CRefPtr<CTaskLog>& record) {
    // The hook runs while the record is still listed; without a hook the record is dropped
    // unreported.
    if (m_recordCompleteHook != nullptr) {
        m_recordCompleteHook(*record);
    }
    RemoveRecord(record.get());
}

void CDownloadTaskQueue::SendCdnEvent(const ProtoValue& event) {
    if (m_cdnReportHook != nullptr) {
        m_cdnReportHook(event);
    }
}
