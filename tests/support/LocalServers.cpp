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

NginxServer::NginxServer(Options options) : tls_(options.tls), address_(options.address) {
    dir_ = MakeTempDir("vknginx");
    docRoot_ = dir_ + "/www";
    fs::create_directories(docRoot_);
    fs::create_directories(dir_ + "/tmp");
    // A port picked as free can be taken by a parallel test before nginx binds it:
    // then nginx exits, and another port is tried.
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) {
        port_ = options.port != 0 ? options.port : FreeLoopbackPort();
        std::ostringstream conf;
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir_ << "/nginx.pid;\n"
             << "error_log " << dir_ << "/error.log info;\n"
             << "events { worker_connections 256; }\n"
             << "http {\n"
             << "  access_log " << dir_ << "/access.log;\n"
             << "  client_body_temp_path " << dir_ << "/tmp/body;\n"
             << "  proxy_temp_path " << dir_ << "/tmp/proxy;\n"
             << "  fastcgi_temp_path " << dir_ << "/tmp/fastcgi;\n"
             << "  uwsgi_temp_path " << dir_ << "/tmp/uwsgi;\n"
             << "  scgi_temp_path " << dir_ << "/tmp/scgi;\n"
             << "  default_type application/octet-stream;\n"
             << "  sendfile on;\n"
             << "  server {\n"
             << "    listen " << address_ << ":" << port_ << (tls_ ? " ssl" : "") << ";\n"
             << "    server_name localhost;\n"
             << "    root " << docRoot_ << ";\n";
        if (tls_) {
            const auto& certs = TestCertificates::Get();
            conf << "    ssl_certificate " << certs.certFile << ";\n"
                 << "    ssl_certificate_key " << certs.keyFile << ";\n";
        }
        conf << options.serverDirectives << "\n  }\n}\n";
        WriteFile(dir_ + "/nginx.conf", conf.str());

        pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/usr/sbin/nginx", "nginx", "-p", dir_.c_str(), "-c", (dir_ + "/nginx.conf").c_str(),
                    "-e", (dir_ + "/error.log").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid > 0 && WaitForPortOn(address_, port_, 5000) && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            pid_ = pid;
        } else if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    if (pid_ <= 0) {
        ADD_FAILURE() << "nginx did not start; see " << dir_ << "/error.log";
        pid_ = -1;
    }
}

NginxServer::~NginxServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string NginxServer::BaseUrl() const {
    return std::string(tls_ ? "https" : "http") + "://" + address_ + ":" + std::to_string(port_);
}

void NginxServer::Put(const std::string& relativePath, const std::string& bytes) const {
    WriteFile(docRoot_ + "/" + relativePath, bytes);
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
        if (tls_) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, TestCertificates::Get().caFile.c_str());
        }
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
    }
    std::string log;
    for (int waited = 0; waited < 5000; waited += 10) {
        std::ifstream in(dir_ + "/access.log");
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
