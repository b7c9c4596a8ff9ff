// What both systems' local servers share: the test certificates, nginx's
// configuration (in the host's paths) and the reading of its access log.
#include "tests/support/LocalServers.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/System.h"
#include "tests/support/HostShell.h"

namespace fs = std::filesystem;

namespace {

fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string MakeTempDir(const char* stem) {
    static std::atomic<int> counter{0};
    const fs::path folder = fs::temp_directory_path() /
                            (std::string(stem) + "." + std::to_string(platform::GetCurrentProcessId()) + "." +
                             std::to_string(counter++) + "." +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::error_code ec;
    if (!fs::create_directories(folder, ec)) {
        return {};
    }
    const std::u8string text = folder.u8string();
    return std::string(text.begin(), text.end());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(PathOf(path).parent_path(), ec);
    std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(PathOf(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// nginx's configuration; every path in it is the host's.
std::string Configuration(const std::string& dir, const std::string& docRoot, const std::string& address,
                          int port, bool tls, const std::string& serverDirectives) {
    const std::string at = HostPathOf(dir);
    std::ostringstream conf;
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid \"" << at << "/nginx.pid\";\n"
         << "error_log \"" << at << "/error.log\" info;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n"
         << "  access_log \"" << at << "/access.log\";\n"
         << "  client_body_temp_path \"" << at << "/tmp/body\";\n"
         << "  proxy_temp_path \"" << at << "/tmp/proxy\";\n"
         << "  fastcgi_temp_path \"" << at << "/tmp/fastcgi\";\n"
         << "  uwsgi_temp_path \"" << at << "/tmp/uwsgi\";\n"
         << "  scgi_temp_path \"" << at << "/tmp/scgi\";\n"
         << "  default_type application/octet-stream;\n"
         << "  sendfile on;\n"
         << "  server {\n"
         << "    listen " << address << ":" << port << (tls ? " ssl" : "") << ";\n"
         << "    server_name localhost;\n"
         << "    root \"" << HostPathOf(docRoot) << "\";\n";
    if (tls) {
        const auto& certs = TestCertificates::Get();
        conf << "    ssl_certificate \"" << HostPathOf(certs.certFile) << "\";\n"
             << "    ssl_certificate_key \"" << HostPathOf(certs.keyFile) << "\";\n";
    }
    conf << serverDirectives << "\n  }\n}\n";
    return conf.str();
}

}  // namespace

const TestCertificates& TestCertificates::Get() {
    static TestCertificates certs;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string dir = MakeTempDir("vkcerts");
        certs.caFile = dir + "/ca.pem";
        certs.certFile = dir + "/server.pem";
        certs.keyFile = dir + "/server.key";
        // 127.0.0.1 also as a name: libcurl's Schannel back end matches the host against
        // the certificate's DNS names only.
        WriteFile(dir + "/san.ext",
                  "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1\n"
                  "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
        const HostShellRun made = RunHostShell(
            "cd " + ShellQuoted(HostPathOf(dir)) +
                " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=vk test CA'"
                " -keyout ca.key -out ca.pem"
                " && openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout server.key"
                " -out server.csr"
                " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                " -extfile san.ext -out server.pem",
            60000);
        if (made.exitCode != 0) {
            ADD_FAILURE() << "openssl could not make the test certificates: " << made.output;
        }
        // Only the server's key is used later; the folder with it goes when the process ends.
        std::error_code ec;
        for (const char* spent : {"ca.key", "server.csr", "ca.srl", "san.ext"}) {
            fs::remove(PathOf(dir + "/" + spent), ec);
        }
        static std::string folder = dir;
        static const auto owner = platform::GetCurrentProcessId();
        std::atexit([] {
            if (platform::GetCurrentProcessId() == owner) {  // not from a forked child
                std::error_code ignored;
                fs::remove_all(PathOf(folder), ignored);
            }
        });
    });
    return certs;
}

NginxServer::NginxServer(Options options) : m_tls(options.tls), m_address(options.address) {
    m_dir = MakeTempDir("vknginx");
    m_docRoot = m_dir + "/www";
    std::error_code ec;
    fs::create_directories(PathOf(m_docRoot), ec);
    fs::create_directories(PathOf(m_dir + "/tmp"), ec);
    // A port picked as free can be taken by a parallel test before nginx binds it:
    // then nginx exits, and another port is tried.
    for (int attempt = 0; attempt < 3 && m_process == nullptr; ++attempt) {
        m_port = options.port != 0 ? options.port : FreeLoopbackPort();
        WriteFile(m_dir + "/nginx.conf",
                  Configuration(m_dir, m_docRoot, m_address, m_port, m_tls, options.serverDirectives));
        m_process = Launch(m_dir, m_address, m_port);
    }
    if (m_process == nullptr) {
        ADD_FAILURE() << "nginx did not start; see " << m_dir << "/error.log";
    }
}

NginxServer::~NginxServer() {
    m_process.reset();
    std::error_code ec;
    fs::remove_all(PathOf(m_dir), ec);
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
        log = ReadFile(m_dir + "/access.log");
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
