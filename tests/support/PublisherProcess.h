#pragma once
// The publisher stand-in (vk_publisher) for end-to-end tests: started with a
// state folder and an installer settings file, waited for until it prints its
// "ready" line, then read back: the access log and the records its collectors
// received. It runs in the caller's network namespace, so an installer started
// in the same namespace reaches it on loopback.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class PublisherProcess {
public:
    struct Options {
        // vk_publisher's options besides --state and --settings-out (e.g. "--slow", "200000").
        std::vector<std::string> args;
        // Default: a new temporary folder, removed again at the end.
        std::string stateDir;
        // Default: "<state>/vkradodezudad.ini".
        std::string settingsOut;
    };

    PublisherProcess() : PublisherProcess(Options{}) {}
    explicit PublisherProcess(Options options);
    // Stops it (SIGTERM) and removes a state folder it made.
    ~PublisherProcess();
    PublisherProcess(const PublisherProcess&) = delete;
    PublisherProcess& operator=(const PublisherProcess&) = delete;

    // The program the tests run (the build's vk_publisher).
    static std::string Program();

    // True once it printed "ready <base-url>" (a test failure says why not).
    bool Ready() const { return !m_baseUrl.empty(); }
    // "http://127.0.0.1:port".
    const std::string& BaseUrl() const { return m_baseUrl; }
    const std::string& StateDir() const { return m_stateDir; }
    // The installer settings file it wrote: every address key at this publisher.
    const std::string& SettingsFile() const { return m_settingsOut; }
    std::string Stderr() const;

    // Every request the front answered: address, time, request line, status,
    // bytes sent and the Range asked for ("-" for none). A request is logged once
    // its answer has gone out.
    std::string AccessLog() const;
    // The access-log lines that contain `text`.
    std::vector<std::string> AccessLines(const std::string& text) const;
    // The received records, one JSON text each ("statistics.jsonl", "downloadlog.jsonl").
    std::vector<std::string> StatisticsRecords() const;
    std::vector<std::string> DownloadLogRecords() const;
    // Wait until a line of the access log, the statistics or the download log
    // contains `text`; false when the limit passes first.
    bool WaitForAccess(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    bool WaitForStatistics(const std::string& text,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    bool WaitForDownloadLog(const std::string& text,
                            std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // SIGTERM, then its exit code once it ended (nullopt when it was not running).
    std::optional<int> Stop();

private:
    std::vector<std::string> Lines(const std::string& file) const;
    bool WaitForLine(const std::string& file, const std::string& text, std::chrono::milliseconds limit) const;

    pid_t m_pid = -1;
    bool m_ownState = false;
    std::string m_stateDir;
    std::string m_settingsOut;
    std::string m_baseUrl;
};
