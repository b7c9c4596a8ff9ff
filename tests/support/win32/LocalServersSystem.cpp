// What the local servers do the system's way on Windows under Wine: the host's nginx,
// started through a host shell (tests/support/HostShell.h).
// Wine gives no handle to wait on or end a Unix program, so a shell beside nginx
// stops it once a file of the test is gone: the file is opened to be deleted when
// its handle closes, which the system does also when the test process dies.
#include <windows.h>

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
