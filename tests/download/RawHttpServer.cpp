#include "tests/download/RawHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

RawHttpServer::RawHttpServer(Responder responder) : m_responder(std::move(responder)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    ::listen(m_listener, 16);
    m_thread = std::thread([this] { Serve(); });
}

RawHttpServer::~RawHttpServer() {
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

std::string RawHttpServer::LastRange() const {
    return "bytes=" + std::to_string(m_lastStart.load()) + "-" + std::to_string(m_lastEnd.load());
}

void RawHttpServer::Serve() {
    while (!m_stop) {
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0) {
            continue;
        }
        int client = ::accept(m_listener, nullptr, nullptr);
        if (client >= 0) {
            ++m_connections;
            Answer(client);
            ::close(client);
        }
    }
}

void RawHttpServer::Answer(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return;
        }
        request.append(buffer, static_cast<size_t>(n));
    }
    unsigned long long start = 0, end = 0;
    if (size_t at = request.find("Range: bytes="); at != std::string::npos) {
        std::sscanf(request.c_str() + at, "Range: bytes=%llu-%llu", &start, &end);
    }
    m_lastStart = start;
    m_lastEnd = end;
    std::string answer = m_responder(start, end);
    for (size_t sent = 0; sent < answer.size();) {
        ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
}

std::string RawAnswer(int status, const std::string& headers, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n" + headers + "\r\n" + body;
}
