/*
 * Tests KelNet::Thread's life cycle through Work, a Threadable whose Mode picks how Run ends. Run
 * can return, call Exit, throw a library or a foreign exception, catch its own Exit, or poll until
 * termination is requested. The checks cover the exit value from Join, exceptions carried to the
 * joiner by ThrowIfHasException, and Finished turning true before ThreadExited completes. They
 * also cover threads that never start, destruction of running and suspended threads, and what the
 * static calls do on threads the library did not create. Each test waits on Join or on atomics
 * shared with the running thread.
 */
#include <KelNet/Exception.h>
#include <KelNet/ExceptionPtr.h>
#include <KelNet/Thread.h>
#include <KelNet/ThreadPool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

using namespace KelNet;

namespace {

// Only its address is used, as an exit value the tests can recognise.
int gValue = 0;

class Work : public Threadable {
public:
    enum Mode { kReturn, kExit, kThrowKelNet, kThrowForeign, kExitCaught, kWaitForTermination };
    explicit Work(Mode mode) : mMode(mode) {}

    // Records the running Thread so the test can compare it with the Thread object it started.
    void* Run() override {
        current = Thread::CurrentThread();
        switch (mMode) {
            case kReturn:
                return &gValue;
            case kExit:
                // Exit leaves Run by throwing an Exception, as kExitCaught shows, so control never
                // falls into the next case.
                Thread::Exit(&gValue);
            case kThrowKelNet:
                throw SocketException(7, "recv()");
            case kThrowForeign:
                throw std::runtime_error("foreign");
            case kExitCaught:
                try {
                    Thread::Exit(&gValue);
                } catch (const Exception&) {
                }
                return nullptr;
            case kWaitForTermination:
                while (!TerminationRequested()) Thread::Sleep(1);
                return nullptr;
        }
        return nullptr;
    }
    void ThreadExited() override {
        // Slow enough that Finished() is seen before this has completed.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        exited.store(true);
    }

