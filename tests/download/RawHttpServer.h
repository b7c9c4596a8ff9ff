#pragma once
// A loopback HTTP server that answers each request with bytes the test writes
// itself, for answers no real server gives: a full body to a range, a wrong
// Content-Length, more bytes than the range asked, a connection closed at once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/LoopbackAcceptLoop.h"

class RawHttpServer {
public:
    // Gets the requested range (start, end; both 0 when there was none) and returns
    // the whole answer, status line included; an empty answer closes at once.
    using Responder = std::function<std::string(uint64_t start, uint64_t end)>;

    explicit RawHttpServer(Responder responder);
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(Port()) + path;
    }
    int Port() const { return m_loop.Port(); }
    int Connections() const { return m_connections.load(); }
    // "bytes=s-e" as the last request sent it.
    std::string LastRange() const;

private:
    void Answer(tcp::Socket client);

    Responder m_responder;
    std::atomic<int> m_connections{0};
    mutable std::atomic<uint64_t> m_lastStart{0};
    mutable std::atomic<uint64_t> m_lastEnd{0};
    // Last: it stops before what its handler uses goes.
    LoopbackAcceptLoop m_loop;
};

// "HTTP/1.1 <status>\r\n<headers>\r\n\r\n<body>", closing the connection after it.
std::string RawAnswer(int status, const std::string& headers, const std::string& body);
