/*
 * Reads the monotonic and wall clocks; a counter difference divided by the frequency gives
 * seconds.
 */
#include "platform/Clock.h"

#include <time.h>

namespace platform {

bool QueryPerformanceFrequency(int64_t* frequency) {
    *frequency = 1000000000;  // the counter counts nanoseconds
    return true;
}

bool QueryPerformanceCounter(int64_t* count) {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        return false;
    }
    *count = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return true;
}

int64_t GetSystemTimeMillis() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Both terms are in milliseconds: 2 s and 345678901 ns give 2345, the remainder dropped.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace platform
