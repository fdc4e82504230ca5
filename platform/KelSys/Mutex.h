// Non-recursive lock. Take it through MutexGuard; Acquire/Release exist for
// the few callers whose lock spans are not scopes. lock/unlock make it usable
// with std::unique_lock and std::condition_variable_any.
#pragma once

#include <mutex>

namespace KelSys {

class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Acquire() { mutex_.lock(); }
    void Release() { mutex_.unlock(); }
    bool TryAcquire() { return mutex_.try_lock(); }

    void lock() { Acquire(); }
    void unlock() { Release(); }
    bool try_lock() { return TryAcquire(); }

private:
    std::mutex mutex_;
};

// Holds a Mutex for its scope.
class MutexGuard {
public:
    explicit MutexGuard(Mutex& mutex) : mutex_(mutex) { mutex_.Acquire(); }
    ~MutexGuard() { mutex_.Release(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex& mutex_;
};

}  // namespace KelSys
