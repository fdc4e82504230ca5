#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace WorkflowSim {

// The simulated clock that drives the installation's timed behaviour. It runs at a rate
// relative to real time (1 = real time, 0 = stopped, only stepped) and can be stepped
// forward. Time is counted in microseconds since the Unix epoch.
class SimClock {
public:
    using Observer = std::function<void(int64_t nowMicros)>;

    static constexpr double kMaxRate = 10000.0;
    static constexpr int64_t kMaxStepMillis = int64_t(366) * 24 * 3600 * 1000;

    SimClock();

    int64_t NowMicros() const;
    double Rate() const;

    // Throws std::invalid_argument for a negative, non-finite or too large rate.
    void SetRate(double rate);
    // Moves the clock forward; throws std::invalid_argument outside 0..kMaxStepMillis.
    void Step(int64_t millis);

    // Observers run after every change of rate or step, outside the clock's lock.
    void AddObserver(Observer observer);

private:
    using Steady = std::chrono::steady_clock;
    int64_t NowLocked() const;
    void Notify();

    mutable std::mutex mMutex;
    int64_t mBaseSim;
    Steady::time_point mBaseReal;
    double mRate = 1.0;
    std::vector<Observer> mObservers;
};

}  // namespace WorkflowSim
