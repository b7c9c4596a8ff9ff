#pragma once
// Seconds as a double with sub-millisecond resolution that do not step backwards
// under normal running: the high-resolution counter anchored to the wall clock.

#include <cstdint>

class CDispatchClock {
public:
    // Where the readings come from; tests hand in their own.
    struct Sources {
        int64_t (*wallMillis)();          // wall clock, ms since 1970
        bool (*frequency)(int64_t* out);  // counter counts per second; false: no counter
        bool (*counter)(int64_t* out);    // counter value
        uint64_t (*tickCount)();          // ms since system start
    };
    static Sources SystemSources();

    explicit CDispatchClock(const Sources& sources = SystemSources());
    double Now();

private:
    void Anchor(double counterMs);

    Sources m_sources;
    bool m_hasCounter = false;
    int64_t m_frequency = 0;
    bool m_synchronised = false;
    bool m_havePrevious = false;
    double m_anchorWallMs = 0;
    double m_anchorCounterMs = 0;
    double m_previousCounterMs = 0;
    uint64_t m_previousTick = 0;
    double m_previousResultMs = 0;
};
