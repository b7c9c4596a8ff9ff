#pragma once
// Real servers on loopback for integration tests: nginx (ranges, redirects, TLS)
// started with a configuration of its own, and a test certificate authority.

#include <map>
#include <memory>
#include <string>

// A free TCP port on 127.0.0.1 (bound and released; good enough for a test).
int FreeLoopbackPort();
// True once something accepts TCP connections on 127.0.0.1:port, within the time limit.
bool WaitForPort(int port, int timeoutMs);
// The same on another loopback address (dotted IPv4).
bool WaitForPortOn(const std::string& address, int port, int timeoutMs);

// A test certificate authority and a server certificate for 127.0.0.1 and localhost,
// made with the host's openssl command once per test process.
struct TestCertificates {
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    static const TestCertificates& Get();
};

class NginxServer {
public:
    struct Options {
        bool tls = false;
        // Extra directives inside the server block, e.g. "location = /old { return 301 /new; }".
        std::string serverDirectives;
        // The loopback address to listen on, and a port (0: a free one); several servers
        // may share a port on different addresses.
        std::string address = "127.0.0.1";
        int port = 0;
    };
    explicit NginxServer(Options options);
    NginxServer() : NginxServer(Options{}) {}
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool Running() const { return m_process != nullptr; }
    int Port() const { return m_port; }
    // "http://address:port" or "https://address:port".
    std::string BaseUrl() const;
    // Writes a file under the document root.
    void Put(const std::string& relativePath, const std::string& bytes) const;
    const std::string& DocRoot() const { return m_docRoot; }
    // The access log, for tests that check what the server saw.
    std::string AccessLog() const;

private:
    std::string m_dir;
    std::string m_docRoot;
    int m_port = 0;
    // The running nginx, as the system's back end keeps it; null when it did not start.
    struct Process;
    struct StopProcess {
        void operator()(Process* process) const;
    };
    std::unique_ptr<Process, StopProcess> m_process;
    bool m_tls = false;
    std::string m_address;

    // The system's part: starts nginx on the configuration in dir (null when it did not
    // come up on address:port); StopProcess stops it.
    static std::unique_ptr<Process, StopProcess> Launch(const std::string& dir, const std::string& address,
                                                        int port);
};
