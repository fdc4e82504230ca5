/*
 * Reader-writer lock built from one mutex and one condition variable kept in a shared State.
 * Readers may share it while no writer holds it, and a writer needs both no readers and no other
 * writer. Each acquire waits in a loop, so a wakeup only triggers a re-check of the condition.
 * Each release updates the state under the mutex and then signals the condition.
 */
#include <KelNet/ReadWriteMutex.h>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

namespace KelNet {

struct ReadWriteMutex::State {
    bool writerActive = false;
    int readers = 0;
    boost::condition_variable mayBeFree;
    boost::mutex mutex;
};

ReadWriteMutex::ReadWriteMutex() : mState(std::make_shared<State>()) {}

ReadWriteMutex::~ReadWriteMutex() = default;

void ReadWriteMutex::AcquireReadLock() {
    boost::unique_lock<boost::mutex> lock(mState->mutex);
    while (mState->writerActive) mState->mayBeFree.wait(lock);
    ++mState->readers;
}

void ReadWriteMutex::AcquireWriteLock() {
    boost::unique_lock<boost::mutex> lock(mState->mutex);
    while (mState->writerActive || mState->readers > 0) mState->mayBeFree.wait(lock);
    mState->writerActive = true;
}

void ReadWriteMutex::ReleaseReadLock() {
    boost::lock_guard<boost::mutex> lock(mState->mutex);
    // Only the last reader to leave signals, because a waiting writer needs the count to reach
    // zero.
    if (--mState->readers == 0) mState->mayBeFree.notify_one();
}

void ReadWriteMutex::ReleaseWriteLock() {
    boost::lock_guard<boost::mutex> lock(mState->mutex);
    mState->writerActive = false;
    mState->mayBeFree.notify_one();
}

}  // namespace KelNet
