/*
 * Keeps a list of requests it does not own and starts them while fewer than the limit are running.
 * Add and Remove change the list and lead into Schedule, which calls Start and marks each request
 * that started as holding a slot; Remove frees that slot again. Transfer events find their request
 * by its transfer pointer, and two timer steps end retry waits and time out requests. The
 * functions at the end create, hand out and tear down the one workshop and manager that commands
 * share.
 */
#include "commonlib/http/HttpMgr.h"

#include <algorithm>
#include <memory>

#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/thread/EngineClock.h"

namespace {
constexpr const char16_t* kSource = u"http\\HttpMgr";
// Shared by all managers, so two of them do not hand out the same id before the 32-bit count
// wraps. It is raised before use, which makes the first id 1.
uint32_t g_requestCounter = 0;

std::unique_ptr<CCurlWorkshop> g_commandWorkshop;
std::unique_ptr<CHttpMgr> g_commandMgr;
bool g_commandStarted = false;  // what the first StartCommandHttp found
}  // namespace

CHttpMgr::CHttpMgr(int32_t maxRunning) : m_max(maxRunning) {}

CHttpMgr::~CHttpMgr() {
    DetachAll();
}

// A request without a transfer is skipped, so a null argument matches nothing. The event handlers
// drop an event when this returns null, as for a transfer whose request has left the list.
CHttpBase* CHttpMgr::Find(const CCurlBase* transfer) const {
    for (CHttpBase* request : m_list) {
        if (request->Transfer() != nullptr && request->Transfer() == transfer) {
            return request;
        }
    }
    return nullptr;
}

void CHttpMgr::OnDone(const CRefPtr<CCurlBase>& transfer, int32_t curlCode) {
    if (CHttpBase* request = Find(transfer.get())) {
        request->Done(kErrorTypeCurl, curlCode);
    }
}

void CHttpMgr::OnRecvBytes(const CRefPtr<CCurlBase>& transfer, uint32_t count) {
    if (CHttpBase* request = Find(transfer.get())) {
        request->OnTransferBytes(count);
    }
}

void CHttpMgr::OnSendBytes(const CRefPtr<CCurlBase>& transfer, uint32_t count) {
    if (CHttpBase* request = Find(transfer.get())) {
        request->OnTransferBytes(count);
    }
}

void CHttpMgr::OnHeaders(const CRefPtr<CCurlBase>& transfer, int32_t status, const ProtoValue& headers) {
    if (CHttpBase* request = Find(transfer.get())) {
        request->OnHeaders(status, headers);
    }
}

void CHttpMgr::OnRemoved(const CRefPtr<CCurlBase>& transfer, int32_t /*unused*/) {
    if (CHttpBase* request = Find(transfer.get())) {
        request->OnRemoved();
    }
}

void CHttpMgr::OnAdded(const CRefPtr<CCurlBase>& transfer, int32_t /*unused*/) {
    if (CHttpBase* request = Find(transfer.get())) {
        request->OnAdded();
    }
}

// Adding a listed request again changes nothing: it keeps its id and listing time. A request
// waiting to retry is listed and counted, but its arrival does not trigger scheduling;
// RetryWaitStep does that when the delay is over.
std::pair<uint32_t, uint64_t> CHttpMgr::Add(CHttpBase* request) {
    if (IsListed(request)) {
        LogEvent(LOG_INFO, 120, kSource, u"http请求重复添加 url:%s", request->GetUrl());
        return {request->RequestId(), request->AddedMs()};
    }
    request->SetListing(++g_requestCounter, EngineNowMs());
    m_list.push_back(request);
    ++m_total;
    if (!request->IsWaitingToRetry()) {
        Schedule();
    }
    return {request->RequestId(), request->AddedMs()};
}

// Harmless for an unlisted request, since the total drops by the number of entries really removed.
// The entry is erased and its mark cleared before Schedule runs, so the freed slot goes to another
// request and not back to this one.
bool CHttpMgr::Remove(CHttpBase* request) {
    auto removed = std::remove(m_list.begin(), m_list.end(), request);
    m_total -= static_cast<int32_t>(m_list.end() - removed);
    m_list.erase(removed, m_list.end());
    bool wasScheduled = request->IsScheduled();
    request->SetScheduled(false);
    if (wasScheduled) {
        --m_running;
        Schedule();
    }
    return true;
}

