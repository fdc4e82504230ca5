#include <KelSys/DebugLog.h>
#include <KelSys/Timer.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace KelSys {

// The one thread that delivers every timer's ticks. Never destroyed, so a
// timer stopped during static destruction still finds it.
class TimerService {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static TimerService& Instance() {
        static TimerService* service = new TimerService;
        return *service;
    }

    void Start(Timer* timer) {
        std::unique_lock<std::mutex> lock(mutex_);
        Remove(timer);
        entries_.push_back(Entry{timer, std::chrono::steady_clock::now() + Interval(timer)});
        if (!threadStarted_) {
            threadStarted_ = true;
            std::thread([this] { Run(); }).detach();
        }
        wakeUp_.notify_all();
    }

    void Stop(Timer* timer) {
        std::unique_lock<std::mutex> lock(mutex_);
        Remove(timer);
        // Wait for a tick of this timer on the timer thread, unless we are
        // that tick.
        if (std::this_thread::get_id() != threadId_) {
            tickDone_.wait(lock, [&] { return ticking_ != timer; });
        }
    }

    bool IsRunning(const Timer* timer) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Entry& entry : entries_) {
            if (entry.timer == timer) return true;
        }
        return false;
    }

private:
    struct Entry {
        Timer* timer;
        TimePoint due;
    };

    static std::chrono::steady_clock::duration Interval(const Timer* timer) {
        double ms = timer->intervalMilliseconds_;
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::milli>(ms));
    }

    void Remove(Timer* timer) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->timer == timer) {
                entries_.erase(it);
                return;
            }
        }
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        threadId_ = std::this_thread::get_id();
        while (true) {
            if (entries_.empty()) {
                wakeUp_.wait(lock);
                continue;
            }
            auto next = entries_.begin();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->due < next->due) next = it;
            }
            TimePoint now = std::chrono::steady_clock::now();
            if (next->due > now) {
                // A copy: the entry may move or go while the lock is released.
                const TimePoint due = next->due;
                wakeUp_.wait_until(lock, due);
                continue;
            }
            Timer* timer = next->timer;
            // The next tick is due one interval after this one was; after a
            // long stall, one interval from now (no burst of late ticks).
            next->due += Interval(timer);
            if (next->due < now) next->due = now + Interval(timer);
            ticking_ = timer;
            lock.unlock();
            try {
                timer->OnTimer();
            } catch (const std::exception& error) {
                DebugLog::Log("KelSys", DebugLog::kLevelError, "KelSys/Private/Source/Timer",
                              __LINE__, "timer tick failed: %s", error.what());
            } catch (...) {
                DebugLog::Log("KelSys", DebugLog::kLevelError, "KelSys/Private/Source/Timer",
                              __LINE__, "timer tick failed");
            }
            // The timer may be gone now (deleted in its own tick): only the
            // pointer value is used below.
            lock.lock();
            ticking_ = nullptr;
            tickDone_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::condition_variable tickDone_;
    std::vector<Entry> entries_;
    Timer* ticking_ = nullptr;
    std::thread::id threadId_;
    bool threadStarted_ = false;
};

Timer::Timer(double intervalMilliseconds) : intervalMilliseconds_(kMinimumIntervalMilliseconds) {
    // Written so that NaN ends at the minimum.
    if (intervalMilliseconds >= kMinimumIntervalMilliseconds) {
        intervalMilliseconds_ = intervalMilliseconds <= kMaximumIntervalMilliseconds
                                    ? intervalMilliseconds
                                    : kMaximumIntervalMilliseconds;
    }
}

Timer::~Timer() {
    Stop();
}

void Timer::Start() {
    TimerService::Instance().Start(this);
}

void Timer::Stop() {
    TimerService::Instance().Stop(this);
}

bool Timer::IsRunning() const {
    return TimerService::Instance().IsRunning(this);
}

}  // namespace KelSys
