#pragma once
// One installer process for tests that run the executable itself: started from
// a copy of the executable in a folder of the test's prefix, in a network
// namespace of its own with only loopback up (or in the caller's), with its trace
// output captured.
// Its settings file points every address at loopback (tests/support/LoopbackSettings.h).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class Installer {
public:
    // OwnNamespace: a network namespace of its own; CallersNamespace: the caller's,
    // for a test whose own namespace holds the installer's peers (the publisher).
    enum class Network { OwnNamespace, CallersNamespace };

    // Whether OwnNamespace can be made here; false with the reason when not. A
    // test whose installer would use its built-in addresses must skip then.
    static bool OwnNamespaceAvailable(std::string* why);

    Installer(const std::string& executable, const std::string& hostDir, const std::string& tag,
              std::vector<std::string> args = {}, Network network = Network::OwnNamespace);
    ~Installer();
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    bool Started() const { return m_pid > 0; }
    std::string Stderr() const;
    // Waits until standard error shows `text`; false if it exits or the limit passes first.
    bool WaitForTrace(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The exit code, once the process has ended by itself (-1: ended by a signal).
    std::optional<int> WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool Running() { return !Poll(); }
    void Signal(int signalNumber) const;

private:
    bool Poll();

    std::string m_stderr;
    pid_t m_pid = -1;
    std::optional<int> m_exit;
};
