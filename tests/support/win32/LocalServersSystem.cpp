// The local servers' part of the system on Windows under Wine: Winsock on loopback,
// and the host's nginx started through a host shell (tests/support/HostShell.h).
// Wine gives no handle to wait on or end a Unix program, so a shell beside nginx
// stops it once a file of the test is gone: the file is opened to be deleted when
// its handle closes, which the system does also when the test process dies.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/HostShell.h"
#include "tests/support/LocalServers.h"
#include "tests/support/PollUntil.h"

namespace fs = std::filesystem;

namespace {

fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

bool WinsockReady() {
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

}  // namespace

struct NginxServer::Process {
    HANDLE token;
    // Written by the shell once nginx has ended; empty when no shell ran.
    fs::path stopped;
    ~Process() {
        ::CloseHandle(token);
        std::error_code ec;
        if (!stopped.empty() &&
            !PollUntil([this, &ec] { return fs::exists(stopped, ec); }, std::chrono::milliseconds(10000))) {
            ADD_FAILURE() << "nginx did not stop";
        }
    }
};

void NginxServer::StopProcess::operator()(Process* process) const {
    delete process;
}

int FreeLoopbackPort() {
    if (!WinsockReady()) {
        return 0;
    }
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(addr);
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::closesocket(s);
    return port;
}

bool WaitForPort(int port, int timeoutMs) {
    return WaitForPortOn("127.0.0.1", port, timeoutMs);
}

bool WaitForPortOn(const std::string& address, int port, int timeoutMs) {
    if (!WinsockReady()) {
        return false;
    }
    return PollUntil(
        [&] {
            SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
            addr.sin_port = htons(static_cast<u_short>(port));
            const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
            ::closesocket(s);
            return ok;
        },
        std::chrono::milliseconds(timeoutMs));
}

std::unique_ptr<NginxServer::Process, NginxServer::StopProcess> NginxServer::Launch(
    const std::string& dir, const std::string& address, int port) {
    const fs::path token = PathOf(dir + "/running");
    const fs::path stopped = PathOf(dir + "/stopped");
    std::error_code ec;
    fs::remove(stopped, ec);
    HANDLE handle = ::CreateFileW(token.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    std::unique_ptr<Process, StopProcess> process(new Process{handle, stopped});
    const std::string at = ShellQuoted(HostPathOf(dir));
    const HostShellRun started = RunHostShell("cd " + at + " || exit 1\n(\n/usr/sbin/nginx -p " + at +
                                                  " -c " + at + "/nginx.conf -e " + at +
                                                  "/error.log &\n"
                                                  "nginx=$!\n"
                                                  "while [ -e running ]; do sleep 0.05; done\n"
                                                  "kill -TERM $nginx; wait $nginx\n"
                                                  "touch stopped\n) </dev/null >/dev/null 2>&1 &\n",
                                              10000);
    // nginx writes its pid once it holds its port; one that found the port taken has ended without.
    const fs::path pid = PathOf(dir + "/nginx.pid");
    if (started.exitCode != 0) {
        process->stopped.clear();
        return nullptr;
    }
    if (!PollUntil([&] { return fs::exists(pid, ec); }, std::chrono::milliseconds(5000)) ||
        !WaitForPortOn(address, port, 5000)) {
        return nullptr;
    }
    return process;
}
