/*
 * Checks how long CSpeedCenter makes each received chunk wait under a byte-per-second limit, and
 * how it sizes receive buffers. Times are passed in as plain numbers, so no test sleeps. The
 * chunks of a row go through one center in order, since each wait depends on what the earlier ones
 * left queued.
 */
#include "commonlib/download/SpeedCenter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Chunk {
    uint64_t atMs;
    uint64_t bytes;
    uint64_t waitMs;
};

struct CenterCase {
    const char* name;
    uint64_t limit;
    std::vector<Chunk> chunks;
};

void PrintTo(const CenterCase& row, std::ostream* out) {
    *out << row.name;
}

class SpeedCenterCases : public ::testing::TestWithParam<CenterCase> {};

TEST_P(SpeedCenterCases, EveryChunkWaitsUntilItFitsTheLimit) {
    CSpeedCenter center;
    center.SetLimit(GetParam().limit);
    uint64_t waited = 0;
    for (const Chunk& chunk : GetParam().chunks) {
        EXPECT_EQ(center.Consume(chunk.atMs, chunk.bytes), chunk.waitMs) << "at " << chunk.atMs;
        waited += chunk.waitMs;
    }
    EXPECT_EQ(center.WaitedMs(), waited);
}

// In the last row 100 bytes take 100 ms. The first chunk occupies 1000 to 1100, so the one at 1050
// ends at 1200 and waits 150; by 1300 the line is free and the wait is 100 again.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpeedCenterCases,
    ::testing::Values(
        CenterCase{"OffNeverWaits", 0, {{1000, 1 << 30, 0}, {1000, 1 << 30, 0}}},
        CenterCase{"OneSecondOfBytesWaitsASecond", 65536, {{1000, 65536, 1000}, {2000, 32768, 500}}},
        // Two transfers at once share the limit: the second chunk queues behind the first.
        CenterCase{"ChunksAtOnceQueue", 65536, {{1000, 32768, 500}, {1000, 32768, 1000}}},
        // A pause earns no credit: the next second is as slow as any other.
        CenterCase{"IdleTimeIsNoBurst", 65536, {{1000, 65536, 1000}, {9000, 65536, 1000}}},
        CenterCase{"ChunksThatFitWaitLess", 1000, {{1000, 100, 100}, {1050, 100, 150}, {1300, 100, 100}}}),
    [](const auto& row) { return std::string(row.param.name); });

// A tenth of the limit is kept between 1024 and the requested size: 5000 gives 500, raised to
// 1024, and 100 << 20 gives far more than 262144, so the request stands.
TEST(SpeedCenter, AReceiveBufferUnderALimitHoldsATenthOfASecond) {
    CSpeedCenter center;
    EXPECT_EQ(center.BufferBytes(262144), 262144);
    center.SetLimit(1 << 20);
    EXPECT_EQ(center.BufferBytes(262144), (1 << 20) / 10);
    center.SetLimit(5000);
    EXPECT_EQ(center.BufferBytes(262144), 1024);  // curl's smallest
    center.SetLimit(100 << 20);
    EXPECT_EQ(center.BufferBytes(262144), 262144);
}

}  // namespace
