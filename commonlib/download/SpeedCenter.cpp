/*
 * Holds all downloads to one rate by keeping the time at which the next byte is due. Consume moves
 * that time forward by a chunk's cost, and Throttle sleeps out the distance to it once the mutex
 * is free again. SetLimit starts the schedule afresh.
 */
#include "commonlib/download/SpeedCenter.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "commonlib/thread/EngineClock.h"

namespace {
constexpr long kSmallestBuffer = 1024;
}

CSpeedCenter* CSpeedCenter::Instance() {
    static CSpeedCenter center;
    return &center;
}

void CSpeedCenter::SetLimit(uint64_t bytesPerSecond) {
    std::lock_guard lock(m_mutex);
    m_limit = bytesPerSecond;
    m_nextFreeUs = 0;
}

uint64_t CSpeedCenter::Limit() const {
    std::lock_guard lock(m_mutex);
    return m_limit;
}

uint64_t CSpeedCenter::Consume(uint64_t nowMs, uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    if (m_limit == 0) {
        return 0;
    }
    const uint64_t nowUs = nowMs * 1000;
    // At 100000 bytes a second, 50000 bytes at 1000 ms move the time to 1500000 us, a wait of 500
    // ms; the same again at 1000 ms waits 1000.
    m_nextFreeUs = std::max(m_nextFreeUs, nowUs) + bytes * 1'000'000 / m_limit;
    uint64_t waitMs = (m_nextFreeUs - nowUs) / 1000;
    m_waitedMs += waitMs;
    return waitMs;
}

long CSpeedCenter::BufferBytes(long defaultBytes) const {
    std::lock_guard lock(m_mutex);
    if (m_limit == 0) {
        return defaultBytes;
    }
    return static_cast<long>(
        std::clamp<uint64_t>(m_limit / 10, kSmallestBuffer, static_cast<uint64_t>(defaultBytes)));
}

void CSpeedCenter::Throttle(uint64_t bytes) {
    if (uint64_t waitMs = Consume(EngineNowMs(), bytes); waitMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    }
}

uint64_t CSpeedCenter::WaitedMs() const {
    std::lock_guard lock(m_mutex);
    return m_waitedMs;
}
