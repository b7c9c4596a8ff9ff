#pragma once
// A source's speed: once a second the bytes of the interval become one sample,
// and the speed is the mean of the last ten samples, on the engine clock.
// User-interface thread only.

#include <cstddef>
#include <cstdint>
#include <deque>

class CSpeedSampler {
public:
    static constexpr size_t kMaxSamples = 10;

    // Starts sampling at nowMs.
    explicit CSpeedSampler(uint64_t nowMs) : m_lastSampleMs(nowMs) {}
    void Add(uint64_t bytes) { m_bytes += bytes; }
    // Takes the interval since the last sample as one sample (0 for an interval of
    // 0 ms) and returns the new mean in bytes per second; 0 while stopped.
    uint32_t Sample(uint64_t nowMs);
    // The mean of the last Sample, without taking a new one.
    uint32_t Average() const { return m_average; }
    // No more samples until Restart.
    void Stop() { m_lastSampleMs = 0; }
    void Restart(uint64_t nowMs) { m_lastSampleMs = nowMs; }

private:
    uint64_t m_bytes = 0;
    uint64_t m_lastSampleMs;  // 0 while stopped
    uint32_t m_average = 0;
    std::deque<double> m_samples;  // bytes per second, oldest first
};
