#include "commonlib/download/SpeedSampler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One step: bytes received, then a sample after `advanceMs` of engine time.
struct Step {
    uint64_t bytes;
    uint64_t advanceMs;
    uint32_t average;
};

struct SamplerCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const SamplerCase& row, std::ostream* out) {
    *out << row.name;
}

class SpeedSamplerCases : public ::testing::TestWithParam<SamplerCase> {};

TEST_P(SpeedSamplerCases, AveragesTheLastTenSamples) {
    uint64_t now = 50'000;
    CSpeedSampler sampler(now);
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        sampler.Add(step.bytes);
        now += step.advanceMs;
        EXPECT_EQ(sampler.Sample(now), step.average) << "step " << i;
        EXPECT_EQ(sampler.Average(), step.average) << "step " << i;
    }
}

std::vector<Step> ElevenSeconds() {
    // 1,000 to 11,000 bytes in whole seconds: the first sample drops out at the eleventh.
    std::vector<Step> steps;
    for (uint64_t i = 1; i <= 11; ++i) {
        uint64_t sum = i <= 10 ? i * (i + 1) / 2 : 65;  // 2+..+11 = 65
        steps.push_back({i * 1000, 1000, static_cast<uint32_t>(sum * 1000 / std::min<uint64_t>(i, 10))});
    }
    return steps;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpeedSamplerCases,
    ::testing::Values(SamplerCase{"OneMillionInOneSecond", {{1'000'000, 1000, 1'000'000}}},
                      SamplerCase{"SixtyFourKibibytes", {{64 * 1024, 1000, 65536}}},
                      SamplerCase{"HalfASecondCountsDouble", {{1000, 500, 2000}}},
                      // A second call in the same millisecond is a sample of 0, and its bytes are gone.
                      SamplerCase{"SameMillisecondIsZero",
                                  {{3000, 1000, 3000}, {500, 0, 1500}, {0, 1000, 1000}}},
                      SamplerCase{"IdleSecondsPullTheMeanDown", {{4000, 1000, 4000}, {0, 1000, 2000}}},
                      SamplerCase{"ElevenSamplesKeepTheLastTen", ElevenSeconds()},
                      // The mean is truncated, never rounded.
                      SamplerCase{"MeanIsTruncated", {{1, 1000, 1}, {0, 1000, 0}, {0, 1000, 0}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SpeedSampler, AStoppedSamplerReportsZeroUntilRestarted) {
    CSpeedSampler sampler(1000);
    sampler.Add(5000);
    sampler.Stop();
    EXPECT_EQ(sampler.Sample(2000), 0u);
    sampler.Restart(2000);
    EXPECT_EQ(sampler.Sample(3000), 5000u);  // bytes that arrived meanwhile are not lost
}

}  // namespace
