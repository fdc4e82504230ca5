/*
 * Checks that Mutex is recursive and stays held until each Lock has its Unlock, and that MutexLock
 * releases while an exception unwinds. It also checks that ReadWriteMutex lets readers share while
 * a writer excludes everyone, and that assignment makes two objects use one lock. Short sleeps
 * give a blocked thread time to show it did not get through, so these checks rest on timing.
 */
#include <KelNet/Mutex.h>
#include <KelNet/ReadWriteMutex.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace KelNet;

namespace {

// 50 ms is long enough for a thread that could proceed to do so.
void WaitBriefly() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(MutexTest, RecursiveAndHeldUntilLastUnlock) {
    std::unique_ptr<Mutex> mutex(Mutex::Create());
    mutex->Lock();
    mutex->Lock();
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        MutexLock lock(*mutex);
        acquired = true;
    });
    // After one of the two unlocks the mutex is still held, so the other thread must still be
    // waiting.
    mutex->Unlock();
    WaitBriefly();
    EXPECT_FALSE(acquired.load());
    mutex->Unlock();
    other.join();
    EXPECT_TRUE(acquired.load());
}

TEST(MutexTest, LockGuardReleasesOnException) {
    std::unique_ptr<Mutex> mutex(Mutex::Create());
    try {
        MutexLock lock(*mutex);
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    std::atomic<bool> acquired{false};
    std::thread([&] {
        MutexLock lock(*mutex);
        acquired = true;
    }).join();
    EXPECT_TRUE(acquired.load());
}

TEST(ReadWriteMutexTest, ReadersShareWritersExclude) {
    ReadWriteMutex rw;
    rw.AcquireReadLock();
    std::atomic<int> state{0};
    std::thread reader([&] {
        rw.AcquireReadLock();
        state = 1;
        rw.ReleaseReadLock();
    });
    // A second reader gets in while the first read lock is held.
    reader.join();
    EXPECT_EQ(state.load(), 1);
    std::thread writer([&] {
        rw.AcquireWriteLock();
        state = 2;
        rw.ReleaseWriteLock();
    });
    // A read lock is still held, so the writer must still be waiting.
    WaitBriefly();
    EXPECT_EQ(state.load(), 1);
    rw.ReleaseReadLock();
    writer.join();
    EXPECT_EQ(state.load(), 2);
}

TEST(ReadWriteMutexTest, WriterBlocksBothAndAssignmentShares) {
    ReadWriteMutex first;
    ReadWriteMutex second;
    // After assignment, a write lock taken through first blocks readers and writers going through
    // second, so both objects use one lock.
    second = first;
    first.AcquireWriteLock();
    std::atomic<int> passed{0};
    std::thread reader([&] {
        second.AcquireReadLock();
        ++passed;
        second.ReleaseReadLock();
    });
    std::thread writer([&] {
        second.AcquireWriteLock();
        ++passed;
        second.ReleaseWriteLock();
    });
    WaitBriefly();
    EXPECT_EQ(passed.load(), 0);
    first.ReleaseWriteLock();
    reader.join();
    writer.join();
    EXPECT_EQ(passed.load(), 2);
}

}  // namespace
