// Helpers of the zero-config tests: the fake DNS-SD library's control, a fixture that checks
// the fake is what this process loaded and that every test leaves it clean, waits on
// conditions, and a receiver that records the browser's messages.
#pragma once

#include <KelNet/DNSSDLibrary.h>
#include <KelSys/Broadcaster.h>
#include <KelSys/FourCharCode.h>

#include "FakeDnsSd.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace dnssdtest {

// Longest wait for something the timer thread does (a tick comes every 2 ms).
constexpr auto kWaitLimit = std::chrono::seconds(20);

inline FakeDnsSd::Control& Fake() {
    FakeDnsSd::Control* control = FakeDnsSd::Engine();
    if (control == nullptr) throw std::runtime_error("the fake DNS-SD library is not loaded");
    return *control;
}

// Polls `condition` until it holds or kWaitLimit passes.
inline bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline size_t CountCalls(const std::string& function) {
    size_t count = 0;
    for (const FakeDnsSd::Call& call : Fake().Calls()) {
        if (call.function == function) ++count;
    }
    return count;
}

inline std::vector<FakeDnsSd::Call> CallsOf(const std::string& function) {
    std::vector<FakeDnsSd::Call> out;
    for (const FakeDnsSd::Call& call : Fake().Calls()) {
        if (call.function == function) out.push_back(call);
    }
    return out;
}

// Tests over the fake: it must be the library this process loaded at start (through
// KELNET_DNSSD_LIBRARY), and each test leaves no reference behind and misuses none.
class FakeLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(FakeDnsSd::Engine(), nullptr) << "KELNET_DNSSD_LIBRARY must name the fake";
        ASSERT_TRUE(KelNet::DNSSDLibrary::Shared().IsAvailable());
        Fake().Reset();
        ASSERT_TRUE(Fake().LiveRefs("").empty());
    }
    void TearDown() override {
        // A resolver that answered ends itself on the timer thread just after its message.
        WaitUntil([] { return Fake().LiveRefs("").empty(); });
        for (KelNet::DNSServiceRef ref : Fake().LiveRefs("")) {
            for (const FakeDnsSd::Call& call : Fake().Calls()) {
                if (call.ref == ref) ADD_FAILURE() << "reference left by " << call.function;
            }
        }
        EXPECT_TRUE(Fake().LiveRefs("").empty()) << "references left";
        EXPECT_EQ(Fake().BadDeallocations(), 0u);
        EXPECT_EQ(Fake().BadProcessCalls(), 0u);
    }
};

// Records the codes of the messages it receives; `onMessage` runs inside the delivery.
class MessageRecorder : public KelSys::BroadcastReceiver {
public:
    std::function<void(uint32_t)> onMessage;

    bool ReceiveMessage(const KelSys::Broadcaster*, uint32_t code,
                        KelSys::BroadcastParameter*) override {
        if (onMessage) onMessage(code);
        std::lock_guard<std::mutex> lock(mMutex);
        mCodes.push_back(code);
        mChanged.notify_all();
        return true;
    }
    std::vector<uint32_t> Codes() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCodes;
    }
    size_t Count(uint32_t code) const {
        std::lock_guard<std::mutex> lock(mMutex);
        size_t n = 0;
        for (uint32_t c : mCodes) n += c == code;
        return n;
    }
    // Waits until `count` messages of `code` came.
    bool WaitFor(uint32_t code, size_t count = 1) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kWaitLimit, [&] {
            size_t n = 0;
            for (uint32_t c : mCodes) n += c == code;
            return n >= count;
        });
    }

private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<uint32_t> mCodes;
};

inline constexpr uint32_t kZCas = KelSys::MakeFourCharCode("ZCas");
inline constexpr uint32_t kZCrs = KelSys::MakeFourCharCode("ZCrs");

}  // namespace dnssdtest
