#pragma once
// The install-flow tests' server of the description and the package on
// loopback (cpp-httplib, ranges included). Its header is kept out of the files
// that use the platform layer: on Windows it brings the system's, whose macros
// clash with the platform's names.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

// Serves "/desc.txt" and "/xqinstaller.exe"; "/slow" answers only when the
// server stops. Counts the requests of each path.
class PackageServer {
public:
    PackageServer();
    ~PackageServer();
    PackageServer(const PackageServer&) = delete;
    PackageServer& operator=(const PackageServer&) = delete;
    std::u16string Url(const std::string& path) const;
    void SetDescription(std::string text);
    // A header sent with every description answer (an empty value: none).
    void SetDescriptionHeader(const std::string& name, std::string value);
    // Signs every description answer with this raw Ed25519 private key (empty: none).
    void SignDescriptionWith(std::string privateKey);
    void SetPackage(std::string bytes);
    int Requests(const std::string& path) const;
    // Runs on the server's thread as each package request arrives (empty: nothing).
    void OnPackageRequest(std::function<void()> hook);

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;  // guards the fields below
    std::condition_variable m_stopped;
    bool m_stopping = false;
    std::string m_description;
    std::map<std::string, std::string> m_descriptionHeaders;
    std::string m_package;
    std::map<std::string, int> m_requests;
    std::function<void()> m_packageHook;
    std::string m_signingKey;
};
