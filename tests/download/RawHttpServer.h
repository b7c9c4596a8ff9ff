#pragma once
// A loopback HTTP server that answers each request with bytes the test writes
// itself, for answers no real server gives: a full body to a range, a wrong
// Content-Length, more bytes than the range asked, a connection closed at once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class RawHttpServer {
public:
    // Gets the requested range (start, end; both 0 when there was none) and returns
    // the whole answer, status line included; an empty answer closes at once.
    using Responder = std::function<std::string(uint64_t start, uint64_t end)>;

    explicit RawHttpServer(Responder responder);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int Port() const { return m_port; }
    int Connections() const { return m_connections.load(); }
    // "bytes=s-e" as the last request sent it.
    std::string LastRange() const;

private:
    void Serve();
    void Answer(int client);

    Responder m_responder;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::atomic<uint64_t> m_lastStart{0};
    mutable std::atomic<uint64_t> m_lastEnd{0};
    std::thread m_thread;
};

// "HTTP/1.1 <status>\r\n<headers>\r\n\r\n<body>", closing the connection after it.
std::string RawAnswer(int status, const std::string& headers, const std::string& body);
