/*
 * Runs a Threadable's Run on its own thread and tracks that thread. Thread forwards each operation
 * to a ThreadImp, and BoostThreadImp starts the runner and handles self-suspension and join.
 * RunnerEntry records the Thread in thread-local storage so the static calls (Exit, Sleep,
 * Suspend, Yield) can find the calling thread. It then stores Run's result or the exception Run
 * threw, marks the state finished and calls ThreadExited. The first Initializer adopts the thread
 * that builds it as the main thread, which Start and the destructor's termination and join skip.
 */
#include <KelNet/Thread.h>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <boost/thread/tss.hpp>

#include <chrono>
#include <memory>
#include <thread>

namespace KelNet {

namespace {

// Unwinds a thread from Thread::Exit to its runner.
class ThreadExitException : public Exception {
public:
    explicit ThreadExitException(void* value) : Exception("Thread exited"), mValue(value) {}
    Exception* clone() const override { return new ThreadExitException(*this); }
    std::uint32_t family() const override { return FourCharCode("thre"); }
    const char* familyName() const override { return "Thread exit"; }
    void* value() const { return mValue; }

private:
    void* mValue;
};

struct ThreadInfo {
    Thread* thread;
};

// Built on first use, so it already exists when kThreadInitializer adopts the main thread during
// static initialization.
boost::thread_specific_ptr<ThreadInfo>& CurrentThreadInfo() {
    static boost::thread_specific_ptr<ThreadInfo> info;
    return info;
}

// Counts live Initializer objects; only the first creates the main Thread and only the last
// deletes it.
unsigned gInitializerCount = 0;

enum ThreadState { kNotStarted = 0, kRunning = 1, kFinished = 2 };

}  // namespace

Thread* Thread::sMainThread = nullptr;

// The platform side of a Thread: state, exit value and the exception carried out.
class ThreadImp {
public:
    ThreadImp(Thread* owner, std::uint32_t flags, std::uint32_t stackSize)
        : mOwner(owner), mStackSize(stackSize), mFlags(flags) {}
    virtual ~ThreadImp() = default;
    ThreadImp(const ThreadImp&) = delete;
    ThreadImp& operator=(const ThreadImp&) = delete;

    void Start() {
        int expected = kNotStarted;
        // Only a thread that has not started moves to running, so a second Start, or one after
        // Terminate, does nothing.
        if (!mState.compare_exchange_strong(expected, kRunning)) return;
        try {
            DoStart();
        } catch (...) {
            // A failed start goes back to not-started, so Start can be tried again.
            mState.store(kNotStarted);
            throw;
        }
    }
    void Resume() { DoResume(); }
    void Terminate(bool force) {
        int expected = kNotStarted;
        // A thread that never started is only marked finished and can no longer start; a running
        // thread is told to stop; a finished thread is left alone.
        if (mState.compare_exchange_strong(expected, kFinished)) return;
        if (expected == kRunning) DoTerminate(force);
    }
    void* Join() {
        void* value = DoJoin();
        // BoostThreadImp's DoJoin always returns nullptr, so Join returns the value stored from
        // Run or Exit.
        if (value != nullptr) mExitValue = value;
        return mExitValue;
    }
    [[noreturn]] void Exit(void* value) {
        mExitValue = value;
        DoExit(value);
        // An override that returns still leaves the thread.
        throw ThreadExitException(value);
    }
    void Yield() { DoYield(); }
    void YieldIfTimeUp(std::uint32_t ms) { DoYieldIfTimeUp(ms); }
    void Sleep(std::uint32_t ms) { DoSleep(ms); }
    void SuspendSelf() { DoSuspendSelf(); }
    void ThrowIfHasException() {
        // Throws again, on the caller's thread, the clone stored by the runner; it is not cleared
        // here, so each call throws.
        if (!mException.empty()) throw ExceptionPtr(mException);
    }
    void AdoptCurrent() {
        DoAdoptCurrent();
        // The calling thread itself, not a new one, becomes this Thread for CurrentThread.
        CurrentThreadInfo().reset(new ThreadInfo{mOwner});
        mState.store(kRunning);
    }
    int State() const { return mState.load(); }

