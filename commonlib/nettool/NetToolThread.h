#pragma once
// The diagnostics thread: runs queued network-tool tasks one after another. The
// one kind of task is a name look-up whose result goes to the user-interface thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commonlib/http/DNSThread.h"
#include "commonlib/http/RunTracker.h"
#include "commonlib/thread/SimpleThread.h"
#include "commonlib/util/Singleton.h"
#include "platform/Udp.h"

class CNetToolTask {
public:
    virtual ~CNetToolTask() = default;
    virtual bool Run() = 0;
    // Asks a running task to give up; it then posts nothing.
    virtual void Cancel() {}
    // A wait the task's socket waits also watch; signalled when the thread is stopped.
    virtual void SetInterrupt(const platform::WaitInterrupt* /*interrupt*/) {}
};

// An address query for `domain` to each server in turn until one answers.
class CNSLookUpTask : public CNetToolTask {
public:
    // servers: ";"-separated; when empty, builtInServers are asked instead.
    CNSLookUpTask(DnsResultCallback callback, void* context, std::string domain, std::string servers,
                  std::vector<std::string> builtInServers, uint16_t port);

    // True when a server answered; the result is posted unless the task was cancelled.
    bool Run() override;
    void Cancel() override;
    void SetInterrupt(const platform::WaitInterrupt* interrupt) override { m_interrupt = interrupt; }

    std::string domain;
    std::atomic<bool> cancelled{false};
    DnsResultCallback callback = nullptr;
    void* context = nullptr;
    std::string servers;

private:
    std::vector<std::string> m_builtInServers;
    uint16_t m_port;
    const platform::WaitInterrupt* m_interrupt = nullptr;
};

class CNetToolThread : public CSimpleThread, public CSingleton<CNetToolThread> {
public:
    using CSingleton<CNetToolThread>::Instance;

    // The look-up servers used when a task names none, and the DNS port. Set at start-up.
    void SetBuiltInServers(std::vector<std::string> servers, uint16_t port);

    // Queues a look-up whose result goes to OnSpareDNSResult and makes sure the
    // thread runs it. False for a null context or a domain shorter than 3 bytes.
    bool AddNSLookUpTask(void* context, const std::string& domain, const std::string& servers);
    // Queues any task and makes sure a thread will run it, even one that is just
    // finishing. False when no thread could be started.
    bool AddTask(std::unique_ptr<CNetToolTask> task);
    // Appends under the lock; the thread is not started.
    void Enqueue(std::unique_ptr<CNetToolTask> task);
    size_t QueuedCount() const;

    // Cancels the running task, cuts its socket wait short and stops the thread.
    bool DestroyThread(uint32_t timeoutMs) override;
    bool StartThread() override;
    // Takes the first task under the lock, runs it outside the lock, deletes it;
    // ends when the queue is empty, deciding so under the same lock.
    void Run() override;

protected:
    friend class CSingleton<CNetToolThread>;
    CNetToolThread() = default;
    ~CNetToolThread() override;
    // Test seam: called on the thread after it has decided to end, before it does.
    virtual void OnQueueDrained() {}

private:
    mutable std::mutex m_mutex;  // guards the fields below
    std::deque<std::unique_ptr<CNetToolTask>> m_queue;
    CNetToolTask* m_current = nullptr;
    bool m_draining = false;  // a thread has the queue and will look at it again
    std::vector<std::string> m_builtInServers;
    uint16_t m_port = 53;

    std::mutex m_restartMutex;
    platform::WaitInterrupt m_interrupt;
    CRunTracker m_run;
};

// Queues the start-up look-up of the network-test host at its own DNS servers;
// the answer selects the download spares (OnSpareDNSResult).
bool StartSpareAddressLookup();
