#pragma once
// An HTTP server on loopback that misbehaves on purpose, for what a real server
// will not do: stall before answering, stall after the headers, echo a body,
// fail a request once, stream without end, and count how many requests it serves at once.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

class FaultServer {
public:
    FaultServer();
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int Port() const { return m_port; }
    // Lets every stalled request go on (and every later one pass without stalling).
    void Release();
    int MaxConcurrent() const { return m_maxConcurrent.load(); }
    int Served() const { return m_served.load(); }
    // How long /late waits before its headers and again before its body.
    void SetLateDelayMs(int ms) { m_lateDelayMs = ms; }
    // Body bytes /stream has handed to its connections so far.
    long long StreamedBytes() const { return m_streamedBytes.load(); }

private:
    void Enter();
    void Leave();
    // Waits until released or the limit passes.
    void WaitForRelease(int limitMs);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable released_cv_;
    bool m_released = false;
    std::atomic<int> m_concurrent{0};
    std::atomic<int> m_maxConcurrent{0};
    std::atomic<int> m_served{0};
    std::atomic<int> m_lateDelayMs{1000};
    std::atomic<int> m_failOnceServed{0};
    std::atomic<long long> m_streamedBytes{0};
};
