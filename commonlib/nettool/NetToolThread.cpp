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
      builtInServers_(std::move(builtInServers)),
      port_(port) {}

void CNSLookUpTask::Cancel() {
    cancelled = true;
}

bool CNSLookUpTask::Run() {
    std::vector<std::string> list = servers.empty() ? builtInServers_ : ServerList(servers);
    CDnsClient client(port_);
    client.SetInterrupt(interrupt_);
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
    if (cancelled) {
        return false;
    }
    std::string joined;
    if (answered) {
        for (const std::string& address : addresses) {
            joined += (joined.empty() ? "" : ";") + address;
        }
    }
    PostMainThreadTask(
        CRefPtr<MainThreadTaskBase>(new DnsResultTask(callback, answered ? 0 : -1, context, domain, joined)));
    return answered;
}

CNetToolThread::~CNetToolThread() {
    DestroyThread(100);
    run_.WaitIdle();
}

void CNetToolThread::SetBuiltInServers(std::vector<std::string> servers, uint16_t port) {
    std::lock_guard lock(mutex_);
    builtInServers_ = std::move(servers);
    port_ = port;
}

bool CNetToolThread::AddNSLookUpTask(void* context, const std::string& domain, const std::string& servers) {
    if (context == nullptr || domain.size() < 3) {
        return false;
    }
    std::vector<std::string> builtIn;
    uint16_t port = 53;
    {
        std::lock_guard lock(mutex_);
        builtIn = builtInServers_;
        port = port_;
    }
    return AddTask(
        std::make_unique<CNSLookUpTask>(&OnSpareDNSResult, context, domain, servers, builtIn, port));
}

void CNetToolThread::Enqueue(std::unique_ptr<CNetToolTask> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
}

size_t CNetToolThread::QueuedCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

bool CNetToolThread::AddTask(std::unique_ptr<CNetToolTask> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        if (draining_ && !StopRequested()) {
            return true;  // the running thread looks at the queue again before it ends
        }
    }
    // No thread will take the task: the last one has decided to end, or was stopped.
    std::lock_guard restart(restartMutex_);
    {
        std::lock_guard lock(mutex_);
        if (draining_ && !StopRequested()) {
            return true;  // another caller restarted it meanwhile
        }
    }
    // Let the old thread finish its way out before a new one starts on this object.
    run_.WaitIdle();
    CSimpleThread::DestroyThread(INFINITE);
    {
        std::lock_guard lock(mutex_);
        draining_ = true;
    }
    run_.Begin();
    if (!StartThread()) {
        run_.End();
        std::lock_guard lock(mutex_);
        draining_ = false;
        return false;
    }
    return true;
}

bool CNetToolThread::DestroyThread(uint32_t timeoutMs) {
    // The flag first, so that the thread takes no further task once the interrupt wakes it.
    m_stop = true;
    {
        std::lock_guard lock(mutex_);
        if (current_ != nullptr) {
            current_->Cancel();
        }
    }
    interrupt_.Signal();
    return CSimpleThread::DestroyThread(timeoutMs);
}

bool CNetToolThread::StartThread() {
    interrupt_.Reset();
    return CSimpleThread::StartThread();
}

void CNetToolThread::Run() {
    for (;;) {
        std::unique_ptr<CNetToolTask> task;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || StopRequested()) {
                draining_ = false;
                break;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
            current_ = task.get();
        }
        task->SetInterrupt(&interrupt_);
        task->Run();
        {
            std::lock_guard lock(mutex_);
            current_ = nullptr;
        }
    }
    OnQueueDrained();
    run_.End();
}

bool StartSpareAddressLookup() {
    CSpareAddress* record = CSpareAddress::Instance();
    return CNetToolThread::Instance()->AddNSLookUpTask(record, ToUtf8(record->NetTestHost()),
                                                       ToAnsi(record->TestHostDnsServers()));
}
