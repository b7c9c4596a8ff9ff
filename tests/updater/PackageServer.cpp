#include "tests/updater/PackageServer.h"

#include <httplib.h>

#include "Updater/DescriptionSignature.h"
#include "commonlib/util/Ed25519.h"
#include "commonlib/util/Encoding.h"
#include "tests/support/ServeOnThread.h"

PackageServer::PackageServer() : m_server(std::make_unique<httplib::Server>()) {
    auto serve = [this](const std::string& path, const char* type, std::string PackageServer::*field) {
        m_server->Get(path, [this, path, type, field](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            ++m_requests[path];
            if (field == &PackageServer::m_package && m_packageHook) {
                m_packageHook();
            }
            if (field == &PackageServer::m_description) {
                for (const auto& [name, value] : m_descriptionHeaders) {
                    res.set_header(name, value);
                }
            }
            if (field == &PackageServer::m_description && !m_signingKey.empty()) {
                res.set_header(kDescriptionSignatureHeader,
                               Base64Encode(SignEd25519(m_signingKey, m_description).value_or("")));
            }
            res.set_content(this->*field, type);  // answers a Range with 206 by itself
        });
    };
    serve("/desc.txt", "text/plain", &PackageServer::m_description);
    serve("/xqinstaller.exe", "application/octet-stream", &PackageServer::m_package);
    m_server->Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(m_mutex);
        ++m_requests["/slow"];
        m_stopped.wait(lock, [this] { return m_stopping; });
        res.status = 503;
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = ServeOnThread(*m_server);
}

PackageServer::~PackageServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stopped.notify_all();
    m_server->stop();
    m_thread.join();
}

std::u16string PackageServer::Url(const std::string& path) const {
    const std::string url = "http://127.0.0.1:" + std::to_string(m_port) + path;
    return std::u16string(url.begin(), url.end());
}

void PackageServer::SetDescription(std::string text) {
    std::lock_guard lock(m_mutex);
    m_description = std::move(text);
}

void PackageServer::SetDescriptionHeader(const std::string& name, std::string value) {
    std::lock_guard lock(m_mutex);
    if (value.empty()) {
        m_descriptionHeaders.erase(name);
    } else {
        m_descriptionHeaders[name] = std::move(value);
    }
}

void PackageServer::SignDescriptionWith(std::string privateKey) {
    std::lock_guard lock(m_mutex);
    m_signingKey = std::move(privateKey);
}

void PackageServer::SetPackage(std::string bytes) {
    std::lock_guard lock(m_mutex);
    m_package = std::move(bytes);
}

void PackageServer::OnPackageRequest(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_packageHook = std::move(hook);
}

int PackageServer::Requests(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto it = m_requests.find(path);
    return it == m_requests.end() ? 0 : it->second;
}
