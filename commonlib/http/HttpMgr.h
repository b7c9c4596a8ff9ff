#pragma once
// Schedules requests (at most `max` running, priority 1 first) and routes the
// events of their transfers to them. User-interface thread only.

#include <cstdint>
#include <utility>
#include <vector>

#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/HttpBase.h"

class CCurlWorkshop;

class CHttpMgr : public CurlListener {
public:
    explicit CHttpMgr(int32_t maxRunning = 10);
    ~CHttpMgr() override;

    void OnDone(const CRefPtr<CCurlBase>& transfer, int32_t curlCode) override;
    void OnRecvBytes(const CRefPtr<CCurlBase>& transfer, uint32_t count) override;
    void OnSendBytes(const CRefPtr<CCurlBase>& transfer, uint32_t count) override;
    void OnHeaders(const CRefPtr<CCurlBase>& transfer, int32_t status, const ProtoValue& headers) override;
    void OnRemoved(const CRefPtr<CCurlBase>& transfer, int32_t unused) override;
    void OnAdded(const CRefPtr<CCurlBase>& transfer, int32_t unused) override;

    // (id, engine-clock time when listed) of the request.
    virtual std::pair<uint32_t, uint64_t> Add(CHttpBase* request);
    virtual bool Remove(CHttpBase* request);
    void Schedule();

    // Driven by the process timer: every tick, and every second tick. Both read the
    // engine clock, so tests choose the time through its seam.
    void RetryWaitStep();
    void TimeoutCheck();

    // Shutdown: the requests forget this manager and its workshop.
    void DetachAll();
    bool IsListed(const void* request) const;
    // The listed request with this id (RequestId), or null once it has left the list.
    CHttpBase* FindById(uint32_t id) const;
    int32_t Total() const { return m_total; }
    int32_t Running() const { return m_running; }

private:
    CHttpBase* Find(const CCurlBase* transfer) const;

    std::vector<CHttpBase*> m_list;
    int32_t m_total = 0;
    int32_t m_max;
    int32_t m_running = 0;
};

// The command side of the HTTP client: one transfer thread and one manager.
// Start creates, initialises and starts them; Stop waits for the thread, then
// releases its transfers and the manager. Both run on the user-interface thread.
// Start is false when the thread or the multi handle could not be made; the
// manager is there all the same, and every command then fails.
bool StartCommandHttp();
void StopCommandHttp();
CCurlWorkshop* CommandWorkshop();
CHttpMgr* CommandHttpMgr();
