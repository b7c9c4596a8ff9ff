// The local servers' part of the system: loopback sockets, and nginx as a child process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/LocalServers.h"
#include "tests/support/PollUntil.h"

// Owns one running nginx: deleting it sends SIGTERM, then blocks until the child has ended and is
// reaped. pid must be the positive id of a child, since kill takes 0 and negative values as groups
// of processes.
struct NginxServer::Process {
    pid_t pid;
    ~Process() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

// Defined after Process, so that delete sees the complete type and runs its destructor.
void NginxServer::StopProcess::operator()(Process* process) const {
    delete process;
}

int FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, and getsockname below reads back which one it
    // was.
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    // Still 0 when bind or getsockname failed. The socket is closed by now, so the number is not
    // held for the caller.
    return port;
}

bool WaitForPort(int port, int timeoutMs) {
    return WaitForPortOn("127.0.0.1", port, timeoutMs);
}

bool WaitForPortOn(const std::string& address, int port, int timeoutMs) {
    return PollUntil(
        [&] {
            // Each attempt takes a new socket, because the state of one whose connect failed is
            // unspecified.
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
            addr.sin_port = htons(static_cast<uint16_t>(port));
            const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
            ::close(fd);
            return ok;
        },
        std::chrono::milliseconds(timeoutMs));
}

std::unique_ptr<NginxServer::Process, NginxServer::StopProcess> NginxServer::Launch(
    const std::string& dir, const std::string& address, int port) {
    pid_t pid = ::fork();
    // In the child, execl returns only when it failed; _exit then ends it without running the exit
    // handlers copied from the test process.
    if (pid == 0) {
        ::execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-c", (dir + "/nginx.conf").c_str(), "-e",
                (dir + "/error.log").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Its port may be another program's: then this nginx has ended.
    if (pid > 0 && WaitForPortOn(address, port, 5000) && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        // waitpid with WNOHANG gave 0, so the child still runs and from here on the Process must
        // reap it.
        return std::unique_ptr<Process, StopProcess>(new Process{pid});
    }
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return nullptr;
}
