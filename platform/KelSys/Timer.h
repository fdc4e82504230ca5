// Periodic timer: after Start, OnTimer is called every interval on the
// library's timer thread (one thread serves all timers, so a long tick delays
// the others). A timer may be deleted from within its own tick.
//
// Deleting a timer from another thread: a derived class must call Stop() at
// the start of its destructor (before its own members go); Stop waits for a
// tick running on the timer thread to end and prevents further ones. The
// base destructor stops too, as a last resort.
#pragma once

#include <cstdint>

namespace KelSys {

class Timer {
public:
    // Shortest and longest interval; others are brought into this range.
    static constexpr double kMinimumIntervalMilliseconds = 1.0;
    static constexpr double kMaximumIntervalMilliseconds = 86400000.0;

    // `intervalMilliseconds`: time between ticks.
    explicit Timer(double intervalMilliseconds);
    virtual ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Starts ticking (the first tick comes one interval from now); a second
    // Start restarts the interval.
    void Start();
    // No tick starts after Stop returns, and none is still running unless
    // Stop was called from within the tick itself.
    void Stop();
    bool IsRunning() const;

    double GetIntervalMilliseconds() const noexcept { return intervalMilliseconds_; }

protected:
    // The tick. An exception leaving it is logged and the timer goes on.
    virtual void OnTimer() = 0;

private:
    friend class TimerService;
    double intervalMilliseconds_;
};

}  // namespace KelSys
