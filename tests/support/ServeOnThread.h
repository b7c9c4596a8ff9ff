#pragma once
// Starts a cpp-httplib server's accept loop on a thread of its own. The server
// drops a stop() that comes before that loop runs, and its bound socket accepts
// connections before then, so a wait for the port proves nothing: this returns
// only once the loop runs (or has already ended), and a stop is never lost.

#include <atomic>
#include <memory>
#include <thread>

template <class Server>
std::thread ServeOnThread(Server& server) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([&server, ended] {
        server.listen_after_bind();
        *ended = true;
    });
    while (!server.is_running() && !*ended) {
        std::this_thread::yield();
    }
    return thread;
}
