// The performance counter and the system clock of Windows.
#include "platform/Clock.h"

#include "platform/win32/WinApi.h"

namespace platform {

bool QueryPerformanceFrequency(int64_t* frequency) {
    LARGE_INTEGER value;
    // The leading :: picks the Windows function rather than this one. On failure *frequency stays
    // untouched.
    if (!::QueryPerformanceFrequency(&value)) {
        return false;
    }
    *frequency = value.QuadPart;
    return true;
}

bool QueryPerformanceCounter(int64_t* count) {
    LARGE_INTEGER value;
    if (!::QueryPerformanceCounter(&value)) {
        return false;
    }
    *count = value.QuadPart;
    return true;
}

int64_t GetSystemTimeMillis() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // FILETIME counts 100 ns steps from 1601, the result milliseconds from 1970:
    // 116444736000000000 ticks give 0.
    return static_cast<int64_t>(ticks / 10000ULL) - 11644473600000LL;
}

}  // namespace platform
