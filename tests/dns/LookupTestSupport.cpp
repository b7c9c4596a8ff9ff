/*
 * Gives the look-up tests a main thread, a store for results and a message pump.
 * RecordLookupResult appends to one process-wide vector without a lock, so recording and reading
 * belong on the same thread, the one that called StartMainThreadForTests and then pumps.
 * RunLogCapture stands apart from these: it points the shared file logger at its own file and
 * reads the records back.
 */
#include "LookupTestSupport.h"

#include <gtest/gtest.h>

#include "commonlib/logger/Logger.h"
#include "commonlib/thread/MainThreadTask.h"
#include "platform/Message.h"
#include "platform/System.h"
#include "tests/logger/LogRecords.h"
#include "tests/support/TestPrefix.h"

namespace {
constexpr const char16_t* kCapturedLog = u"C:\\capture.elog";
}  // namespace

void StartMainThreadForTests() {
    // A function-local static is initialised once per process, so calls from later tests neither
    // change the main thread nor start the dispatcher again.
    static bool started = [] {
        SetMainThread();
        return CMainThreadDispatcher::Instance()->Start();
    }();
    (void)started;
}

std::vector<LookupResult>& RecordedResults() {
    static std::vector<LookupResult> results;
    return results;
}

void RecordLookupResult(int32_t code, void* id, const std::string& domain, const std::string& addresses) {
    RecordedResults().push_back({code, id, domain, addresses});
}

std::vector<LookupResult> ResultsFor(void* id) {
    std::vector<LookupResult> found;
    for (const LookupResult& r : RecordedResults()) {
        if (r.id == id) {
            found.push_back(r);
        }
    }
    return found;
}

bool PumpUntil(const std::function<bool()>& done, uint32_t limitMs) {
    const uint64_t deadline = platform::GetTickCount64() + limitMs;
    // A thread timer bounds every wait, so the deadline is seen even when nothing arrives.
    platform::UINT_PTR timer = platform::SetTimer(nullptr, 0, 20, nullptr);
    platform::MSG msg;
    while (!done() && platform::GetTickCount64() < deadline) {
        // Zero means a quit message and a negative value an error; either ends the wait before the
        // deadline.
        if (platform::GetMessage(&msg) <= 0) {
            break;
        }
        platform::DispatchMessage(&msg);
    }
    platform::KillTimer(nullptr, timer);
    // Asked once more, so a condition met by the last message still counts; done must tolerate
    // repeated calls.
    return done();
}

RunLogCapture::RunLogCapture() : m_prefix(std::make_unique<TestPrefix>()) {
    FileLogger::Instance()->SetOptions(std::make_unique<LogOptions>());
    FileLogger::Instance()->SetKey(kDefaultLogKey);
    EXPECT_TRUE(FileLogger::Instance()->Open(kCapturedLog));
}

// Closes the log while m_prefix still exists, since members are destroyed after this body.
RunLogCapture::~RunLogCapture() {
    FileLogger::Instance()->Close();
}

std::vector<std::string> RunLogCapture::Lines(const std::string& text) {
    std::vector<std::string> found;
    for (const RawRecord& record : ReadRecords(TestPrefix::ReadHostFile(m_prefix->Host(kCapturedLog)))) {
        if (record.plain.find(text) != std::string::npos) {
            found.push_back(record.plain);
        }
    }
    return found;
}