void CHttpMgr::Schedule() {
    // The count is rebuilt from the scheduled marks when it cannot be right. With a limit of 10,
    // 11 running is impossible, and so is 3 running out of 2 listed; exactly 10 is merely full.
    if (m_running > m_max || m_running > m_total) {
        LogEvent(LOG_INFO, 160, kSource,
                 u"CHttpMgr::Schedule() 正在运行的任务数计算出错，重新计算中 running:%d max:%d total:%d",
                 m_running, m_max, m_total);
        m_running = static_cast<int32_t>(
            std::count_if(m_list.begin(), m_list.end(), [](const CHttpBase* r) { return r->IsScheduled(); }));
    }
    LogEvent(LOG_INFO, 170, kSource, u"CHttpMgr::Schedule() 调度任务 running:%d max:%d total:%d", m_running,
             m_max, m_total);
    if (m_running >= m_max) {
        LogEvent(LOG_INFO, 174, kSource, u"CHttpMgr::Schedule() 任务数超标 running:%d max:%d total:%d",
                 m_running, m_max, m_total);
        return;
    }
    // The whole list is walked for priority 1 before priority 0 gets a slot. A request with
    // another priority value is never started here.
    for (int32_t priority : {1, 0}) {
        bool restart = true;
        while (restart) {
            restart = false;
            for (size_t i = 0; i < m_list.size(); ++i) {
                CHttpBase* request = m_list[i];
                if (request->Priority() != priority || request->IsScheduled() || !request->IsStartable()) {
                    continue;
                }
                HttpResult result = request->Start();
                if (result.code == 0) {
                    request->SetScheduled(true);
                    ++m_running;
                } else {
                    if (result.code == 2005) {
                        result = {};  // the request completes as a success
                    }
                    // Done may change the list, which makes the index unreliable, so the walk
                    // begins again at the first entry.
                    request->Done(result.type, result.code);
                    LogEvent(LOG_INFO, 200, kSource, u"CHttpMgr::Schedule 有调度任务开始失败，重新调度");
                    restart = true;
                }
                // Checked after each attempt: with 9 of 10 running, one successful start fills the
                // last slot and ends both passes.
                if (m_running >= m_max) {
                    return;
                }
                if (restart) {
                    break;
                }
            }
        }
    }
}

void CHttpMgr::RetryWaitStep() {
    bool cleared = false;
    for (CHttpBase* request : m_list) {
        if (request->IsWaitingToRetry() && request->IsRetryDelayElapsed()) {
            request->EndRetryWait();
            cleared = true;
        }
    }
    // Scheduling waits until the loop is over, because a failed start calls Done, which could
    // change the list being iterated.
    if (cleared) {
        Schedule();
    }
}

void CHttpMgr::TimeoutCheck() {
    const uint64_t now = EngineNowMs();
    // Walks a copy, since timing out a request can alter the list. IsListed compares only
    // pointers, so a stale entry in the copy is not dereferenced.
    std::vector<CHttpBase*> snapshot = m_list;
    for (CHttpBase* request : snapshot) {
        // A request finished by an earlier Done in this walk may be gone already.
        if (!IsListed(request)) {
            continue;
        }
        if (request->IsPastTimeLimit(now)) {
            request->TimeOut();
        }
    }
}

void CHttpMgr::DetachAll() {
    for (CHttpBase* request : m_list) {
        request->ForgetManager();
    }
    m_list.clear();
    m_total = 0;
    m_running = 0;
}

bool CHttpMgr::IsListed(const void* request) const {
    return std::find(m_list.begin(), m_list.end(), request) != m_list.end();
}

// Each new listing gets a new id, so an id kept from before a removal does not find the request
// after it is added again.
CHttpBase* CHttpMgr::FindById(uint32_t id) const {
    auto it =
        std::find_if(m_list.begin(), m_list.end(), [id](const CHttpBase* r) { return r->RequestId() == id; });
    return it != m_list.end() ? *it : nullptr;
}

bool StartCommandHttp() {
    // A repeated call returns the first outcome, even a failed one, without trying again; only
    // StopCommandHttp clears the way for a new start.
    if (g_commandWorkshop) {
        return g_commandStarted;
    }
    g_commandWorkshop = std::make_unique<CCurlWorkshop>();
    g_commandWorkshop->Init();
    g_commandMgr = std::make_unique<CHttpMgr>(10);
    // Without a multi handle no command can run; the manager stays, so that
    // each command fails as an unadded transfer rather than being lost.
    const bool threadStarted = g_commandWorkshop->StartThread();
    g_commandStarted = threadStarted && g_commandWorkshop->HasMultiHandle();
    return g_commandStarted;
}

void StopCommandHttp() {
    if (g_commandWorkshop) {
        // The thread ends before UnInit releases what it works with, and the requests are detached
        // before the manager and workshop they refer to are destroyed.
        g_commandWorkshop->DestroyThread(0xFFFFFFFFu);
        g_commandWorkshop->UnInit();
    }
    if (g_commandMgr) {
        g_commandMgr->DetachAll();
    }
    g_commandMgr.reset();
    g_commandWorkshop.reset();
    g_commandStarted = false;
}

CCurlWorkshop* CommandWorkshop() {
    return g_commandWorkshop.get();
}
CHttpMgr* CommandHttpMgr() {
    return g_commandMgr.get();
}
