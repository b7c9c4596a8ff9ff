/*
 * Runs transfers on a thread of its own through one libcurl multi handle. AddHttp and RemoveHttp
 * queue transfers under m_lock and wake the loop; Run then alternates PerformStep, which applies
 * the queues and lets libcurl work, with CompletionStep, which collects what has ended. Outcomes
 * go to the listener as main-thread tasks. Init must come before the thread starts, because Run
 * returns at once without a multi handle. The two steps use m_multi outside the lock, so UnInit
 * belongs after the loop has ended.
 */
#include "commonlib/http/CurlWorkshop.h"

#include <algorithm>

#include "commonlib/logger/Logger.h"
#include "commonlib/thread/MainThreadTask.h"

namespace {

constexpr const char16_t* kSource = u"http\\CurlWorkshop";
// Longest wait for socket activity; a wake-up from AddHttp, RemoveHttp or
// DestroyThread ends it at once, so it only bounds how long an idle loop sleeps.
constexpr int kPollMs = 1000;

std::atomic<bool> g_failNextInit{false};

using TransferRef = CRefPtr<CCurlBase>;
using NotifyTask = MainThreadTask2<TransferRef, const TransferRef&, int32_t, int32_t>;

// IsLive is asked here, at delivery, and not when the task is posted: the listener can go away in
// between.
void DeliverDone(const TransferRef& transfer, int32_t code) {
    if (CurlListener::IsLive(transfer->Listener())) {
        transfer->Listener()->OnDone(transfer, code);
    }
}
void DeliverAdded(const TransferRef& transfer, int32_t unused) {
    if (CurlListener::IsLive(transfer->Listener())) {
        transfer->Listener()->OnAdded(transfer, unused);
    }
}
void DeliverRemoved(const TransferRef& transfer, int32_t unused) {
    if (CurlListener::IsLive(transfer->Listener())) {
        transfer->Listener()->OnRemoved(transfer, unused);
    }
}

// The task holds a counted reference, so the transfer outlives its removal from the lists until
// the listener has been told.
void Post(void (*deliver)(const TransferRef&, int32_t), const TransferRef& transfer, int32_t value) {
    PostMainThreadTask(CRefPtr<MainThreadTaskBase>(new NotifyTask(deliver, transfer, value)));
}

}  // namespace

CCurlWorkshop::CCurlWorkshop() = default;

CCurlWorkshop::~CCurlWorkshop() {
    m_addList.clear();
    m_runningList.clear();
    m_removeList.clear();
    m_cleanupList.clear();
    // UnInit leaves m_multi null, so after it there is nothing left to clean up here.
    if (m_multi != nullptr) {
        curl_multi_cleanup(m_multi);
    }
}

bool CCurlWorkshop::DestroyThread(uint32_t timeoutMs) {
    {
        // Holding the lock keeps UnInit from releasing the handle between the check and the
        // wake-up. It is let go before the base call, because the loop takes the same lock and
        // could not reach its next stop check otherwise.
        std::lock_guard lock(m_lock);
        if (m_multi != nullptr) {
            m_stop.store(true, std::memory_order_release);
            curl_multi_wakeup(m_multi);
        }
    }
    return CSimpleThread::DestroyThread(timeoutMs);
}

void CCurlWorkshop::Init() {
    std::lock_guard lock(m_lock);
    // With a handle already present the exchange is not evaluated, so a repeated Init neither
    // replaces the handle nor uses up the test flag.
    if (m_multi == nullptr && !g_failNextInit.exchange(false)) {
        m_multi = curl_multi_init();
    }
    LogEvent(LOG_INFO, 40, kSource, u"CCurlWorkshop::Init() %x",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_multi)));
}

bool CCurlWorkshop::HasMultiHandle() const {
    std::lock_guard lock(m_lock);
    return m_multi != nullptr;
}

void CCurlWorkshop::FailNextInitForTesting() {
    g_failNextInit = true;
}

void CCurlWorkshop::UnInit() {
    std::lock_guard lock(m_lock);
    LogEvent(LOG_INFO, 50, kSource, u"CCurlWorkshop::UnInit() %x",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_multi)));
    if (m_multi != nullptr) {
        // libcurl wants this order: take each easy handle out of the multi handle, clean it up,
        // and clean up the multi handle last.
        for (auto& transfer : m_runningList) {
            if (CURL* easy = transfer->EasyHandle()) {
                curl_multi_remove_handle(m_multi, easy);
                curl_easy_cleanup(easy);
                transfer->SetEasyHandle(nullptr);
            }
        }
        curl_multi_cleanup(m_multi);
        m_multi = nullptr;
    }
    m_removeList.clear();
    m_addList.clear();
    m_runningList.clear();
}

bool CCurlWorkshop::AddHttp(const CRefPtr<CCurlBase>& transfer) {
    std::lock_guard lock(m_lock);
    if (m_multi == nullptr) {
        return false;
    }
    m_addList.push_back(transfer);
    // Cancels a removal still waiting for the same easy handle; otherwise the next ProcessLists
    // would take out and clean up the transfer just queued.
    Take(m_removeList, transfer.get());
    // May be called from any thread, unlike most of the multi interface; it ends a curl_multi_poll
    // in progress, or makes the next one return at once.
    curl_multi_wakeup(m_multi);
    return true;
}

bool CCurlWorkshop::RemoveHttp(const CRefPtr<CCurlBase>& transfer) {
    std::lock_guard lock(m_lock);
    if (m_multi == nullptr) {
        return false;
    }
    if (transfer->EasyHandle() == nullptr) {
        return true;  // ended (its done is posted after the handle went) or never had one: on no list
    }
    // Only queued: the easy handle may be in use inside curl_multi_perform, so the workshop thread
    // releases it in ProcessLists.
    m_removeList.push_back(transfer);
    curl_multi_wakeup(m_multi);
    return true;
}

