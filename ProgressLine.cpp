/*
 * Turns progress figures into one line of text and reports whether it changed, so the caller can
 * redraw only when needed. Update picks the phase, takes a speed sample when a window has passed,
 * and recomposes the line when something is due. Sample, Compose and TimeLeft share the smoothed
 * speed and the window count, which start again when the byte count falls.
 */
#include "ProgressLine.h"

#include <algorithm>
#include <cmath>

#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"

namespace {

constexpr const char16_t* kSeparator = u"  \u00b7  ";
// The weight of the newest window: the figure follows a real change within a
// few seconds without jumping at every uneven one.
constexpr double kNewest = 0.3;

}  // namespace

// The order matters: total normally stays above zero in later phases, so installing and verifying
// must be tested before downloading.
CProgressLine::Phase CProgressLine::PhaseOf(const ProgressFigures& figures) {
    if (figures.installTicks > 0) {
        return Phase::Installing;
    }
    if (figures.verificationStarted) {
        return Phase::Verifying;
    }
    return figures.total > 0 ? Phase::Downloading : Phase::None;
}

bool CProgressLine::Update(const ProgressFigures& figures, uint64_t nowMs) {
    const Phase phase = PhaseOf(figures);
    bool due = phase != m_phase;
    m_phase = phase;
    if (phase == Phase::Downloading) {
        // Without this reset a falling byte count would give a negative rate.
        if (m_sampleBytes < 0 || figures.completed < m_sampleBytes) {
            // The first figures, or a download started again: measure afresh.
            due = due || m_sampleBytes >= 0;
            m_sampleBytes = figures.completed;
            m_sampleAt = nowMs;
            m_speed = 0;
            m_samples = 0;
        } else if (nowMs - m_sampleAt >= kSampleMs) {
            Sample(figures.completed, nowMs);
            due = true;
        }
    }
    // Between windows the old text stands, even if the byte count has moved; an empty text is
    // always composed again.
    if (!due && !m_text.empty()) {
        return false;
    }
    std::u16string text = Compose(figures);
    if (text == m_text) {
        return false;
    }
    m_text = std::move(text);
    return true;
}

void CProgressLine::Sample(int64_t completed, uint64_t nowMs) {
    // Bytes per millisecond scaled to seconds: 3,000,000 bytes in 1,500 ms give 2,000,000. The
    // divisor is never zero, because Update calls this only after at least kSampleMs.
    const double rate =
        static_cast<double>(completed - m_sampleBytes) * 1000.0 / static_cast<double>(nowMs - m_sampleAt);
    // The first window is taken whole, as blending with the initial 0 would understate it. Later,
    // an old speed of 1,000 and a new rate of 2,000 give 0.3 * 2,000 + 0.7 * 1,000 = 1,300.
    m_speed = m_samples == 0 ? rate : kNewest * rate + (1 - kNewest) * m_speed;
    ++m_samples;
    m_sampleBytes = completed;
    m_sampleAt = nowMs;
}

std::u16string CProgressLine::Compose(const ProgressFigures& figures) const {
    const uint64_t total = static_cast<uint64_t>(std::max<int64_t>(figures.total, 0));
    switch (m_phase) {
        case Phase::None:
            return {};
        case Phase::Verifying:
            return m_texts.verifying + kSeparator + FormatSize(total, true);
        case Phase::Installing:
            return m_texts.installing + kSeparator + FormatSize(total, true);
        case Phase::Downloading:
            break;
    }
    // The clamp needs an upper bound not below 0; the downloading phase guarantees it, since it
    // requires a total above zero.
    const uint64_t done = static_cast<uint64_t>(std::clamp<int64_t>(figures.completed, 0, figures.total));
    std::u16string text = m_texts.downloading + kSeparator +
                          FormatW(m_texts.ofFormat, FormatSize(done, true), FormatSize(total, true));
    if (m_samples == 0) {
        return text;
    }
    text += kSeparator + FormatSize(static_cast<uint64_t>(std::llround(m_speed)), true) + u"/s";
    // The lower limit on the speed also keeps TimeLeft from dividing by zero on a stalled
    // download.
    if (m_samples >= kSteadySamples && m_speed >= 1.0) {
        text += kSeparator + TimeLeft(figures.total - static_cast<int64_t>(done));
    }
    return text;
}

// Rounded up, to whole minutes from a minute on and to five seconds below it,
// so that the figure settles instead of counting every second.
std::u16string CProgressLine::TimeLeft(int64_t remaining) const {
    // Examples: 61 seconds show as 2 minutes, 59 as 60 seconds, 12 as 15, and 0 as 5, the smallest
    // figure shown.
    const double seconds = static_cast<double>(remaining) / m_speed;
    if (seconds >= 60) {
        return FormatW(m_texts.minutesLeft, static_cast<int>(std::ceil(seconds / 60)));
    }
    return FormatW(m_texts.secondsLeft, std::max(5, static_cast<int>(std::ceil(seconds / 5)) * 5));
}
