// Local time from the system's time-zone rules.
#include "platform/LocalTime.h"

#include "platform/win32/WinApi.h"

namespace platform {

namespace {
// Gives local calendar time for the present moment or for a Unix time; both paths end in this
// field-by-field copy.
SystemTime FromSystemTime(const SYSTEMTIME& time) {
    SystemTime out;
    out.year = time.wYear;
    out.month = time.wMonth;
    out.dayOfWeek = time.wDayOfWeek;
    out.day = time.wDay;
    out.hour = time.wHour;
    out.minute = time.wMinute;
    out.second = time.wSecond;
    out.milliseconds = time.wMilliseconds;
    return out;
}
}  // namespace

SystemTime GetLocalTime() {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    return FromSystemTime(now);
}

bool UnixTimeToLocalTime(int64_t unixTime, SystemTime* local) {
    // The lower bound is 1601-01-01, where FILETIME starts. The upper is the last whole second
    // whose tick count still fits a signed 64-bit value.
    if (unixTime < -11644473600LL || unixTime > 910692730085LL) {
        return false;
    }
    // Seconds become 100 ns ticks since 1601: Unix time 0 gives 116444736000000000.
    const uint64_t ticks = static_cast<uint64_t>(unixTime + 11644473600LL) * 10000000ULL;
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utcTime;
    SYSTEMTIME localTime;
    // A null zone means the current one; *local stays untouched on failure.
    if (!::FileTimeToSystemTime(&utc, &utcTime) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &localTime)) {
        return false;
    }
    *local = FromSystemTime(localTime);
    return true;
}

}  // namespace platform
