/*
 * Reads milliseconds from the installed test function, or from the system tick when there is none;
 * the atomic pointer lets threads read during a swap.
 */
#include "commonlib/thread/EngineClock.h"

#include <atomic>

#include "platform/System.h"

namespace {
std::atomic<uint64_t (*)()> g_testClock{nullptr};
}

uint64_t EngineNowMs() {
    if (uint64_t(*now)() = g_testClock.load(std::memory_order_acquire)) {
        return now();
    }
    return platform::GetTickCount64();
}

void SetEngineClockForTesting(uint64_t (*now)()) {
    g_testClock.store(now, std::memory_order_release);
}
