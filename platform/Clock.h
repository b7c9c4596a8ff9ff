#pragma once
// The high-resolution counter and the wall clock, as the dispatch clock reads them.

#include <cstdint>

namespace platform {

// Counts per second of the high-resolution counter; false when there is none.
bool QueryPerformanceFrequency(int64_t* frequency);
// The counter's current value (monotonic, not stepped by clock changes).
bool QueryPerformanceCounter(int64_t* count);
// The system wall clock: milliseconds since 1 January 1970 (UTC).
int64_t GetSystemTimeMillis();

}  // namespace platform
