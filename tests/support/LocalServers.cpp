#include "tests/support/LocalServers.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string MakeTempDir(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + ".XXXXXX")).string();
    char* made = ::mkdtemp(pattern.data());
    return made != nullptr ? std::string(made) : std::string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int Run(const std::string& command) {
    return std::system(command.c_str());
}

}  // namespace

int FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

bool WaitForPort(int port, int timeoutMs) {
    return WaitForPortOn("127.0.0.1", port, timeoutMs);
}

bool WaitForPortOn(const std::string& address, int port, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        ::close(fd);
        if (ok) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

const TestCertificates& TestCertificates::Get() {
    static TestCertificates certs;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string dir = MakeTempDir("vkcerts");
        certs.caFile = dir + "/ca.pem";
        certs.certFile = dir + "/server.pem";
        certs.keyFile = dir + "/server.key";
        WriteFile(dir + "/san.ext",
                  "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
        std::string q = " >/dev/null 2>&1";
        int rc = Run("cd '" + dir +
                     "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=vk test CA'"
                     " -keyout ca.key -out ca.pem" +
                     q +
                     " && openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout server.key"
                     " -out server.csr" +
                     q +
                     " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                     " -extfile san.ext -out server.pem" +
                     q);
        if (rc != 0) {
            ADD_FAILURE() << "openssl could not make the test certificates";
        }
        // Only the server's key is used later; the folder with it goes when the process ends.
        for (const char* spent : {"ca.key", "server.csr", "ca.srl", "san.ext"}) {
            ::unlink((dir + "/" + spent).c_str());
        }
        static std::string folder = dir;
        static const pid_t owner = ::getpid();
        std::atexit([] {
            if (::getpid() == owner) {  // not from a forked child
                std::error_code ec;
                fs::remove_all(folder, ec);
            }
        });
    });
    return certs;
}

NginxServer::NginxServer(Options options) : m_tls(options.tls), m_address(options.address) {
    m_dir = MakeTempDir("vknginx");
    m_docRoot = m_dir + "/www";
    fs::create_directories(m_docRoot);
    fs::create_directories(m_dir + "/tmp");
    // A port picked as free can be taken by a parallel test before nginx binds it:
    // then nginx exits, and another port is tried.
    for (int attempt = 0; attempt < 3 && m_pid <= 0; ++attempt) {
        m_port = options.port != 0 ? options.port : FreeLoopbackPort();
        std::ostringstream conf;
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << m_dir << "/nginx.pid;\n"
             << "error_log " << m_dir << "/error.log info;\n"
             << "events { worker_connections 256; }\n"
             << "http {\n"
             << "  access_log " << m_dir << "/access.log;\n"
             << "  client_body_temp_path " << m_dir << "/tmp/body;\n"
             << "  proxy_temp_path " << m_dir << "/tmp/proxy;\n"
             << "  fastcgi_temp_path " << m_dir << "/tmp/fastcgi;\n"
             << "  uwsgi_temp_path " << m_dir << "/tmp/uwsgi;\n"
             << "  scgi_temp_path " << m_dir << "/tmp/scgi;\n"
             << "  default_type application/octet-stream;\n"
             << "  sendfile on;\n"
             << "  server {\n"
             << "    listen " << m_address << ":" << m_port << (m_tls ? " ssl" : "") << ";\n"
             << "    server_name localhost;\n"
             << "    root " << m_docRoot << ";\n";
        if (m_tls) {
            const auto& certs = TestCertificates::Get();
            conf << "    ssl_certificate " << certs.certFile << ";\n"
                 << "    ssl_certificate_key " << certs.keyFile << ";\n";
        }
        conf << options.serverDirectives << "\n  }\n}\n";
        WriteFile(m_dir + "/nginx.conf", conf.str());

        pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/usr/sbin/nginx", "nginx", "-p", m_dir.c_str(), "-c", (m_dir + "/nginx.conf").c_str(),
                    "-e", (m_dir + "/error.log").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid > 0 && WaitForPortOn(m_address, m_port, 5000) && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            m_pid = pid;
        } else if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    if (m_pid <= 0) {
        ADD_FAILURE() << "nginx did not start; see " << m_dir << "/error.log";
        m_pid = -1;
    }
}

NginxServer::~NginxServer() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

std::string NginxServer::BaseUrl() const {
    return std::string(m_tls ? "https" : "http") + "://" + m_address + ":" + std::to_string(m_port);
}

void NginxServer::Put(const std::string& relativePath, const std::string& bytes) const {
    WriteFile(m_docRoot + "/" + relativePath, bytes);
}

std::string NginxServer::AccessLog() const {
    // nginx logs a request after its last byte has gone out, so a client can read the log
    // before its own request is in it. Its one worker handles requests in turn: once a
    // marker request has been logged, every request answered before it has been too.
    static std::atomic<int> markers{0};
    const std::string marker = "/.access-log-mark-" + std::to_string(++markers);
    if (CURL* curl = curl_easy_init()) {
        const std::string url = BaseUrl() + marker;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
        if (m_tls) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, TestCertificates::Get().caFile.c_str());
        }
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
    }
    std::string log;
    for (int waited = 0; waited < 5000; waited += 10) {
        std::ifstream in(m_dir + "/access.log");
        std::ostringstream out;
        out << in.rdbuf();
        log = out.str();
        if (log.find(marker + " ") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Callers see only their own requests.
    std::istringstream lines(log);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" /.access-log-mark-") == std::string::npos) {
            kept += line + "\n";
        }
    }
    return kept;
}
