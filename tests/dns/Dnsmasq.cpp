// dnsmasq on Linux: each test starts its own, on a port it chooses, and ends it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "commonlib/http/DnsClient.h"
#include "tests/dns/DnsTestPeers.h"
#include "tools/dnsmasq/DnsmasqCommand.h"

namespace {
// dnsmasq listens on TCP as well: a port that a parallel test's connection holds
// as its local end would make it fail to start.
bool TcpPortFree(const std::string& address, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    bool ok = fd >= 0 && ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) == 1 &&
              ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}
}  // namespace

uint16_t DnsmasqPort(const std::vector<std::string>& addresses) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const uint16_t port = FreeUdpPort(addresses);
        if (TcpPortFree(addresses.at(0), port)) {
            return port;
        }
    }
    throw std::runtime_error("no port free for dnsmasq on the loopback addresses");
}

Dnsmasq::Dnsmasq(const std::string& address, uint16_t port, const std::vector<std::string>& records) {
    std::string logTemplate = (std::filesystem::temp_directory_path() / "vk-dnsmasq-XXXXXX").string();
    int logFd = ::mkstemp(logTemplate.data());
    if (logFd < 0) {
        throw std::runtime_error("cannot create the dnsmasq log file");
    }
    m_logPath = logTemplate;
    std::vector<std::string> args = DnsmasqCommand(address, port);
    args.insert(args.end(), records.begin(), records.end());
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    // dnsmasq must not outlive a test that dies. It drops privileges, which clears a
    // parent-death signal, so a small watcher process stands between: it starts
    // dnsmasq and ends it as soon as the test's end of a pipe closes, whether the
    // test closed it or died.
    int lifeline[2];
    if (::pipe2(lifeline, O_CLOEXEC) != 0) {
        ::close(logFd);
        return;
    }
    const long maxFd = ::sysconf(_SC_OPEN_MAX);
    m_pid = ::fork();
    if (m_pid == 0) {
        for (int fd = 3; fd < maxFd; ++fd) {
            if (fd != lifeline[0] && fd != logFd) {
                ::close(fd);  // no other test's lifeline may be kept open here
            }
        }
        const pid_t server = ::fork();
        if (server == 0) {
            ::dup2(logFd, STDOUT_FILENO);
            ::dup2(logFd, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Until the lifeline closes; a dnsmasq that ended by itself ends the watcher too.
        for (;;) {
            if (server < 0 || ::waitpid(server, nullptr, WNOHANG) == server) {
                ::_exit(1);
            }
            pollfd watch = {lifeline[0], POLLIN, 0};
            if (::poll(&watch, 1, 100) > 0) {
                break;
            }
        }
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
        ::_exit(0);
    }
    ::close(lifeline[0]);
    ::close(logFd);
    if (m_pid < 0) {
        ::close(lifeline[1]);
        return;
    }
    m_lifeline = lifeline[1];

    // Ready once it answers anything on its port.
    uint32_t server = 0;
    platform::ParseIPv4(address, server);
    platform::UdpSocket probe;
    probe.Open();
    uint8_t query[dns::kQueryBufferSize];
    size_t length = dns::BuildQuery(0x4242, "ready.probe", query);
    for (int attempt = 0; attempt < 100 && !m_ready; ++attempt) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        probe.SendTo(server, port, query, length);
        if (probe.WaitReadable(50) == platform::UdpSocket::WaitResult::kReadable) {
            uint8_t answer[512];
            m_ready = probe.ReceiveFrom(answer, sizeof answer, nullptr, nullptr) >= 0;
        }
    }
}

Dnsmasq::~Dnsmasq() {
    if (m_lifeline >= 0) {
        ::close(m_lifeline);  // the watcher ends dnsmasq and then itself
    }
    if (m_pid > 0) {
        ::waitpid(m_pid, nullptr, 0);
    }
    if (!m_logPath.empty()) {
        ::unlink(m_logPath.c_str());
    }
}

std::string Dnsmasq::Output() const {
    std::ifstream in(m_logPath);
    std::stringstream text;
    text << m_problem << in.rdbuf();
    return text.str();
}