    static void RunnerEntry(ThreadImp* imp) {
        // Must come before Run, so that CurrentThread and the static calls inside Run find this
        // Thread.
        CurrentThreadInfo().reset(new ThreadInfo{imp->mOwner});
        imp->OnRunnerEnter();
        try {
            imp->mExitValue = imp->mOwner->CallRun();
        } catch (const ThreadExitException& e) {
            // Exit unwinds to here, and its value becomes the exit value.
            imp->mExitValue = e.value();
        } catch (const Exception& e) {
            // e is cloned because it dies with this handler; anything that is not an Exception
            // becomes an UnknownException.
            imp->mException.reset(e.clone());
        } catch (...) {
            imp->mException.reset(
                new UnknownException("Unknown exception caught in thread runner"));
        }
        // Finished is stored before ThreadExited runs, so Finished() is already true inside that
        // callback.
        imp->mState.store(kFinished);
        imp->mOwner->CallThreadExited();
        imp->OnRunnerLeave();
    }

protected:
    virtual void DoStart() = 0;
    virtual void DoSuspendSelf() = 0;
    virtual void DoResume() = 0;
    virtual void DoTerminate(bool force) = 0;
    virtual void* DoJoin() = 0;
    [[noreturn]] virtual void DoExit(void* value) { throw ThreadExitException(value); }
    virtual void DoYield() {}
    virtual void DoYieldIfTimeUp(std::uint32_t /*ms*/) {}
    virtual void DoSleep(std::uint32_t ms) = 0;
    virtual void OnRunnerEnter() {}
    virtual void OnRunnerLeave() {}
    virtual void DoAdoptCurrent() = 0;

