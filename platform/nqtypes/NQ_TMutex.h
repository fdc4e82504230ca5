// A recursive mutex and its scoped guard.
#pragma once

#include <mutex>

// Recursive, so one thread may lock it again while holding it. It must unlock once for each lock.
class NQ_TMutex {
public:
    void Lock() { mMutex.lock(); }
    void Unlock() { mMutex.unlock(); }
    bool TryLock() { return mMutex.try_lock(); }
    // BasicLockable, for std guards.
    void lock() { mMutex.lock(); }
    void unlock() { mMutex.unlock(); }

private:
    std::recursive_mutex mMutex;
};

// Works with any M that has Lock and Unlock. Locks in the constructor and unlocks when the scope
// ends; copying is deleted so one lock is never released twice.
template <class M>
class NQ_TScopedLock {
public:
    explicit NQ_TScopedLock(M& m) : mMutex(m) { mMutex.Lock(); }
    ~NQ_TScopedLock() { mMutex.Unlock(); }
    NQ_TScopedLock(const NQ_TScopedLock&) = delete;
    NQ_TScopedLock& operator=(const NQ_TScopedLock&) = delete;

private:
    M& mMutex;
};
