#pragma once

#include <KelNet/ExceptionPtr.h>

#include <atomic>
#include <cstdint>

namespace KelNet {

class ThreadImp;

// A unit of work run by a Thread. Termination is cooperative: Run polls the flag.
class Threadable {
public:
    Threadable() = default;
    Threadable(const Threadable& other) : mTerminationRequested(other.TerminationRequested()) {}
    Threadable& operator=(const Threadable& other) {
        mTerminationRequested.store(other.TerminationRequested());
        return *this;
    }
    virtual ~Threadable() = default;

    // The body of the thread; the result becomes the thread's exit value.
    virtual void* Run() = 0;
    // Called on the thread after Run has ended; must not throw.
    virtual void ThreadExited() {}

    void RequestTermination() { mTerminationRequested.store(true); }
    bool TerminationRequested() const { return mTerminationRequested.load(); }

private:
    std::atomic<bool> mTerminationRequested{false};
};

// One platform thread that runs a Threadable (or the subclass's own Run).
class Thread : public Threadable {
public:
    // Bit 31 of the flags adopts the calling thread as the library's main thread.
    static constexpr std::uint32_t kAdoptAsMainThread = 0x80000000u;

    explicit Thread(Threadable& work, std::uint32_t flags = 0, std::uint32_t stackSize = 0);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Requests termination, resumes a suspended thread and joins it (unless already joined).
    ~Thread() override;

    void Start();
    void Resume();
    void Terminate(bool force);
    // Waits for the thread to end; returns its exit value.
    void* Join();
    // Rethrows, once, what Run threw, as an ExceptionPtr.
    void ThrowIfHasException();
    bool Started() const;
    bool Finished() const;

    // The calling thread's object; null on threads that the library did not start.
    static Thread* CurrentThread();
    // These act on the calling thread and throw NoObjectException outside a library thread.
    [[noreturn]] static void Exit(void* value);
    static void Yield();
    static void YieldIfTimeUp(std::uint32_t ms);
    // All ones sleeps about 49.7 days: a finite time, not an unlimited one.
    static void Sleep(std::uint32_t ms);
    static void Suspend();

    // One static instance per unit that uses threads; the first adopts the loading thread.
    class Initializer {
    public:
        Initializer();
        ~Initializer();
        Initializer(const Initializer&) = delete;
        Initializer& operator=(const Initializer&) { return *this; }
    };

    static Thread* sMainThread;

protected:
    explicit Thread(std::uint32_t flags = 0, std::uint32_t stackSize = 0);

private:
    friend class ThreadImp;
    void* Run() override { return nullptr; }
    void ThreadExited() override {}

    void Init(std::uint32_t flags, std::uint32_t stackSize);
    void* CallRun();
    void CallThreadExited();
    [[noreturn]] void PrivateExit(void* value);
    void PrivateSleep(std::uint32_t ms);
    void PrivateSuspend();
    void PrivateYield();
    void PrivateYieldIfTimeUp(std::uint32_t ms);

    Threadable* mWork;
    ThreadImp* mImp = nullptr;
    bool mJoinOnDestruction = true;
};

}  // namespace KelNet
