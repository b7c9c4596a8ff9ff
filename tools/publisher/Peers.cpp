/*
 * Starts nginx and dnsmasq as child processes and reports success once they answer on the given
 * address. Each start function writes its configuration or arguments, hands them to CChildProcess,
 * which forks and executes the program, then polls with a TCP connect or a DNS query. On failure
 * it fills the error text and leaves the child to the caller's CChildProcess, whose Stop or
 * destructor ends it. The socket helpers pick free ports or keep one occupied until its real user
 * is about to start.
 */
#include "tools/publisher/Peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "commonlib/http/DnsClient.h"
#include "tools/dnsmasq/DnsmasqCommand.h"
#include "tools/publisher/Publisher.h"

namespace {

sockaddr_in LoopbackAddress(const std::string& address, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    return addr;
}

// A socket of `type` bound to address:port; -1 when the port is taken.
int BoundSocket(int type, const std::string& address, int port) {
    // Close-on-exec keeps the socket out of the started programs, which would otherwise occupy the
    // port after it is closed here.
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = LoopbackAddress(address, port);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

// Reads back the number the kernel chose for a bind to port 0; 0 means failure.
int LocalPort(int fd) {
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0 ? ntohs(addr.sin_port) : 0;
}

// Quoted for an nginx configuration: a path with spaces or quotes stays one word.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\' || c == '$') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

// ---- CChildProcess

CChildProcess::~CChildProcess() {
    Stop();
}

bool CChildProcess::Start(const std::vector<std::string>& argv, const std::string& logPath) {
    // Built before the fork, since allocating in the child can deadlock if another thread held the
    // heap lock. The pointers borrow argv's strings.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        // The signal mask survives fork and execv. Left blocked, the SIGTERM from Stop would stay
        // pending and its waitpid would not return.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);  // the publisher blocks the stop signals
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl took effect triggers no signal, so the child compares
        // the parent's pid with the one taken before the fork.
        if (::getppid() != parent) {
            ::_exit(1);  // the publisher is gone already
        }
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // True means only that the fork worked. A failed execv ends the child with 127, which shows up
    // later through Running.
    return m_pid > 0;
}

bool CChildProcess::Running() {
    // waitpid gives 0 while the child lives, its pid on the call that reaps it and -1 after that.
    return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0;
}

void CChildProcess::Stop() {
    // The guard matters: kill with pid -1 would signal every process this user may signal.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

// ---- CPortHold

CPortHold::CPortHold(const std::string& address, int port) {
    // Bound but not listening: others cannot bind the port, and connections to it are refused.
    // Release keeps m_port, so the number can still be passed on.
    m_fd = BoundSocket(SOCK_STREAM, address, port);
    m_port = m_fd >= 0 ? LocalPort(m_fd) : 0;
}

CPortHold::~CPortHold() {
    Release();
}

void CPortHold::Release() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// ---- nginx

std::string NginxConfig(const FrontConfig& c) {
    const std::string dir = c.stateDir + "/nginx";
    std::ostringstream conf;
    // nginx stays the very process that was forked, so Stop and Running act on the server itself
    // and not on a launcher that has already exited.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << Quoted(dir + "/nginx.pid")
         << ";\n"
         << "error_log " << Quoted(dir + "/error.log") << " info;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n"
         << "  log_format publisher '$remote_addr [$time_local] \"$request\" $status $body_bytes_sent "
            "\"$http_range\"';\n"
         << "  access_log " << Quoted(c.stateDir + "/access.log") << " publisher;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf << "  " << temp << "_temp_path " << Quoted(dir + "/" + temp) << ";\n";
    }
    conf << "  default_type application/octet-stream;\n"
         << "  sendfile on;\n"
         << "  server {\n"
         << "    listen " << c.address << ":" << c.port << ";\n"
         << "    server_name publisher;\n"
         << "    location = /download/xqinstaller.exe {\n"
         << "      alias " << Quoted(c.package) << ";\n";
    // limit_rate is in bytes per second for each connection: with slow at 1000, two parallel
    // downloads get 2000 together.
    if (c.slow > 0) {
        // Sent in small pieces, so that the limit holds from the first byte.
        conf << "      sendfile off;\n      output_buffers 1 4k;\n      limit_rate " << c.slow << ";\n";
    }
    // With max_ranges 0 nginx ignores the Range header and sends the whole file with status 200.
    if (c.ranges200) {
        conf << "      max_ranges 0;\n";
    }
    conf << "    }\n"
         << "    location / {\n"
         << "      proxy_pass http://" << c.address << ":" << c.internalPort << ";\n"
         << "      proxy_http_version 1.1;\n"
         << "      proxy_set_header Connection \"\";\n"
         << "      client_max_body_size 16m;\n"
         << "    }\n"
         << "  }\n}\n";
    return conf.str();
}

bool StartNginx(const FrontConfig& config, CChildProcess& process, std::string& error) {
    const std::string dir = config.stateDir + "/nginx";
    std::filesystem::create_directories(dir);
    WriteText(dir + "/nginx.conf", NginxConfig(config));
    if (!process.Start({"/usr/sbin/nginx", "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"},
                       dir + "/output.log")) {
        error = "nginx could not be started";
        return false;
    }
    // Another process on the same port would also accept the connection, so the child must still
    // be alive as well.
    if (!WaitForListener(config.address, config.port, 10000) || !process.Running()) {
        error = "nginx did not start; see " + dir + "/error.log";
        return false;
    }
    return true;
}

// ---- dnsmasq

int FreeDnsPort(const std::string& address) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        // DNS needs one number on both UDP and TCP. If UDP gets 40123 and TCP 40123 is taken, both
        // are given up and the kernel picks again.
        const int udp = BoundSocket(SOCK_DGRAM, address, 0);
        const int port = udp >= 0 ? LocalPort(udp) : 0;
        const int tcp = port > 0 ? BoundSocket(SOCK_STREAM, address, port) : -1;
        for (int fd : {udp, tcp}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        // The descriptor is closed by now; its value only tells that both binds worked.
        if (tcp >= 0) {
            return port;
        }
    }
    return 0;
}

bool StartDnsmasq(const std::string& stateDir, const std::string& address, int port,
                  const std::string& marker, CChildProcess& process, std::string& error) {
    std::vector<std::string> args = DnsmasqCommand(address, port);
    args.insert(args.end(), {"--log-queries", std::string("--address=/") + kNetTestHost + "/" + marker,
                             std::string("--address=/") + kPackageHost + "/" + address});
    if (!process.Start(args, stateDir + "/dnsmasq.log")) {
        error = "dnsmasq could not be started";
        return false;
    }
    CDnsClient client(static_cast<uint16_t>(port));
    for (int attempt = 0; attempt < 40 && process.Running(); ++attempt) {
        std::vector<std::string> addresses;
        std::vector<std::string> aliases;
        uint32_t elapsedMs = 0;
        if (client.Resolve(address, kNetTestHost, addresses, aliases, elapsedMs)) {
            // Only the marker proves that this configuration is answering. Another answer would
            // not change by waiting, so the loop ends in the error.
            if (addresses == std::vector<std::string>{marker}) {
                return true;
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "dnsmasq did not answer; see " + stateDir + "/dnsmasq.log";
    return false;
}

bool WaitForListener(const std::string& address, int port, int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // A new socket for each try, because one whose connect failed cannot be relied on for
        // another.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in addr = LoopbackAddress(address, port);
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
