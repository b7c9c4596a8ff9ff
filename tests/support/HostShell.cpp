/*
 * Runs a script through the POSIX host's sh under a time limit and returns its exit status
 * together with its standard output and error, merged in one string.
 */
#include "tests/support/HostShell.h"

#include <stdio.h>
#include <sys/wait.h>

HostShellRun RunHostShell(const std::string& script, int limitMs) {
    // The limit is rounded up to whole seconds for timeout: 1500 ms becomes 2, 60000 ms stays 60.
    const std::string seconds = std::to_string((limitMs + 999) / 1000);
    const std::string command =
        "timeout -s KILL " + seconds + " sh -c " + ShellQuoted(script) + " 2>&1 </dev/null";
    HostShellRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    // Reading to the end before pclose keeps the script from blocking on a full pipe.
    for (size_t n; (n = ::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        run.output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    // timeout's own statuses (124, 137) are a run that did not end.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 124 && WEXITSTATUS(status) != 137) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

std::string HostPathOf(const std::string& path) {
    return path;
}
