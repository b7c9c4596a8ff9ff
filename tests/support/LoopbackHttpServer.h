#pragma once
// A cpp-httplib server on 127.0.0.1 behind an interface of its own: on Windows
// the library's header brings in the system's, whose macros (PostMessage,
// WM_TIMER, ...) clash with the platform layer's names, so only this file's
// source sees it. Handlers run on the server's threads and may block.

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

class LoopbackHttpServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::string contentType = "text/plain";
    };
    // Called with the request's path; a body is served with ranges answered.
    using Handler = std::function<Answer(const std::string& path)>;

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Routes, before Start.
    void Get(const std::string& path, Handler handler);
    void Post(const std::string& path, Handler handler);
    // Binds a free port and serves until Stop (or the destructor); false if it cannot bind.
    bool Start();
    void Stop();
    int Port() const { return m_port; }
    // "http://127.0.0.1:port".
    std::string BaseUrl() const;

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};
