#pragma once
// A transfer thread: one libcurl multi handle driving every transfer added to it.
// The user-interface thread asks for additions and removals; this thread does all
// libcurl work and reports back through main-thread tasks.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "commonlib/http/CurlHttp.h"
#include "commonlib/thread/RefPtr.h"
#include "commonlib/thread/SimpleThread.h"

class CCurlWorkshop : public CSimpleThread {
public:
    CCurlWorkshop();
    ~CCurlWorkshop() override;

    // Wakes the loop so that it sees the stop flag at once.
    bool DestroyThread(uint32_t timeoutMs) override;

    // Without a multi handle (libcurl could not make one) the thread ends at once
    // and AddHttp refuses every transfer.
    void Init();
    // Test seam: the next Init leaves the workshop without a multi handle.
    static void FailNextInitForTesting();
    // Whether Init made a multi handle (and UnInit has not yet released it).
    bool HasMultiHandle() const;
    void UnInit();
    // User-interface thread. False when there is no multi handle.
    bool AddHttp(const CRefPtr<CCurlBase>& transfer);
    bool RemoveHttp(const CRefPtr<CCurlBase>& transfer);

    // Bytes received by this workshop's transfers, in the batches they are reported.
    uint64_t ReceivedBytes() const { return m_receivedBytes.load(std::memory_order_relaxed); }
    void AddReceivedBytes(uint64_t count) { m_receivedBytes.fetch_add(count, std::memory_order_relaxed); }
    // Transfers inside the multi handle (for tests and diagnostics).
    size_t RunningCount() const;

protected:
    void Run() override;

private:
    using List = std::vector<CRefPtr<CCurlBase>>;

    int PerformStep();
    int CompletionStep();
    void ProcessLists();
    static bool Take(List& list, CCurlBase* transfer);

    CURLM* m_multi = nullptr;
    List m_addList;
    List m_runningList;
    List m_removeList;
    List m_cleanupList;  // workshop thread only
    mutable std::recursive_mutex m_lock;
    int m_lockDepth = 0;
    std::atomic<uint64_t> m_receivedBytes{0};
};
