#pragma once

namespace KelNet {

// An exclusive, recursive lock: the owner may lock it again and must unlock as often.
class Mutex {
public:
    virtual ~Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // A new unowned mutex owned by the caller.
    static Mutex* Create();

    virtual void Lock() = 0;
    virtual void Unlock() = 0;

protected:
    Mutex() = default;
};

// Holds a Mutex for the extent of a scope.
class MutexLock {
public:
    explicit MutexLock(Mutex& mutex) : mMutex(mutex) { mMutex.Lock(); }
    ~MutexLock() { mMutex.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mMutex;
};

}  // namespace KelNet
