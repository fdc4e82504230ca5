// A thread that runs a function with one argument or an NQ_IRunnable.
// Destroying the object asks the work to stop (StopRequested) and joins it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

class NQ_TThread;

class NQ_IRunnable {
public:
    virtual ~NQ_IRunnable() = default;
    virtual int Run(NQ_TThread& thread) = 0;
};

class NQ_TThread {
public:
    using TFunction = int (*)(void* argument);

    NQ_TThread(TFunction function, void* argument);
    // The runnable is not owned and must outlive the thread.
    explicit NQ_TThread(NQ_IRunnable& runnable);
    ~NQ_TThread();
    NQ_TThread(const NQ_TThread&) = delete;
    NQ_TThread& operator=(const NQ_TThread&) = delete;

    void Start();
    // Waits for the end; answers the work's result.
    int Join();
    void RequestStop() { mStop.store(true); }
    bool StopRequested() const { return mStop.load(); }
    bool IsRunning() const { return mRunning.load(); }

    // Pauses the calling thread.
    static void Sleep(uint32_t milliseconds);

private:
    TFunction mFunction = nullptr;
    void* mArgument = nullptr;
    NQ_IRunnable* mRunnable = nullptr;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mRunning{false};
    int mResult = 0;
};
