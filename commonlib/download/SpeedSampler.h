#pragma once
// Bytes per second over the interval since the last sample, on the engine clock.
// User-interface thread only.

#include <cstdint>

class CSpeedSampler {
public:
    explicit CSpeedSampler(uint64_t nowMs) : m_lastSampleMs(nowMs) {}
    void Add(uint64_t bytes) { m_bytes += bytes; }
    // The speed since the previous sample; restarts the interval. An interval of
    // 0 ms reports the previous speed.
    uint32_t Sample(uint64_t nowMs);
    uint32_t Last() const { return m_lastSpeed; }

private:
    uint64_t m_bytes = 0;
    uint64_t m_lastSampleMs;
    uint32_t m_lastSpeed = 0;
};
