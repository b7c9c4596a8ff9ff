/*
 * Derives seconds from the counter's advance since an anchor, a pair of wall-clock and counter
 * readings taken together. A reading is checked against the system tick and the wall clock first;
 * too large a disagreement drops the anchor and takes a new one. The state has no lock, so calls
 * must not overlap.
 */
#include "commonlib/thread/DispatchClock.h"

#include <cmath>

#include "platform/Clock.h"
#include "platform/System.h"

namespace {
constexpr double kMaxTickDisagreementMs = 500.0;
constexpr double kMaxDriftMs = 31.25;
constexpr double kMaxHiddenStepBackMs = 2000.0;
}  // namespace

CDispatchClock::Sources CDispatchClock::SystemSources() {
    return Sources{platform::GetSystemTimeMillis, platform::QueryPerformanceFrequency,
                   platform::QueryPerformanceCounter, platform::GetTickCount64};
}

CDispatchClock::CDispatchClock(const Sources& sources) : m_sources(sources) {
    m_hasCounter = m_sources.frequency(&m_frequency) && m_frequency > 0;
}

// The host's clocks already read at full resolution, so unlike a system with a
// coarse timer there is no resolution to raise around the anchor reading.
void CDispatchClock::Anchor(double counterMs) {
    m_anchorWallMs = static_cast<double>(m_sources.wallMillis());
    int64_t count = 0;
    m_anchorCounterMs = m_sources.counter(&count)
                            ? static_cast<double>(count) * 1000.0 / static_cast<double>(m_frequency)
                            : counterMs;
    m_synchronised = true;
}

double CDispatchClock::Now() {
    const double wallMs = static_cast<double>(m_sources.wallMillis());
    int64_t count = 0;
    if (!m_hasCounter || !m_sources.counter(&count)) {
        return wallMs / 1000.0;
    }
    const double counterMs = static_cast<double>(count) * 1000.0 / static_cast<double>(m_frequency);
    const uint64_t tick = m_sources.tickCount();
    // The first reading has no predecessor to compare with. Later, a counter advance of 1000 ms
    // against a tick advance of 400 ms differs by 600, above 500, so the anchor is dropped.
    if (m_havePrevious) {
        const double counterAdvance = counterMs - m_previousCounterMs;
        const double tickAdvance = static_cast<double>(tick - m_previousTick);
        if (std::fabs(counterAdvance - tickAdvance) > kMaxTickDisagreementMs) {
            m_synchronised = false;
        }
    }
    m_havePrevious = true;
    m_previousCounterMs = counterMs;
    m_previousTick = tick;
    if (m_synchronised &&
        std::fabs(m_anchorWallMs + (counterMs - m_anchorCounterMs) - wallMs) > kMaxDriftMs) {
        m_synchronised = false;
    }
    if (!m_synchronised) {
        Anchor(counterMs);
    }
    const double resultMs = m_anchorWallMs + (counterMs - m_anchorCounterMs);
    // A new anchor can lower the result. With 10500 ms returned before and 10300 now, 10500 is
    // repeated until time catches up; a drop of 2000 ms or more goes through, since holding it
    // would freeze the clock that long.
    if (resultMs < m_previousResultMs && m_previousResultMs - resultMs < kMaxHiddenStepBackMs) {
        return m_previousResultMs / 1000.0;
    }
    m_previousResultMs = resultMs;
    return resultMs / 1000.0;
}
