#pragma once
// Shell commands of the machine the tests run on (its programs, its Unix paths):
// the peers that only exist there (nginx, openssl, the log readers). A Windows
// test program under Wine reaches them through Wine's own start of Unix programs.

#include <string>

struct HostShellRun {
    // The shell's exit status; -1 when it could not start or outlived the limit.
    int exitCode = -1;
    // What it wrote to its standard output and error.
    std::string output;
};

// Runs script with sh to its end, waiting at most limitMs.
HostShellRun RunHostShell(const std::string& script, int limitMs);

// The host's path of a file of the test (UTF-8), for a script or a configuration.
std::string HostPathOf(const std::string& path);

// Text quoted for sh.
inline std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}
