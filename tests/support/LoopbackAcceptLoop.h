#pragma once
// A loopback TCP server's accept loop on a thread of its own: each connection goes
// to the handler in turn and is closed after it, until the loop is destroyed.

#include <atomic>
#include <functional>
#include <thread>

#include "tests/support/LoopbackSocket.h"

class LoopbackAcceptLoop {
public:
    using Handler = std::function<void(tcp::Socket client)>;

    explicit LoopbackAcceptLoop(Handler handler);
    ~LoopbackAcceptLoop();
    LoopbackAcceptLoop(const LoopbackAcceptLoop&) = delete;
    LoopbackAcceptLoop& operator=(const LoopbackAcceptLoop&) = delete;

    int Port() const { return m_port; }
    // True once destruction began: a handler that waits on its peer gives up then.
    bool Stopping() const { return m_stop.load(); }

private:
    void Serve();

    Handler m_handler;
    tcp::Socket m_listener = tcp::kNone;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
