/*
 * Serves routes over HTTP by wrapping each handler in a function that turns its answer into a
 * library response. Routes are registered first, then Start binds a port and hands the server to a
 * thread. Stop ends the serving and joins that thread, and the destructor goes through it too.
 */
#include "tests/support/LoopbackHttpServer.h"

#include <httplib.h>

#include "tests/support/ServeOnThread.h"

namespace {

httplib::Server::Handler Adapt(LoopbackHttpServer::Handler handler) {
    return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        LoopbackHttpServer::Answer answer = handler(req.path);
        if (answer.status != 200) {
            res.status = answer.status;  // left unset, a ranged request is answered 206 with its range
        }
        if (!answer.body.empty()) {
            res.set_content(answer.body, answer.contentType.c_str());
        }
    };
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() : m_server(std::make_unique<httplib::Server>()) {}

LoopbackHttpServer::~LoopbackHttpServer() {
    Stop();
}

void LoopbackHttpServer::Get(const std::string& path, Handler handler) {
    m_server->Get(path, Adapt(std::move(handler)));
}

void LoopbackHttpServer::Post(const std::string& path, Handler handler) {
    m_server->Post(path, Adapt(std::move(handler)));
}

bool LoopbackHttpServer::Start() {
    // Binding happens here and not on the thread, so the port is known, or the failure reported,
    // before Start returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        return false;
    }
    m_thread = ServeOnThread(*m_server);
    return true;
}

void LoopbackHttpServer::Stop() {
    // Not joinable before Start and after an earlier Stop, so calling Stop again does nothing.
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

std::string LoopbackHttpServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}
