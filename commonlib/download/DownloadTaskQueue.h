#pragma once
// The download engine's front: its transfer thread and HTTP manager, the
// one-second tick, and the list of running tasks, which it owns. Sources' events
// reach their task here by the task's key and the source's id.
// User-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/download/DAEventDispatcher.h"
#include "commonlib/download/DownloadTask.h"
#include "commonlib/download/MetaSaver.h"
#include "commonlib/nettool/TaskLog.h"
#include "platform/Message.h"

class CDownloadTaskQueue : public DAEventListener {
public:
    static CDownloadTaskQueue* Instance();
    CDownloadTaskQueue() = default;
    ~CDownloadTaskQueue() override;

    bool StartEngine();
    bool StopEngine();
    // The one-second timer and the event bus registration.
    bool StartDispatcher();
    void StopDispatcher();

    // Creates and starts a task. Refused (false, nothing started) for a size of
    // 0 and for a destination or key that a listed task already has.
    bool StartDownload(DownloadRequest request);
    bool CancelDownload(const std::u16string& fullPath);
    void CancelDownloadFile(const std::u16string& fullPath);

    CDownloadTask* FindByPath(const std::u16string& fullPath) const;
    CDownloadTask* FindByKey(const std::u16string& key) const;
    // Hands the task's ownership back to the caller (it leaves the list).
    std::unique_ptr<CDownloadTask> TakeTask(CDownloadTask* task);
    size_t TaskCount() const { return m_tasks.size(); }
    // Where the tasks' progress is saved; StopEngine waits for it.
    CMetaSaver& MetaSaver() { return m_saver; }

    // What the one-second timer does: count, flush statistics every third tick, tick the tasks.
    void Tick();
    void OnTimer();
    void OnEvent(int32_t type, int32_t param1, int32_t param2, const ProtoValue& payload) override;
    // The completion callback of every source.
    static void OnPeerDone(uint64_t peerId, int32_t et, int32_t ec, const std::u16string& key);

    void AddRecord(const CRefPtr<CTaskLog>& record);
    void RemoveRecord(const CTaskLog* record);
    size_t RecordCount() const { return m_records.size(); }

    // Hooks for the statistics client: its periodic send, and a finished task's record.
    void SetStatisticsFlushHook(void (*flush)()) { m_flushHook = flush; }
    void SetRecordCompleteHook(void (*complete)(CTaskLog& record)) { m_recordCompleteHook = complete; }
    void CompleteRecord(const CRefPtr<CTaskLog>& record);
    // Where a CDN source's report goes (the statistics client's CDN events); dropped without a hook.
    void SetCdnReportHook(void (*report)(const ProtoValue& event)) { m_cdnReportHook = report; }
    void SendCdnEvent(const ProtoValue& event);

private:
    bool AddTask(std::unique_ptr<CDownloadTask>& task);
    static void TimerProc(platform::HWND, platform::UINT, platform::UINT_PTR, platform::DWORD);

    CMetaSaver m_saver;                                   // before the tasks: it outlives them
    std::vector<std::unique_ptr<CDownloadTask>> m_tasks;  // in the order added
    std::vector<CRefPtr<CTaskLog>> m_records;
    uint32_t m_tickCount = 0;
    void (*m_flushHook)() = nullptr;
    void (*m_recordCompleteHook)(CTaskLog& record) = nullptr;
    void (*m_cdnReportHook)(const ProtoValue& event) = nullptr;
};
