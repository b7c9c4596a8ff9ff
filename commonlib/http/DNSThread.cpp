/*
 * Looks up one domain on a separate thread and posts the result to the main thread. StartLookup
 * first stops and waits out an earlier run, then fills in the request and starts the thread. Run
 * reads those fields without a lock, so they must not change while it is going.
 */
#include "commonlib/http/DNSThread.h"

#include <mutex>

#include "commonlib/http/DnsClient.h"
#include "commonlib/thread/MainThreadTask.h"

namespace {
std::mutex g_serversMutex;
DnsServerSettings g_servers;

using DnsResultTask = MainThreadTask4<int32_t, int32_t, void*, void*, std::string, const std::string&,
                                      std::string, const std::string&>;
}  // namespace

void SetDnsServerSettings(const DnsServerSettings& settings) {
    std::lock_guard lock(g_serversMutex);
    g_servers = settings;
}

DnsServerSettings GetDnsServerSettings() {
    std::lock_guard lock(g_serversMutex);
    return g_servers;
}

CDNSThread::~CDNSThread() {
    DestroyThread(100);
    m_run.WaitIdle();
}

bool CDNSThread::DestroyThread(uint32_t timeoutMs) {
    // The flag first: a look-up woken by the interrupt must already see it, or it would post.
    m_stop = true;
    m_interrupt.Signal();
    return CSimpleThread::DestroyThread(timeoutMs);
}

bool CDNSThread::StartThread() {
    // StartLookup calls DestroyThread first, which leaves the interrupt signalled; without the
    // reset the new look-up's first wait would end at once.
    m_interrupt.Reset();
    return CSimpleThread::StartThread();
}

void CDNSThread::Run() {
    bool resolved = false;
    std::vector<std::string> addresses;
    {
        CDnsClient client(m_servers.port);
        client.SetInterrupt(&m_interrupt);
        std::vector<std::string> aliases;
        for (const std::string& server : m_servers.publicResolvers) {
            if (StopRequested()) {
                break;
            }
            uint32_t elapsed = 0;
            if (client.Resolve(server, m_domain, addresses, aliases, elapsed)) {
                resolved = true;
                break;
            }
        }
    }
    // A stopped look-up posts nothing, so its callback is not called.
    if (!StopRequested()) {
        std::string list;
        if (resolved) {
            // Addresses a and b become "a;b". Code 0 can come with an empty list, when the answer
            // held only aliases.
            for (const std::string& address : addresses) {
                list += (list.empty() ? "" : ";") + address;
            }
        }
        CRefPtr<MainThreadTaskBase> task(
            new DnsResultTask(m_callback, resolved ? 0 : -1, m_requestId, m_domain, list));
        PostMainThreadTask(task);
    }
    m_run.End();
}

bool StartLookup(DnsResultCallback callback, CDNSThread* thread, void* requestId, const std::string& domain) {
    if (requestId == nullptr || domain.size() < 3 || callback == nullptr || thread == nullptr) {
        return false;
    }
    thread->DestroyThread(500);
    thread->m_run.WaitIdle();
    thread->m_requestId = requestId;
    thread->m_callback = callback;
    thread->m_domain = domain;
    thread->m_servers = GetDnsServerSettings();
    // Counted before the start, so that the End in Run cannot come first. If the thread does not
    // start, Run will not call End, so the failure branch does.
    thread->m_run.Begin();
    if (!thread->StartThread()) {
        thread->m_run.End();
        return false;
    }
    return true;
}
