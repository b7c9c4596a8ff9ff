/*
 * Divides the bytes added since the last sample by the elapsed time: 3000 bytes in 1500 ms give
 * 2000.
 */
#include "commonlib/download/SpeedSampler.h"

#include <algorithm>

uint32_t CSpeedSampler::Sample(uint64_t nowMs) {
    if (nowMs <= m_lastSampleMs) {
        return m_lastSpeed;
    }
    uint64_t speed = m_bytes * 1000 / (nowMs - m_lastSampleMs);
    m_lastSpeed = static_cast<uint32_t>(std::min<uint64_t>(speed, UINT32_MAX));
    m_bytes = 0;
    m_lastSampleMs = nowMs;
    return m_lastSpeed;
}
