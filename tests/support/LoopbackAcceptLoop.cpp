/*
 * Accepts connections on one background thread and runs the handler there, so a slow handler holds
 * up the next connection. The listener is opened before the thread starts, which fixes the port by
 * the time the constructor returns. The destructor sets the stop flag, joins the thread and only
 * then closes the listener the thread was using.
 */
#include "tests/support/LoopbackAcceptLoop.h"

LoopbackAcceptLoop::LoopbackAcceptLoop(Handler handler) : m_handler(std::move(handler)) {
    // If this gives kNone, Serve returns at once and the port stays 0.
    m_listener = tcp::Listen(&m_port);
    m_thread = std::thread([this] { Serve(); });
}

LoopbackAcceptLoop::~LoopbackAcceptLoop() {
    m_stop = true;
    m_thread.join();
    if (m_listener != tcp::kNone) {
        tcp::Close(m_listener);
    }
}

void LoopbackAcceptLoop::Serve() {
    std::vector<bool> readable;
    // Looks at the stop flag every 20 ms.
    while (!m_stop && m_listener != tcp::kNone) {
        if (!tcp::WaitReadable({m_listener}, &readable, 20) || !readable[0]) {
            continue;
        }
        if (tcp::Socket client = tcp::Accept(m_listener); client != tcp::kNone) {
            m_handler(client);
            tcp::Close(client);
        }
    }
}
