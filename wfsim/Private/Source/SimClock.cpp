/*
 * Keeps simulated time as microseconds since the epoch, advancing at mRate times the steady clock
 * from a base pair (mBaseSim, mBaseReal). SetRate and Step rebase that pair under the mutex and
 * then tell every observer the new time.
 */
#include <wfsim/SimClock.h>

#include <cmath>
#include <stdexcept>

namespace WorkflowSim {

SimClock::SimClock()
    : mBaseSim(std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count()),
      mBaseReal(Steady::now()) {}

int64_t SimClock::NowLocked() const {
    const auto real =
        std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - mBaseReal).count();
    // Example: at rate 2, 1.5 s of real time after the base adds 3,000,000 µs to mBaseSim; rate 0
    // holds the time still.
    return mBaseSim + static_cast<int64_t>(static_cast<double>(real) * mRate);
}

int64_t SimClock::NowMicros() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return NowLocked();
}

double SimClock::Rate() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRate;
}

void SimClock::SetRate(double rate) {
    if (!std::isfinite(rate) || rate < 0.0 || rate > kMaxRate)
        throw std::invalid_argument("clock rate out of range");
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Rebasing first keeps simulated time continuous; only its speed from this point on
        // changes.
        mBaseSim = NowLocked();
        mBaseReal = Steady::now();
        mRate = rate;
    }
    Notify();
}

void SimClock::Step(int64_t millis) {
    if (millis < 0 || millis > kMaxStepMillis)
        throw std::invalid_argument("clock step out of range");
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mBaseSim = NowLocked() + millis * 1000;
        mBaseReal = Steady::now();
    }
    Notify();
}

void SimClock::AddObserver(Observer observer) {
    std::lock_guard<std::mutex> lock(mMutex);
    mObservers.push_back(std::move(observer));
}

void SimClock::Notify() {
    std::vector<Observer> observers;
    int64_t now;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Observers run on a copy, outside the lock, so they can call back into the clock without
        // deadlocking on mMutex.
        observers = mObservers;
        now = NowLocked();
    }
    for (auto& observer : observers) observer(now);
}

}  // namespace WorkflowSim
