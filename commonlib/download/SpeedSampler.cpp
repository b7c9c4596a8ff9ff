#include "commonlib/download/SpeedSampler.h"

#include <algorithm>
#include <numeric>

uint32_t CSpeedSampler::Sample(uint64_t nowMs) {
    if (m_lastSampleMs == 0) {
        return 0;
    }
    // A clock read before the last sample counts as no time passed.
    uint64_t elapsed = nowMs > m_lastSampleMs ? nowMs - m_lastSampleMs : 0;
    m_lastSampleMs = nowMs;
    double sample = elapsed == 0 ? 0.0 : static_cast<double>(m_bytes) / static_cast<double>(elapsed) * 1000.0;
    m_bytes = 0;
    m_samples.push_back(sample);
    if (m_samples.size() > kMaxSamples) {
        m_samples.pop_front();
    }
    double mean =
        std::accumulate(m_samples.begin(), m_samples.end(), 0.0) / static_cast<double>(m_samples.size());
    m_average = static_cast<uint32_t>(std::min<double>(mean, UINT32_MAX));
    return m_average;
}