size_t CCurlWorkshop::RunningCount() const {
    std::lock_guard lock(m_lock);
    return m_runningList.size();
}

// Erases the first match and tells whether there was one. Callers hold m_lock and must call it
// before the easy handle is set to null, or the transfer would stay on its list.
bool CCurlWorkshop::Take(List& list, CCurlBase* transfer) {
    // Matched by easy handle: a transfer without one matches nothing.
    if (transfer == nullptr || transfer->EasyHandle() == nullptr) {
        return false;
    }
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const TransferRef& t) { return t->EasyHandle() == transfer->EasyHandle(); });
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    return true;
}

void CCurlWorkshop::Run() {
    {
        std::lock_guard lock(m_lock);
        if (m_multi == nullptr) {
            LogEvent(LOG_ERRO, 140, kSource, u"CCurlWorkshop::Run() m_multi is Null");
            return;  // nothing to wait on: looping would spin
        }
    }
    while (!StopRequested()) {
        int performed = PerformStep();
        int completed = CompletionStep();
        (void)performed;
        (void)completed;
    }
}

// Applies the queued changes in a fixed order: detached transfers become removals, removals are
// taken off the lists, additions enter the multi handle, and the removed handles are released
// after the lock is dropped.
void CCurlWorkshop::ProcessLists() {
    {
        std::lock_guard lock(m_lock);
        ++m_lockDepth;
        // A transfer whose owner has called Detach is removed this way even if RemoveHttp was not
        // called for it.
        for (const List* list : {&m_addList, &m_runningList}) {
            for (const auto& transfer : *list) {
                if (!transfer->IsAlive()) {
                    m_removeList.push_back(transfer);
                }
            }
        }
        // Removals go before additions: a transfer added and then removed between two passes is
        // taken from m_addList here and does not enter the multi handle.
        for (auto& transfer : m_removeList) {
            m_cleanupList.push_back(transfer);
            if (!Take(m_runningList, transfer.get())) {
                Take(m_addList, transfer.get());
            }
            Post(DeliverRemoved, transfer, 0);
        }
        m_removeList.clear();
        // A detached transfer without an easy handle is still on this list, as Take matches
        // nothing for it; the IsAlive test below drops it without a done.
        for (auto& transfer : m_addList) {
            if (transfer->EasyHandle() != nullptr &&
                curl_multi_add_handle(m_multi, transfer->EasyHandle()) == CURLM_OK) {
                Post(DeliverAdded, transfer, 0);
                m_runningList.push_back(transfer);
            } else if (transfer->IsAlive()) {
                // Dropped without ever running: say so, or its request would wait forever.
                Post(DeliverDone, transfer, CURLE_FAILED_INIT);
            }
        }
        m_addList.clear();
        --m_lockDepth;
    }
    // Runs without the lock, so AddHttp and RemoveHttp need not wait while libcurl closes
    // connections. A transfer can be here twice, from RemoveHttp and from the IsAlive scan; its
    // handle is null the second time, so it is not cleaned up again.
    for (auto& transfer : m_cleanupList) {
        if (CURL* easy = transfer->EasyHandle()) {
            curl_multi_remove_handle(m_multi, easy);
            curl_easy_cleanup(easy);
        }
        transfer->SetEasyHandle(nullptr);
    }
    m_cleanupList.clear();
}

int CCurlWorkshop::PerformStep() {
    if (StopRequested()) {
        return 0;
    }
    // Comes before the poll so that newly queued transfers take part in it. libcurl gives an added
    // handle a timer that is due almost at once, so its start does not wait out kPollMs.
    ProcessLists();
    // Waits for socket activity or a wake-up; spends no CPU while idle.
    curl_multi_poll(m_multi, nullptr, 0, kPollMs, nullptr);
    int running = 0;
    // Current libcurl no longer returns this code, so one call per step is the normal case.
    while (curl_multi_perform(m_multi, &running) == CURLM_CALL_MULTI_PERFORM) {
    }
    return running > 0 ? 1 : 0;
}

int CCurlWorkshop::CompletionStep() {
    if (StopRequested()) {
        return 0;
    }
    int seen = 0;
    int left = 0;
    // After a stop request the remaining messages stay unread and no done is posted for them;
    // UnInit releases the handles of transfers still on m_runningList.
    while (!StopRequested()) {
        CURLMsg* message = curl_multi_info_read(m_multi, &left);
        if (message == nullptr) {
            break;
        }
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        ++seen;
        // Both values are copied now because the message does not survive curl_multi_remove_handle
        // below.
        CURL* easy = message->easy_handle;
        CURLcode result = message->data.result;
        TransferRef transfer;
        {
            std::lock_guard lock(m_lock);
            for (const auto& t : m_runningList) {
                if (t->EasyHandle() == easy) {
                    transfer = t;
                    break;
                }
            }
        }
        if (!transfer) {
            continue;
        }
        {
            // The local reference keeps the transfer alive once it is off the list. Taking it off
            // while its handle is still set is what lets Take find it.
            std::lock_guard lock(m_lock);
            if (!Take(m_runningList, transfer.get())) {
                Take(m_addList, transfer.get());
            }
        }
        transfer->OnTransferEnd();
        curl_multi_remove_handle(m_multi, easy);
        curl_easy_cleanup(easy);
        transfer->SetEasyHandle(nullptr);
        // Only now: the owner may then stop it without a removal of its own.
        Post(DeliverDone, transfer, static_cast<int32_t>(result));
    }
    return seen;
}
