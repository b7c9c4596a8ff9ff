#include "tests/http/FaultServer.h"

#include <httplib.h>

#include <chrono>

#include "tests/support/ServeOnThread.h"

FaultServer::FaultServer() : server_(std::make_unique<httplib::Server>()) {
    server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
    // One request per connection: a kept-alive client connection would hold up stop().
    server_->set_keep_alive_max_count(1);
    // /stall: answers only when released (or after 30 s).
    server_->Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
        Enter();
        WaitForRelease(30000);
        res.set_content("released", "text/plain");
        Leave();
    });
    // /late: headers after a delay, then the body after the same delay again.
    server_->Get("/late", [this](const httplib::Request&, httplib::Response& res) {
        Enter();
        std::this_thread::sleep_for(std::chrono::milliseconds(lateDelayMs_.load()));
        int delay = lateDelayMs_.load();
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
    server_->Get("/hang-after-headers", [this](const httplib::Request&, httplib::Response& res) {
        Enter();
        res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
            WaitForRelease(30000);
            sink.write("x", 1);
            sink.done();
            return true;
        });
        Leave();
    });
    server_->Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
        Enter();
        res.set_content(req.body, "application/octet-stream");
        Leave();
    });
    // /fail-once-echo: every other request breaks off after the headers (a transfer
    // error, so the client retries); the rest answer with the request's
    // Content-Type on the first line and its body (or form parts) after it.
    server_->Post("/fail-once-echo", [this](const httplib::Request& req, httplib::Response& res) {
        Enter();
        if (failOnceServed_++ % 2 == 0) {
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
    server_->Get("/stream", [this](const httplib::Request&, httplib::Response& res) {
        Enter();
        res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
            static const std::string chunk(16 * 1024, 's');
            bool released = false;
            {
                std::lock_guard lock(mutex_);
                released = released_;
            }
            if (released || !sink.write(chunk.data(), chunk.size())) {
                sink.done();
                return true;
            }
            streamedBytes_ += static_cast<long long>(chunk.size());
            return true;
        });
        Leave();
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = ServeOnThread(*server_);
}

FaultServer::~FaultServer() {
    Release();
    server_->stop();
    thread_.join();
}

void FaultServer::Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
}

void FaultServer::WaitForRelease(int limitMs) {
    std::unique_lock lock(mutex_);
    released_cv_.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return released_; });
}

void FaultServer::Enter() {
    int now = ++concurrent_;
    int seen = maxConcurrent_.load();
    while (now > seen && !maxConcurrent_.compare_exchange_weak(seen, now)) {
    }
}

void FaultServer::Leave() {
    --concurrent_;
    ++served_;
}
