#pragma once
// The user-interface side of a download test: the task dispatcher, the download
// engine with its one-second tick, and the 500 ms timer that releases retry waits
// and checks time-outs of the download manager, all on the test's own thread.

#include <functional>

class DownloadTestLoop {
public:
    DownloadTestLoop();
    ~DownloadTestLoop();
    DownloadTestLoop(const DownloadTestLoop&) = delete;
    DownloadTestLoop& operator=(const DownloadTestLoop&) = delete;

    // Runs the message loop until `done` holds or the time is up; false on time-out.
    bool RunUntil(const std::function<bool()>& done, int timeoutMs);
};
