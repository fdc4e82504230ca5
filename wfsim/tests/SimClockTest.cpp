/*
 * Unit tests for the simulated clock. A rate of zero freezes it, so only Step moves it, and Step
 * takes milliseconds while NowMicros reports microseconds. Rates or steps out of range throw
 * std::invalid_argument and leave the default rate of 1.0 in place. A rate of 1000 makes simulated
 * time outrun real time, and every step or rate change calls the registered observers with the new
 * time.
 */
#include <wfsim/SimClock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <stdexcept>

using WorkflowSim::SimClock;

TEST(SimClock, StoppedClockOnlyMovesWhenStepped) {
    SimClock clock;
    clock.SetRate(0.0);
    const int64_t t0 = clock.NowMicros();
    EXPECT_EQ(clock.NowMicros(), t0);
    clock.Step(1500);
    // Step counts in milliseconds, so 1500 ms reads back as 1,500,000 µs.
    EXPECT_EQ(clock.NowMicros(), t0 + 1500 * 1000);
}

TEST(SimClock, RejectsBadRatesAndSteps) {
    SimClock clock;
    struct Case {
        double rate;
    } rates[] = {{-1.0},
                 {SimClock::kMaxRate * 2},
                 {std::numeric_limits<double>::quiet_NaN()},
                 {std::numeric_limits<double>::infinity()}};
    for (const auto& c : rates)
        EXPECT_THROW(clock.SetRate(c.rate), std::invalid_argument) << c.rate;
    EXPECT_THROW(clock.Step(-1), std::invalid_argument);
    EXPECT_THROW(clock.Step(SimClock::kMaxStepMillis + 1), std::invalid_argument);
    // None of the refused calls changed the rate, so it is still the default.
    EXPECT_DOUBLE_EQ(clock.Rate(), 1.0);
}

TEST(SimClock, FastClockRunsAhead) {
    SimClock clock;
    clock.SetRate(1000.0);
    const int64_t t0 = clock.NowMicros();
    // 1000x: 20 ms of real time are at least 20 s of simulated time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(clock.NowMicros() - t0, int64_t(20) * 1000 * 1000);
}

TEST(SimClock, ObserversSeeEveryChange) {
    SimClock clock;
    clock.SetRate(0.0);
    std::atomic<int> calls{0};
    int64_t last = 0;
    clock.AddObserver([&](int64_t now) {
        ++calls;
        last = now;
    });
    clock.Step(10);
    // The count is checked straight after Step with no waiting, so the observer has to be called
    // within Step itself.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(last, clock.NowMicros());
    clock.SetRate(2.0);
    EXPECT_EQ(calls.load(), 2);
}