    // Written by ThreadExited on the worker and read by the test thread, hence atomic.
    std::atomic<bool> exited{false};
    Thread* current = nullptr;

private:
    Mode mMode;
};

TEST(ThreadTest, ExitValueThroughReturnAndExit) {
    for (Work::Mode mode : {Work::kReturn, Work::kExit}) {
        Work work(mode);
        Thread thread(work);
        EXPECT_FALSE(thread.Started());
        thread.Start();
        EXPECT_TRUE(thread.Started());
        // Join returns the same pointer whether Run returned it or passed it to Exit.
        EXPECT_EQ(thread.Join(), &gValue);
        EXPECT_TRUE(work.exited.load());
        EXPECT_TRUE(thread.Finished());
        EXPECT_EQ(work.current, &thread);
        EXPECT_NO_THROW(thread.ThrowIfHasException());
        EXPECT_EQ(thread.Join(), &gValue);  // a second join returns the same value at once
    }
}

TEST(ThreadTest, CaughtExitCancelsTheExit) {
    Work work(Work::kExitCaught);
    Thread thread(work);
    thread.Start();
    EXPECT_EQ(thread.Join(), nullptr);  // Run went on and returned null
    // Catching the Exit exception still leaves the termination request set.
    EXPECT_TRUE(work.TerminationRequested());
}

// Hands what ThrowIfHasException throws to check; a failure when it throws nothing.
template <class Check>
void CheckCarriedException(Thread& thread, const Check& check) {
    try {
        // The exception arrives as an ExceptionPtr, not as its original type.
        thread.ThrowIfHasException();
        ADD_FAILURE() << "nothing thrown";
    } catch (const ExceptionPtr& e) {
        check(e);
    }
}

TEST(ThreadTest, KelNetExceptionIsCarriedOutOnce) {
    Work work(Work::kThrowKelNet);
    Thread thread(work);
    thread.Start();
    thread.Join();
    CheckCarriedException(thread, [](const ExceptionPtr& e) {
        // The family code and message of the SocketException thrown in Run survive the trip to the
        // joining thread.
        EXPECT_EQ(e.family(), FourCharCode("scke"));
        std::string a, b;
        EXPECT_EQ(e.message(a), SocketException(7, "recv()").message(b));
    });
    // The carried exception is thrown only once and is then cleared.
    EXPECT_NO_THROW(thread.ThrowIfHasException());
}

TEST(ThreadTest, ForeignExceptionBecomesUnknownException) {
    Work work(Work::kThrowForeign);
    Thread thread(work);
    thread.Start();
    thread.Join();
    CheckCarriedException(thread, [](const ExceptionPtr& e) {
        EXPECT_EQ(e.family(), FourCharCode("unkn"));
        // Anything not derived from the library's Exception arrives with this fixed message.
        EXPECT_STREQ(e.what(), "Unknown exception caught in thread runner");
    });
}

TEST(ThreadTest, FinishedBeforeThreadExitedCompletes) {
    Work work(Work::kReturn);
    Thread thread(work);
    thread.Start();
    while (!thread.Finished()) std::this_thread::yield();
    // Finished is already true while ThreadExited is still in its 20 ms sleep. Join waits for that
    // callback to end.
    EXPECT_FALSE(work.exited.load());
    thread.Join();
    EXPECT_TRUE(work.exited.load());
}

TEST(ThreadTest, NeverStartedThread) {
    Work work(Work::kReturn);
    Thread thread(work);
    // Join on a thread that never started returns null at once.
    EXPECT_EQ(thread.Join(), nullptr);
    Thread other(work);
    // Terminating before Start makes the thread count as finished.
    other.Terminate(false);
    EXPECT_TRUE(other.Finished());
    other.Start();  // a terminated thread never runs
    EXPECT_EQ(other.Join(), nullptr);
}

TEST(ThreadTest, DestructionRequestsTerminationAndJoins) {
    Work work(Work::kWaitForTermination);
    {
        Thread thread(work);
        thread.Start();
        // The 20 ms lets Run reach its polling loop. The destructor must request termination, or
        // that loop never ends and the join inside it hangs.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(work.exited.load());
}

class Suspending : public Thread {
public:
    // Terminates and joins here so Run has stopped before this class's phase member is destroyed.
    ~Suspending() override {
        Terminate(false);
        Join();
    }
    std::atomic<int> phase{0};

private:
    void* Run() override {
        phase = 1;
        // Blocks this thread until Resume or a termination request.
        Thread::Suspend();
        phase = 2;
        return nullptr;
    }
};

TEST(ThreadTest, SuspendUntilResumedAndDestroySuspended) {
    {
        Suspending thread;
        thread.Start();
        while (thread.phase.load() == 0) std::this_thread::yield();
        // After 50 ms the phase is still 1, which shows Suspend really blocks.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(thread.phase.load(), 1);
        thread.Resume();
        thread.Join();
        EXPECT_EQ(thread.phase.load(), 2);
    }
    Suspending suspended;
    suspended.Start();
    while (suspended.phase.load() == 0) std::this_thread::yield();
    // Leaving the scope resumes and joins it, also when the termination comes before the
    // thread has begun to wait.
}

TEST(ThreadTest, StaticOperationsOutsideLibraryThreads) {
    // The test's own thread loaded the library, so it is the adopted main thread.
    EXPECT_EQ(Thread::CurrentThread(), Thread::sMainThread);
    EXPECT_NE(Thread::CurrentThread(), nullptr);
    EXPECT_NO_THROW(Thread::Sleep(0));
    EXPECT_NO_THROW(Thread::YieldIfTimeUp(5));
    // On the adopted main thread, Exit throws instead of ending the thread.
    EXPECT_THROW(Thread::Exit(nullptr), Exception);

    // A std::async thread is unknown to the library. CurrentThread is null there, and Sleep and
    // YieldIfTimeUp throw NoObjectException, whose what() names the call.
    auto names = std::async(std::launch::async, [] {
        std::string seen;
        try {
            Thread::Sleep(1);
        } catch (const NoObjectException& e) {
            seen += e.what();
        }
        try {
            Thread::YieldIfTimeUp(1);
        } catch (const NoObjectException& e) {
            seen += std::string(",") + e.what();
        }
        return std::make_pair(Thread::CurrentThread() == nullptr, seen);
    });
    const auto result = names.get();
    EXPECT_TRUE(result.first);
    // Both messages appear in call order, joined by a comma.
    EXPECT_EQ(result.second, "Thread::Sleep,Thread::YieldIfTimeUp");

    // Pool workers are not library threads either.
    std::promise<std::string> fromWorker;
    {
        ThreadPool pool(1);
        pool.Execute([&fromWorker] {
            try {
                Thread::Suspend();
                fromWorker.set_value("no exception");
            } catch (const NoObjectException& e) {
                fromWorker.set_value(e.what());
            }
        });
        // If Suspend blocked instead of throwing, this get() would never return.
        EXPECT_EQ(fromWorker.get_future().get(), "Thread::Suspend");
    }
}

}  // namespace
