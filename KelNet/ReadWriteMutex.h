#pragma once

#include <memory>

namespace KelNet {

// A reader/writer lock. Assignment makes the target share the source's lock state.
class ReadWriteMutex {
public:
    ReadWriteMutex();
    ReadWriteMutex(const ReadWriteMutex& other) = default;
    ReadWriteMutex& operator=(const ReadWriteMutex& other) = default;
    ~ReadWriteMutex();

    void AcquireReadLock();
    void AcquireWriteLock();
    void ReleaseReadLock();
    void ReleaseWriteLock();

private:
    struct State;
    std::shared_ptr<State> mState;
};

}  // namespace KelNet
