#pragma once
// The user-interface side of the look-up tests: the calling thread becomes the
// main thread with a running task dispatcher, results are collected by a plain
// callback, and the loop is pumped until a condition holds.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TestPrefix;

struct LookupResult {
    int32_t code = 0;
    void* id = nullptr;
    std::string domain;
    std::string addresses;
};

// Makes the calling thread the main thread and starts the dispatcher (once).
void StartMainThreadForTests();
// Collects results on the main thread.
void RecordLookupResult(int32_t code, void* id, const std::string& domain, const std::string& addresses);
std::vector<LookupResult>& RecordedResults();
// Results recorded for one request id.
std::vector<LookupResult> ResultsFor(void* id);
// Runs the calling thread's message loop until done() holds or limitMs passed; returns done().
bool PumpUntil(const std::function<bool()>& done, uint32_t limitMs);

// Sends the run log to a file of its own while it lives; Lines reads it back.
class RunLogCapture {
public:
    RunLogCapture();
    ~RunLogCapture();
    RunLogCapture(const RunLogCapture&) = delete;
    RunLogCapture& operator=(const RunLogCapture&) = delete;

    // The lines written so far that contain `text` (UTF-8).
    std::vector<std::string> Lines(const std::string& text);

private:
    std::unique_ptr<TestPrefix> m_prefix;
};

// What CSimpleThread logs when a thread overran its stop limit.
inline constexpr const char* kThreadEndTimedOut = "DestroyThread线程结束超时";
