// What the local servers do the system's way: nginx as a child process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/LocalServers.h"

struct NginxServer::Process {
    pid_t pid;
    ~Process() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

void NginxServer::StopProcess::operator()(Process* process) const {
    delete process;
}

std::unique_ptr<NginxServer::Process, NginxServer::StopProcess> NginxServer::Launch(
    const std::string& dir, const std::string& address, int port) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-c", (dir + "/nginx.conf").c_str(), "-e",
                (dir + "/error.log").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Its port may be another program's: then this nginx has ended.
    if (pid > 0 && WaitForPortOn(address, port, 5000) && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        return std::unique_ptr<Process, StopProcess>(new Process{pid});
    }
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return nullptr;
}
