/*
 * Converts the current time or a given Unix time to local calendar fields, both by way of
 * localtime_r and FromTm.
 */
#include "platform/LocalTime.h"

#include <sys/time.h>

#include <ctime>

namespace platform {

namespace {

SystemTime FromTm(const std::tm& tm, int milliseconds) {
    SystemTime t;
    // std::tm counts years from 1900 and months from 0, so February 2024 arrives as 124 and 1.
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.dayOfWeek = tm.tm_wday;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.milliseconds = milliseconds;
    return t;
}

}  // namespace

SystemTime GetLocalTime() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm tm{};
    time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &tm);
    return FromTm(tm, static_cast<int>(now.tv_usec / 1000));
}

bool UnixTimeToLocalTime(int64_t unixTime, SystemTime* local) {
    time_t seconds = static_cast<time_t>(unixTime);
    std::tm tm{};
    // Fails when the year does not fit std::tm; `local` is then left untouched.
    if (::localtime_r(&seconds, &tm) == nullptr) {
        return false;
    }
    *local = FromTm(tm, 0);
    return true;
}

}  // namespace platform
