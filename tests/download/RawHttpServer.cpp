/*
 * Hands each accepted connection to Answer, which reads one request head, records the range it
 * asked for and sends back the responder's bytes unchanged. The range is stored before the
 * responder runs, in atomics that LastRange and the test can read while the server is working.
 */
#include "tests/download/RawHttpServer.h"

#include <cstdio>

RawHttpServer::RawHttpServer(Responder responder)
    : m_responder(std::move(responder)), m_loop([this](tcp::Socket client) { Answer(client); }) {}

std::string RawHttpServer::LastRange() const {
    return "bytes=" + std::to_string(m_lastStart.load()) + "-" + std::to_string(m_lastEnd.load());
}

void RawHttpServer::Answer(tcp::Socket client) {
    ++m_connections;
    std::string request;
    if (!tcp::ReceiveHead(client, &request)) {
        return;
    }
    unsigned long long start = 0, end = 0;
    // Without a Range header both values stay 0, and LastRange then gives "bytes=0-0". An open
    // range such as "bytes=500-" sets only the start.
    if (size_t at = request.find("Range: bytes="); at != std::string::npos) {
        std::sscanf(request.c_str() + at, "Range: bytes=%llu-%llu", &start, &end);
    }
    m_lastStart = start;
    m_lastEnd = end;
    const std::string answer = m_responder(start, end);
    if (tcp::SendAll(client, answer.data(), answer.size(), [this] { return m_loop.Stopping(); })) {
        tcp::ShutdownSend(client);
    }
}

std::string RawAnswer(int status, const std::string& headers, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n" + headers + "\r\n" + body;
}
