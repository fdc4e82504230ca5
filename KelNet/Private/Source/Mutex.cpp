#include <KelNet/Mutex.h>

#include <mutex>

namespace KelNet {

namespace {

class MutexImp : public Mutex {
public:
    void Lock() override { DoLock(); }
    void Unlock() override { DoUnlock(); }

protected:
    virtual void DoLock() = 0;
    virtual void DoUnlock() = 0;
};

// Recursive, and only the owner unlocks: the behaviour callers rely on.
class MutexImpPosix : public MutexImp {
protected:
    void DoLock() override { mMutex.lock(); }
    void DoUnlock() override { mMutex.unlock(); }

private:
    std::recursive_mutex mMutex;
};

}  // namespace

Mutex* Mutex::Create() {
    return new MutexImpPosix();
}

}  // namespace KelNet
