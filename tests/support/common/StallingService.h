// A middleware service for tests of call time limits: it takes every "Hang" and answers it
// ("late") only once released, so the caller's connection stays open with nothing coming; any
// other request it answers at once with its argument "P1". Its loop runs on a thread of its own
// for the service's life. Link NQMWare.
#pragma once

#include <NQMWare/NQM_TServer.h>
#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TString.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>

namespace testsupport {

class StallingService : public NQM_TServer {
public:
    static constexpr const char* kName = "Stalling";
    // A "Hang" waits no longer for its release, so that a caller without a time limit cannot
    // stall a test for ever.
    static constexpr std::chrono::seconds kLongestStall{60};

    StallingService() : NQM_TServer(NQ_TString(kName)) {
        mLoop = std::async(std::launch::async, [this] { EventLoop(); });
    }
    ~StallingService() override { Stop(); }
    StallingService(const StallingService&) = delete;
    StallingService& operator=(const StallingService&) = delete;

    // Releases the stalled requests and ends the loop; the connection count stays readable.
    void Stop() {
        if (!mLoop.valid()) return;
        Release();
        Shutdown();
        mLoop.wait();
        mLoop = {};
    }

    // Answers the stalled "Hang" and every later one at once.
    void Release() {
        std::lock_guard<std::mutex> lock(mMutex);
        mReleased = true;
        mRelease.notify_all();
    }

    // Connections accepted so far.
    int Connections() const { return mConnections.load(); }
    // Requests taken so far, of any method.
    int Requests() const { return mRequests.load(); }
    // True once a "Hang" is held (or was answered), within the longest stall.
    bool WaitStalled() {
        std::unique_lock<std::mutex> lock(mMutex);
        return mRelease.wait_for(lock, kLongestStall, [this] { return mStalled; });
    }

    void Process(const NQ_TDict& request, NQ_TAny& answer) override {
        ++mRequests;
        if (!(request["M"] == NQ_TAny(NQ_TString("Hang")))) {
            answer = request["P1"];
            return;
        }
        std::unique_lock<std::mutex> lock(mMutex);
        mStalled = true;
        mRelease.notify_all();
        mRelease.wait_for(lock, kLongestStall, [this] { return mReleased; });
        answer = NQ_TAny(NQ_TString("late"));
    }
    void ConnectionAdded(uint32_t) override { ++mConnections; }

private:
    std::mutex mMutex;
    std::condition_variable mRelease;
    bool mReleased = false;
    bool mStalled = false;
    std::atomic<int> mConnections{0};
    std::atomic<int> mRequests{0};
    std::future<void> mLoop;
};

}  // namespace testsupport
