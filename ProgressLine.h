#pragma once
// The line of small text on the progress page: what is happening (downloading,
// verifying, installing), the bytes done of the total, the speed, and the time
// left once the speed is steady. It reads the figures the install flow pushes,
// with the time they are read at. User-interface thread only.

#include <cstdint>
#include <string>

#include "Updater/InstallWindow.h"

// The words of one language; the formats take "%s" sizes and "%d" counts.
struct ProgressLineTexts {
    std::u16string downloading;
    std::u16string verifying;
    std::u16string installing;
    std::u16string ofFormat;     // done and total
    std::u16string minutesLeft;  // whole minutes, rounded up
    std::u16string secondsLeft;  // seconds, in steps of five
};

class CProgressLine {
public:
    // The speed is measured over windows of this length...
    static constexpr uint64_t kSampleMs = 1000;
    // ...and the time left is shown from this many windows on.
    static constexpr int kSteadySamples = 3;

    explicit CProgressLine(ProgressLineTexts texts) : m_texts(std::move(texts)) {}

    // Takes the figures read at `nowMs`; true when the text changed. The text
    // changes with the phase and at most once a sample window otherwise.
    bool Update(const ProgressFigures& figures, uint64_t nowMs);
    const std::u16string& Text() const { return m_text; }
    // Bytes a second, smoothed over the windows so far; 0 before the first.
    double Speed() const { return m_speed; }

private:
    enum class Phase { None, Downloading, Verifying, Installing };
    static Phase PhaseOf(const ProgressFigures& figures);
    void Sample(int64_t completed, uint64_t nowMs);
    std::u16string Compose(const ProgressFigures& figures) const;
    std::u16string TimeLeft(int64_t remaining) const;

    ProgressLineTexts m_texts;
    Phase m_phase = Phase::None;
    int64_t m_sampleBytes = -1;  // the completed count at the window's start; -1 before one
    uint64_t m_sampleAt = 0;
    double m_speed = 0;
    int m_samples = 0;
    std::u16string m_text;
};
