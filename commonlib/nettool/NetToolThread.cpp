/*
 * Runs queued look-ups on one background thread that ends when the queue is empty and is started
 * again on demand. AddTask queues a task and restarts the thread if the last one has decided to
 * end; Run takes the tasks in order, and a look-up posts its result as a main-thread task. m_mutex
 * guards the queue, m_current and m_draining, and the agreement between AddTask and Run rests on
 * both deciding under it. DestroyThread stops the thread by flag, cancellation and interrupt, in
 * that order.
 */
#include "commonlib/nettool/NetToolThread.h"

#include "commonlib/http/DnsClient.h"
#include "commonlib/http/SpareAddress.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/Encoding.h"

namespace {
using DnsResultTask = MainThreadTask4<int32_t, int32_t, void*, void*, std::string, const std::string&,
                                      std::string, const std::string&>;

// Trimmed like the other server lists: " 127.0.0.1 ; 127.0.0.2" names two servers.
std::vector<std::string> ServerList(const std::string& text) {
    std::vector<std::string> servers;
    for (const std::string& piece : SplitListA(text)) {
        std::string server = ToAnsi(Trim(FromAnsi(piece)));
        if (!server.empty()) {
            servers.push_back(std::move(server));
        }
    }
    return servers;
}
}  // namespace

CNSLookUpTask::CNSLookUpTask(DnsResultCallback resultCallback, void* resultContext, std::string lookUpDomain,
                             std::string serverList, std::vector<std::string> builtInServers, uint16_t port)
    : domain(std::move(lookUpDomain)),
      callback(resultCallback),
      context(resultContext),
      servers(std::move(serverList)),
      m_builtInServers(std::move(builtInServers)),
      m_port(port) {}

void CNSLookUpTask::Cancel() {
    cancelled = true;
}

bool CNSLookUpTask::Run() {
    // A non-empty text that names no server, such as " ; ", does not fall back to the built-in
    // list: the loop has nothing to ask and -1 is posted.
    std::vector<std::string> list = servers.empty() ? m_builtInServers : ServerList(servers);
    CDnsClient client(m_port);
    client.SetInterrupt(m_interrupt);
    bool answered = false;
    std::vector<std::string> addresses;
    std::vector<std::string> aliases;
    for (const std::string& server : list) {
        if (cancelled) {
            break;
        }
        uint32_t elapsed = 0;
        if (client.Resolve(server, domain, addresses, aliases, elapsed)) {
            answered = true;
            break;
        }
    }
    // Checked again after the loop, since the cancellation may have come during the last query,
    // even one that was answered.
    if (cancelled) {
        return false;
    }
    std::string joined;
    if (answered) {
        for (const std::string& address : addresses) {
            joined += (joined.empty() ? "" : ";") + address;
        }
    }
    // The status is 0 with the addresses joined as "a;b", or -1 with an empty text when no server
    // answered.
    PostMainThreadTask(
        CRefPtr<MainThreadTaskBase>(new DnsResultTask(callback, answered ? 0 : -1, context, domain, joined)));
    return answered;
}

CNetToolThread::~CNetToolThread() {
    DestroyThread(100);
    // The timed stop may return while Run is still busy. Waiting here keeps the mutex, queue and
    // interrupt alive until the thread has left them.
    m_run.WaitIdle();
}

void CNetToolThread::SetBuiltInServers(std::vector<std::string> servers, uint16_t port) {
    std::lock_guard lock(m_mutex);
    m_builtInServers = std::move(servers);
    m_port = port;
}

bool CNetToolThread::AddNSLookUpTask(void* context, const std::string& domain, const std::string& servers) {
    if (context == nullptr || domain.size() < 3) {
        return false;
    }
    std::vector<std::string> builtIn;
    uint16_t port = 53;
    {
        // Copied in a scope of its own, because AddTask locks the same non-recursive mutex.
        std::lock_guard lock(m_mutex);
        builtIn = m_builtInServers;
        port = m_port;
    }
    return AddTask(
        std::make_unique<CNSLookUpTask>(&OnSpareDNSResult, context, domain, servers, builtIn, port));
}

// A running thread still picks the task up; otherwise it waits until an AddTask call starts one.
void CNetToolThread::Enqueue(std::unique_ptr<CNetToolTask> task) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(task));
}

size_t CNetToolThread::QueuedCount() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

bool CNetToolThread::AddTask(std::unique_ptr<CNetToolTask> task) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
        // Run clears m_draining under this lock when it finds the queue empty. A task pushed
        // before that is seen by Run, and one pushed after it finds the flag false and goes on to
        // the restart.
        if (m_draining && !StopRequested()) {
            return true;  // the running thread looks at the queue again before it ends
        }
    }
    // No thread will take the task: the last one has decided to end, or was stopped.
    std::lock_guard restart(m_restartMutex);
    {
        std::lock_guard lock(m_mutex);
        if (m_draining && !StopRequested()) {
            return true;  // another caller restarted it meanwhile
        }
    }
    // Let the old thread finish its way out before a new one starts on this object.
    m_run.WaitIdle();
    // The base version is meant, without the cancel and signal of the override. m_mutex must not
    // be held during these waits, because the old Run needs it to finish.
    CSimpleThread::DestroyThread(INFINITE);
    {
        std::lock_guard lock(m_mutex);
        // Set before the start: a fast thread could drain the queue and clear the flag first, and
        // setting it afterwards would leave it true with no thread, stranding later tasks.
        m_draining = true;
    }
    m_run.Begin();
    if (!StartThread()) {
        // Balances Begin, since no Run will do it; otherwise the next WaitIdle would not return.
        // The task itself stays in the queue.
        m_run.End();
        std::lock_guard lock(m_mutex);
        m_draining = false;
        return false;
    }
    return true;
}

bool CNetToolThread::DestroyThread(uint32_t timeoutMs) {
    // The flag first, so that the thread takes no further task once the interrupt wakes it.
    m_stop = true;
    {
        std::lock_guard lock(m_mutex);
        // The lock keeps the task alive during Cancel, as Run clears m_current under it before
        // deleting the task. Cancelling before the signal lets the woken look-up see the flag
        // instead of asking the next server.
        if (m_current != nullptr) {
            m_current->Cancel();
        }
    }
    m_interrupt.Signal();
    return CSimpleThread::DestroyThread(timeoutMs);
}

bool CNetToolThread::StartThread() {
    // A signal left from an earlier stop would cut short the waits of the new run.
    m_interrupt.Reset();
    return CSimpleThread::StartThread();
}

void CNetToolThread::Run() {
    for (;;) {
        std::unique_ptr<CNetToolTask> task;
        {
            std::lock_guard lock(m_mutex);
            // A stop leaves the remaining tasks in the queue.
            if (m_queue.empty() || StopRequested()) {
                m_draining = false;
                break;
            }
            task = std::move(m_queue.front());
            m_queue.pop_front();
            m_current = task.get();
        }
        task->SetInterrupt(&m_interrupt);
        task->Run();
        {
            std::lock_guard lock(m_mutex);
            m_current = nullptr;
        }
    }
    OnQueueDrained();
    // Must stay the last statement: once the run counts as over, the destructor may go on and free
    // this object.
    m_run.End();
}

bool StartSpareAddressLookup() {
    // The singleton serves as the context, which travels through the queue as a raw pointer.
    CSpareAddress* record = CSpareAddress::Instance();
    return CNetToolThread::Instance()->AddNSLookUpTask(record, ToUtf8(record->NetTestHost()),
                                                       ToAnsi(record->TestHostDnsServers()));
}
