/*
 * Runs either an NQ_IRunnable or a plain function with an argument on a std::thread, and keeps its
 * int result for Join.
 */
#include <nqtypes/NQ_TThread.h>

#include <chrono>

NQ_TThread::NQ_TThread(TFunction function, void* argument)
    : mFunction(function), mArgument(argument) {}

NQ_TThread::NQ_TThread(NQ_IRunnable& runnable) : mRunnable(&runnable) {}

NQ_TThread::~NQ_TThread() {
    // Asks the body to stop before joining, so the destructor does not wait on a body that checks
    // that request.
    RequestStop();
    if (mThread.joinable()) mThread.join();
}

void NQ_TThread::Start() {
    if (mThread.joinable()) return;
    mRunning.store(true);
    mThread = std::thread([this] {
        // A runnable takes precedence over a function; with neither, the result is 0.
        mResult = mRunnable ? mRunnable->Run(*this) : (mFunction ? mFunction(mArgument) : 0);
        mRunning.store(false);
    });
}

int NQ_TThread::Join() {
    if (mThread.joinable()) mThread.join();
    return mResult;
}

void NQ_TThread::Sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
