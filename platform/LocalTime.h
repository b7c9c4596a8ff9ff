#pragma once
// The local wall-clock time, as the Windows SYSTEMTIME fields carry it.

#include <cstdint>

namespace platform {

struct SystemTime {
    int year = 0;
    int month = 0;      // 1-12
    int dayOfWeek = 0;  // 0 = Sunday
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
};

SystemTime GetLocalTime();
// False when the time cannot be converted (out of the C library's range).
bool UnixTimeToLocalTime(int64_t unixTime, SystemTime* local);

}  // namespace platform
