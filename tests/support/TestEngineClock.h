#pragma once
// The engine clock in a test's hands: standing still, moved only by Advance, or
// running with the system tick and ahead of it by what Advance added. One at a
// time; the destructor gives the engine its own clock back.

#include <atomic>
#include <cstdint>

#include "commonlib/thread/EngineClock.h"
#include "platform/System.h"

class TestEngineClock {
public:
    enum class Mode { Still, Running };
    explicit TestEngineClock(Mode mode) {
        s_running = mode == Mode::Running;
        s_offsetMs = mode == Mode::Running ? 0 : 1'000'000;  // far from 0, as a real tick is
        SetEngineClockForTesting(&Now);
    }
    ~TestEngineClock() { SetEngineClockForTesting(nullptr); }
    TestEngineClock(const TestEngineClock&) = delete;
    TestEngineClock& operator=(const TestEngineClock&) = delete;

    void Advance(uint64_t ms) { s_offsetMs += ms; }
    static uint64_t Now() { return (s_running ? platform::GetTickCount64() : 0) + s_offsetMs.load(); }

private:
    static inline std::atomic<bool> s_running{false};
    static inline std::atomic<uint64_t> s_offsetMs{0};
};
