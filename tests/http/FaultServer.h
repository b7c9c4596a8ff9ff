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

    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int Port() const { return port_; }
    // Lets every stalled request go on (and every later one pass without stalling).
    void Release();
    int MaxConcurrent() const { return maxConcurrent_.load(); }
    int Served() const { return served_.load(); }
    // How long /late waits before its headers and again before its body.
    void SetLateDelayMs(int ms) { lateDelayMs_ = ms; }
    // Body bytes /stream has handed to its connections so far.
    long long StreamedBytes() const { return streamedBytes_.load(); }

private:
    void Enter();
    void Leave();
    // Waits until released or the limit passes.
    void WaitForRelease(int limitMs);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::atomic<int> concurrent_{0};
    std::atomic<int> maxConcurrent_{0};
    std::atomic<int> served_{0};
    std::atomic<int> lateDelayMs_{1000};
    std::atomic<int> failOnceServed_{0};
    std::atomic<long long> streamedBytes_{0};
};
