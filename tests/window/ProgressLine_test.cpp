// The progress page's line of small text: the phase, the bytes, a smoothed
// speed and the time left once the speed is steady, fed with figures and the
// time they are read at.

#include "ProgressLine.h"

#include <gtest/gtest.h>

#include "commonlib/util/Encoding.h"

namespace {

const ProgressLineTexts kTexts{u"Downloading", u"Verifying",         u"Installing",
                               u"%s of %s",    u"about %d min left", u"about %d s left"};
constexpr int64_t kMiB = 1 << 20;

ProgressFigures Download(int64_t total, int64_t completed) {
    return {total, completed, 0, 0, false};
}

std::string Utf8(const std::u16string& text) {
    return ToUtf8(text);
}

}  // namespace

TEST(ProgressLine, ShowsTheBytesFirstThenTheSpeedAndOnceSteadyTheTimeLeft) {
    CProgressLine line(kTexts);
    EXPECT_TRUE(line.Update(Download(100 * kMiB, 0), 0));
    EXPECT_EQ(Utf8(line.Text()), "Downloading  \u00b7  0 B of 100.00 MB");
    // 2 MiB a second.
    const char* const expected[] = {
        "Downloading  \u00b7  2.00 MB of 100.00 MB  \u00b7  2.00 MB/s",
        "Downloading  \u00b7  4.00 MB of 100.00 MB  \u00b7  2.00 MB/s",
        "Downloading  \u00b7  6.00 MB of 100.00 MB  \u00b7  2.00 MB/s  \u00b7  about 50 s left",
        "Downloading  \u00b7  8.00 MB of 100.00 MB  \u00b7  2.00 MB/s  \u00b7  about 50 s left",
    };
    for (int second = 1; second <= 4; ++second) {
        EXPECT_TRUE(line.Update(Download(100 * kMiB, 2 * second * kMiB), 1000u * second));
        EXPECT_EQ(Utf8(line.Text()), expected[second - 1]) << second;
    }
    EXPECT_DOUBLE_EQ(line.Speed(), 2.0 * kMiB);
}

// Figures come with every frame; the text changes at most once a sample window.
TEST(ProgressLine, ChangesAtMostOnceASecondWhileTheBytesMoveEveryFrame) {
    CProgressLine line(kTexts);
    int changes = 0;
    for (uint64_t ms = 0; ms <= 5000; ms += 20) {
        changes += line.Update(Download(100 * kMiB, static_cast<int64_t>(ms) * 1024), ms) ? 1 : 0;
    }
    EXPECT_EQ(changes, 6);  // the first figures, then once a second
}

// One uneven second moves the figure by a part of the difference, not to it.
TEST(ProgressLine, TheSpeedIsSmoothed) {
    CProgressLine line(kTexts);
    int64_t done = 0;
    line.Update(Download(1000 * kMiB, done), 0);
    for (int second = 1; second <= 3; ++second) {
        done += 4 * kMiB;
        line.Update(Download(1000 * kMiB, done), 1000u * second);
    }
    done += 14 * kMiB;  // one fast second
    line.Update(Download(1000 * kMiB, done), 4000);
    EXPECT_DOUBLE_EQ(line.Speed(), 0.3 * 14 * kMiB + 0.7 * 4 * kMiB);
}

TEST(ProgressLine, TimeLeftIsRoundedUpToMinutesAndBelowAMinuteToFiveSeconds) {
    struct Row {
        int64_t remaining;  // at 1 MiB a second
        const char* left;
    };
    const Row rows[] = {
        {23 * kMiB, "about 25 s left"},  {2 * kMiB, "about 5 s left"},      {60 * kMiB, "about 1 min left"},
        {61 * kMiB, "about 2 min left"}, {600 * kMiB, "about 10 min left"},
    };
    for (const Row& row : rows) {
        CProgressLine line(kTexts);
        const int64_t total = row.remaining + 3 * kMiB;
        for (int second = 0; second <= 3; ++second) {
            line.Update(Download(total, second * kMiB), 1000u * second);
        }
        const std::string text = Utf8(line.Text());
        EXPECT_TRUE(text.ends_with(row.left)) << text;
    }
}

TEST(ProgressLine, NamesVerificationAndInstallationAndMeasuresAgainAfterARestart) {
    CProgressLine line(kTexts);
    for (int second = 0; second <= 3; ++second) {
        line.Update(Download(10 * kMiB, second * kMiB), 1000u * second);
    }
    EXPECT_GT(line.Speed(), 0);
    // A damaged package is downloaded again from its start.
    EXPECT_TRUE(line.Update(Download(10 * kMiB, 0), 3100));
    EXPECT_EQ(Utf8(line.Text()), "Downloading  \u00b7  0 B of 10.00 MB");
    EXPECT_EQ(line.Speed(), 0);
    EXPECT_TRUE(line.Update({10 * kMiB, 10 * kMiB, 40, 0, true}, 3200));
    EXPECT_EQ(Utf8(line.Text()), "Verifying  \u00b7  10.00 MB");
    EXPECT_TRUE(line.Update({10 * kMiB, 10 * kMiB, 100, 30, true}, 3300));
    EXPECT_EQ(Utf8(line.Text()), "Installing  \u00b7  10.00 MB");
    EXPECT_FALSE(line.Update({10 * kMiB, 10 * kMiB, 100, 60, true}, 5000));
    EXPECT_TRUE(line.Update({}, 5100));
    EXPECT_EQ(line.Text(), u"");
}
