#include "commonlib/thread/DispatchClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Fake readings the test moves by hand.
struct Fake {
    static inline int64_t wallMs = 0;
    static inline int64_t counter = 0;  // microseconds
    static inline uint64_t tick = 0;
    static inline bool hasCounter = true;
    static int64_t Wall() { return wallMs; }
    static bool Frequency(int64_t* f) {
        *f = 1000000;
        return hasCounter;
    }
    static bool Counter(int64_t* c) {
        *c = counter;
        return hasCounter;
    }
    static uint64_t Tick() { return tick; }
    static void Advance(double ms) {  // every clock moves together
        counter += static_cast<int64_t>(ms * 1000);
        wallMs = 1'600'000'000'000 + counter / 1000;
        tick = static_cast<uint64_t>(counter / 1000);
    }
    static void Reset() {
        counter = 0;
        Advance(0);
        hasCounter = true;
    }
};

CDispatchClock MakeClock() {
    return CDispatchClock({Fake::Wall, Fake::Frequency, Fake::Counter, Fake::Tick});
}

TEST(DispatchClock, ResolvesBelowAMillisecond) {
    Fake::Reset();
    CDispatchClock clock = MakeClock();
    const double t0 = clock.Now();
    Fake::counter += 250;                          // 0.25 ms on the counter, the wall clock unchanged
    EXPECT_NEAR(clock.Now() - t0, 0.00025, 1e-6);  // a double of 1.6e9 s resolves ~0.24 us
    EXPECT_NEAR(t0, 1'600'000'000.0, 1e-6);
}

TEST(DispatchClock, WithoutACounterItIsTheWallClock) {
    Fake::Reset();
    Fake::hasCounter = false;
    CDispatchClock clock = MakeClock();
    Fake::wallMs = 1234567;
    EXPECT_DOUBLE_EQ(clock.Now(), 1234.567);
    Fake::wallMs = 1234000;  // it follows the wall clock, back steps included
    EXPECT_DOUBLE_EQ(clock.Now(), 1234.0);
}

TEST(DispatchClock, WallClockStepsAreFollowedExceptSmallStepsBack) {
    struct Case {
        const char* name;
        double wallStepMs;        // applied to the wall clock alone
        double expectedChangeMs;  // of the next reading, compared with the last
    };
    const std::vector<Case> cases = {
        {"forward step is followed", 5000, 5000},
        {"small drift within 31.25 ms is ignored", 20, 0},
        {"step back below 2 s is hidden", -1500, 0},
        {"step back of 2 s or more is followed", -5000, -5000},
    };
    for (const Case& c : cases) {
        Fake::Reset();
        CDispatchClock clock = MakeClock();
        Fake::Advance(100);
        const double before = clock.Now() * 1000;
        Fake::wallMs += static_cast<int64_t>(c.wallStepMs);
        const double after = clock.Now() * 1000;
        EXPECT_NEAR(after - before, c.expectedChangeMs, 0.01) << c.name;
    }
}

TEST(DispatchClock, AHiddenStepBackHoldsUntilTimeCatchesUp) {
    Fake::Reset();
    CDispatchClock clock = MakeClock();
    const double start = clock.Now();
    Fake::wallMs -= 1000;
    std::vector<double> readings;
    for (int i = 0; i < 30; ++i) {
        Fake::Advance(50);
        Fake::wallMs -= 1000;  // Advance re-derives the wall clock; keep it stepped back
        readings.push_back(clock.Now());
    }
    for (size_t i = 1; i < readings.size(); ++i) {
        EXPECT_GE(readings[i], readings[i - 1]);
    }
    EXPECT_DOUBLE_EQ(readings[0], start);             // held
    EXPECT_NEAR(readings.back() - start, 0.5, 1e-6);  // 1500 ms later minus the 1000 ms step
}

TEST(DispatchClock, CounterDisagreeingWithTheTickCountReanchors) {
    Fake::Reset();
    CDispatchClock clock = MakeClock();
    Fake::Advance(10);
    const double before = clock.Now();
    // The counter leaps 800 ms while the tick count stands still; the wall clock
    // moves 780 ms, within the drift allowance, so only the tick rule can tell.
    Fake::counter += 800'000;
    Fake::wallMs += 780;
    EXPECT_NEAR((clock.Now() - before) * 1000, 780.0, 0.01);
}

}  // namespace
