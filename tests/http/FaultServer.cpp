#include "tests/http/FaultServer.h"

#include <httplib.h>

#include <chrono>

#include "tests/support/ServeOnThread.h"

FaultServer::FaultServer() : m_server(std::make_unique<httplib::Server>()) {
    m_server->new_task_queue = [] { return new httplib::ThreadPool(16); };
    // One request per connection: a kept-alive client connection would hold up stop().
    m_server->set_keep_alive_max_count(1);
    // /stall: answers only when released (or after 30 s).
    m_server->Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
        Enter();
        WaitForRelease(30000);
        res.set_content("released", "text/plain");
        Leave();
    });
    // /late: headers after a delay, then the body after the same delay again.
    m_server->Get("/late", [this](const httplib::Request&, httplib::Response& res) {
        Enter();
        std::this_thread::sleep_for(std::chrono::milliseconds(m_lateDelayMs.load()));
        int delay = m_lateDelayMs.load();
        res.set_chunked_content_provider("text/plain", [delay](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                sink.write("late body", 9);
            }
            sink.done();
            return true;
        });
        Leave();
    });
    // /hang-after-headers: headers at once, then no body until released.
    m_server->Get("/hang-after-headers", [this](const httplib::Request&, httplib::Response& res) {
        Enter();
        res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
            WaitForRelease(30000);
            sink.write("x", 1);
            sink.done();
            return true;
        });
        Leave();
    });
    m_server->Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
        Enter();
        res.set_content(req.body, "application/octet-stream");
        Leave();
    });
    // /fail-once-echo: every other request breaks off after the headers (a transfer
    // error, so the client retries); the rest answer with the request's
    // Content-Type on the first line and its body (or form parts) after it.
    m_server->Post("/fail-once-echo", [this](const httplib::Request& req, httplib::Response& res) {
        Enter();
        if (m_failOnceServed++ % 2 == 0) {
            res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink&) { return false; });
        } else {
            // A multipart body arrives parsed into its parts.
            std::string echo = req.get_header_value("Content-Type") + "\n" + req.body;
            for (const auto& [name, part] : req.files) {
                echo += "\n" + name + "=" + part.content;
            }
            res.set_content(echo, "text/plain");
        }
        Leave();
    });
    // /stream: a body that keeps coming until released or the client goes.
    m_server->Get("/stream", [this](const httplib::Request&, httplib::Response& res) {
        Enter();
        res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
            static const std::string chunk(16 * 1024, 's');
            bool released = false;
            {
                std::lock_guard lock(m_mutex);
                released = m_released;
            }
            if (released || !sink.write(chunk.data(), chunk.size())) {
                sink.done();
                return true;
            }
            m_streamedBytes += static_cast<long long>(chunk.size());
            return true;
        });
        Leave();
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = ServeOnThread(*m_server);
}

FaultServer::~FaultServer() {
    Release();
    m_server->stop();
    m_thread.join();
}

void FaultServer::Release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    released_cv_.notify_all();
}

void FaultServer::WaitForRelease(int limitMs) {
    std::unique_lock lock(m_mutex);
    released_cv_.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return m_released; });
}

void FaultServer::Enter() {
    int now = ++m_concurrent;
    int seen = m_maxConcurrent.load();
    while (now > seen && !m_maxConcurrent.compare_exchange_weak(seen, now)) {
    }
}

void FaultServer::Leave() {
    --m_concurrent;
    ++m_served;
}