    Thread* mOwner;
    std::uint32_t mStackSize;
    std::uint32_t mFlags;

private:
    std::atomic<int> mState{kNotStarted};
    void* mExitValue = nullptr;
    ExceptionPtr mException;
};

namespace {

class BoostThreadImp : public ThreadImp {
public:
    using ThreadImp::ThreadImp;
    ~BoostThreadImp() override {
        // A thread object that was never joined must not terminate the process.
        if (mThread && mThread->joinable()) mThread->detach();
    }

protected:
    void DoStart() override { mThread = std::make_unique<boost::thread>(&RunnerEntry, this); }
    // Suspension is cooperative: only the thread itself waits here, on mResumed, until Resume or
    // Terminate clears mSuspended; the loop covers spurious wakeups.
    void DoSuspendSelf() override {
        boost::unique_lock<boost::mutex> lock(mMutex);
        // A termination that came first is not lost: the thread does not suspend any more.
        if (mTerminating) return;
        mSuspended = true;
        while (mSuspended) mResumed.wait(lock);
    }
    void DoResume() override {
        boost::lock_guard<boost::mutex> lock(mMutex);
        // A Resume while nothing is suspended is dropped, not kept for a later Suspend.
        if (mSuspended) {
            mSuspended = false;
            mResumed.notify_one();
        }
    }
    // force is not used: termination only wakes a suspended thread and blocks later suspends, and
    // Run must react to RequestTermination itself.
    void DoTerminate(bool /*force*/) override {
        boost::lock_guard<boost::mutex> lock(mMutex);
        mTerminating = true;
        mSuspended = false;
        mResumed.notify_all();
    }
    void* DoJoin() override {
        if (mThread) {
            // A thread joining itself would wait for ever.
            if (mThread->get_id() == boost::this_thread::get_id()) return nullptr;
            if (mThread->joinable()) mThread->join();
            // Reset after joining, so later Join calls and the destructor find no thread.
            mThread.reset();
        }
        return nullptr;
    }
    void DoYield() override { boost::this_thread::yield(); }
    void DoSleep(std::uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
    }
    // An adopted thread has no boost::thread to join or detach.
    void DoAdoptCurrent() override { mThread.reset(); }

private:
    std::unique_ptr<boost::thread> mThread;
    bool mSuspended = false;
    bool mTerminating = false;
    boost::condition_variable mResumed;
    boost::mutex mMutex;
};

ThreadImp* CreateThreadImp(Thread* owner, std::uint32_t flags, std::uint32_t stackSize) {
    return new BoostThreadImp(owner, flags, stackSize);
}

Thread* RequireCurrentThread(const char* operation) {
    Thread* thread = Thread::CurrentThread();
    // A static call from a thread that has no Thread recorded throws NoObjectException with the
    // operation's name.
    if (thread == nullptr) throw NoObjectException(operation);
    return thread;
}

}  // namespace

Thread::Thread(Threadable& work, std::uint32_t flags, std::uint32_t stackSize) : mWork(&work) {
    Init(flags, stackSize);
}

// Without a Threadable, this Thread's own Run is called.
Thread::Thread(std::uint32_t flags, std::uint32_t stackSize) : mWork(this) {
    Init(flags, stackSize);
}

void Thread::Init(std::uint32_t flags, std::uint32_t stackSize) {
    mJoinOnDestruction = true;
    // Only one main thread may exist; a second request to adopt is dropped, and the Thread is
    // created as an ordinary one.
    if ((flags & kAdoptAsMainThread) != 0 && sMainThread != nullptr) flags &= ~kAdoptAsMainThread;
    mImp = CreateThreadImp(this, flags, stackSize);
    if ((flags & kAdoptAsMainThread) != 0) {
        mImp->AdoptCurrent();
        sMainThread = this;
    }
}

Thread::~Thread() {
    // The main thread is neither terminated nor joined; only its imp is deleted.
    if (this != sMainThread) {
        mWork->RequestTermination();
        // Terminate comes before Join so that a suspended thread is woken; Join is skipped when
        // the owner already joined.
        mImp->Terminate(true);
        if (mJoinOnDestruction) {
            // Cleared first, so the join happens at most once.
            mJoinOnDestruction = false;
            try {
                mImp->Join();
            } catch (...) {
            }
        }
    }
    delete mImp;
}

void Thread::Start() {
    if (this == sMainThread) return;
    mImp->Start();
}

void Thread::Resume() {
    mImp->Resume();
}

void Thread::Terminate(bool force) {
    mWork->RequestTermination();
    mImp->Terminate(force);
}

void* Thread::Join() {
    // After an explicit Join, the destructor does not join again.
    mJoinOnDestruction = false;
    return mImp->Join();
}

void Thread::ThrowIfHasException() {
    mImp->ThrowIfHasException();
}

bool Thread::Started() const {
    return mImp->State() != kNotStarted;
}

bool Thread::Finished() const {
    return mImp->State() == kFinished;
}

Thread* Thread::CurrentThread() {
    ThreadInfo* info = CurrentThreadInfo().get();
    return info != nullptr ? info->thread : nullptr;
}

// The static calls act on the calling thread, found through thread-local storage, not on a chosen
// Thread.
void Thread::Exit(void* value) {
    RequireCurrentThread("Thread::Exit")->PrivateExit(value);
}

void Thread::Yield() {
    RequireCurrentThread("Thread::Yield")->PrivateYield();
}

void Thread::YieldIfTimeUp(std::uint32_t ms) {
    RequireCurrentThread("Thread::YieldIfTimeUp")->PrivateYieldIfTimeUp(ms);
}

void Thread::Sleep(std::uint32_t ms) {
    RequireCurrentThread("Thread::Sleep")->PrivateSleep(ms);
}

void Thread::Suspend() {
    RequireCurrentThread("Thread::Suspend")->PrivateSuspend();
}

void* Thread::CallRun() {
    return mWork->Run();
}

void Thread::CallThreadExited() {
    mWork->ThreadExited();
}

void Thread::PrivateExit(void* value) {
    // The Threadable is told to stop before Exit throws out of Run.
    mWork->RequestTermination();
    mImp->Exit(value);
}

void Thread::PrivateSleep(std::uint32_t ms) {
    mImp->Sleep(ms);
}

void Thread::PrivateSuspend() {
    mImp->SuspendSelf();
}

void Thread::PrivateYield() {
    mImp->Yield();
}

void Thread::PrivateYieldIfTimeUp(std::uint32_t ms) {
    mImp->YieldIfTimeUp(ms);
}

Thread::Initializer::Initializer() {
    if (gInitializerCount++ == 0) {
        // The thread that loads the library becomes its main thread.
        class MainThread : public Thread {
        public:
            // sMainThread is checked again, so the flag is passed only while no main thread
            // exists.
            MainThread() : Thread(sMainThread == nullptr ? kAdoptAsMainThread : 0, 0) {}
        };
        // Not owned by anything here; the destructor below deletes it through sMainThread.
        if (sMainThread == nullptr) new MainThread();
    }
}

Thread::Initializer::~Initializer() {
    if (--gInitializerCount == 0 && sMainThread != nullptr) {
        Thread* main = sMainThread;
        delete main;
        sMainThread = nullptr;
    }
}

namespace {
const Thread::Initializer kThreadInitializer;
}  // namespace

}  // namespace KelNet
