#include "commonlib/download/SpeedSampler.h"

#include <gtest/gtest.h>

TEST(SpeedSampler, SpeedIsTheBytesOfTheIntervalPerSecond) {
    CSpeedSampler sampler(10'000);
    sampler.Add(64 * 1024);
    EXPECT_EQ(sampler.Sample(11'000), 65536u);
    sampler.Add(1000);
    EXPECT_EQ(sampler.Sample(11'500), 2000u);
    EXPECT_EQ(sampler.Sample(11'500), 2000u);  // no time passed: the last figure stands
    EXPECT_EQ(sampler.Sample(12'500), 0u);
}
