// An event broker scripted by the test, on the locator the process already uses: the service
// "EventBroker" answers "Subscribe", "AddFilter" and "Unsubscribe" (or refuses to subscribe),
// and each stream connection that presents a token gets "OK" and then the frames the test
// sends to it. Either step can be held instead, taken and never answered, as by a frozen
// broker.
#pragma once

#include <NQMWare/NQM_Net.h>
#include <NQMWare/NQM_TServer.h>
#include <nqtypes/nqtypes.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace CardoTest {

class FakeEventBroker {
public:
    // A hang guard, not a timing: every wait is met long before it in a healthy run.
    static constexpr auto kHangGuard = std::chrono::seconds(60);
    static constexpr int kPollMs = 50;

    FakeEventBroker() : mServer(NQ_TString("EventBroker")) {
        std::string error;
        mListenFd = nqm_net::ListenLoopback(0, error);
        if (mListenFd < 0) throw std::runtime_error("fake broker: " + error);
        mStreamPort = nqm_net::LocalPort(mListenFd);
        mServer.SetProcessor(&FakeEventBroker::Process, this);
        mLoop = std::async(std::launch::async, [this] { mServer.EventLoop(); });
        mAccept = std::thread([this] { AcceptLoop(); });
    }
    ~FakeEventBroker() {
        Release();
        mServer.Shutdown();
        mLoop.wait();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStopping = true;
        }
        mAccept.join();
        for (int& fd : mStreams) nqm_net::Close(fd);
        nqm_net::Close(mListenFd);
    }
    FakeEventBroker(const FakeEventBroker&) = delete;
    FakeEventBroker& operator=(const FakeEventBroker&) = delete;

    // While refusing, "Subscribe" fails as at a broker that is not running.
    void Refuse(bool refuse) {
        std::lock_guard<std::mutex> lock(mMutex);
        mRefusing = refuse;
    }
    // What the broker holds from now on: a "Subscribe" call or a stream's token.
    enum class Hold { kNothing, kSubscribe, kStream };
    void SetHold(Hold hold) {
        std::lock_guard<std::mutex> lock(mMutex);
        mHold = hold;
        mHolding = false;
    }
    // Waits until a call or a stream is held.
    bool WaitHolding() {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kHangGuard, [&] { return mHolding; });
    }
    // Drops what is held unanswered; later ones are answered.
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mHold = Hold::kNothing;
        }
        mChanged.notify_all();
    }
    size_t Subscriptions() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mFilters.size();
    }
    size_t Refusals() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mRefusals;
    }
    // The filters added to each subscription, in order.
    std::vector<std::vector<NQ_TDict>> Filters() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mFilters;
    }
    // Waits until `count` streams have been opened.
    bool WaitForStreams(size_t count) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kHangGuard, [&] { return mStreams.size() >= count; });
    }
    // To the newest stream.
    void Send(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mMutex);
        nqm_net::SendAll(mStreams.back(), bytes, nqm_net::DeadlineIn(10000));
    }
    void SendEvent(const NQ_TDict& event) { Send(Frame(NQ_PackValue(NQ_TAny(event)))); }
    // Ends the newest stream, as a broker that goes away.
    void CloseStream() {
        std::lock_guard<std::mutex> lock(mMutex);
        ::shutdown(mStreams.back(), SHUT_RDWR);
    }

    // A frame: the 4-byte big-endian length, then the payload.
    static std::string Frame(const std::string& payload) {
        const auto size = static_cast<uint32_t>(payload.size());
        std::string frame{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                          static_cast<char>(size >> 8), static_cast<char>(size)};
        return frame + payload;
    }

private:
    static void Process(NQM_TServer&, const NQ_TDict& request, NQ_TAny& answer, void* user) {
        auto& self = *static_cast<FakeEventBroker*>(user);
        const NQ_TString& method = NQ_DYNAMIC_CAST(NQ_TString, request["M"]);
        std::unique_lock<std::mutex> lock(self.mMutex);
        if (method == "Subscribe") {
            if (self.Held(lock, Hold::kSubscribe))
                NQ_THROW(NQ_EException(NQ_TString("released unanswered")));
            if (self.mRefusing) {
                ++self.mRefusals;
                NQ_THROW(NQ_EException(NQ_TString("event broker is not running")));
            }
            self.mFilters.emplace_back();
            NQ_TDict subscription;
            subscription["ID"] = NQ_TAny(NQ_TUInt64(self.mFilters.size()));
            subscription["Token"] = NQ_TAny(NQ_TString("token"));
            subscription["Port"] = NQ_TAny(NQ_TUInt16(self.mStreamPort));
            answer = NQ_TAny(subscription);
        } else if (method == "AddFilter") {
            self.mFilters.back().push_back(NQ_DYNAMIC_CAST(NQ_TDict, request["P3"]));
            answer = NQ_TAny(NQ_TBool(true));
        } else if (method == "Unsubscribe") {
            answer = NQ_TAny(NQ_TBool(true));
        } else {
            NQ_THROW(NQ_EException(NQ_TString("No such method"), NQ_TAny(method)));
        }
    }

    void AcceptLoop() {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mMutex);
                if (mStopping) return;
            }
            pollfd p{mListenFd, POLLIN, 0};
            if (::poll(&p, 1, kPollMs) != 1) continue;
            int fd = nqm_net::Accept(mListenFd);
            if (fd < 0) continue;
            // The token line, then "OK".
            std::string line;
            char c = 0;
            while (line.size() < 64) {
                pollfd in{fd, POLLIN, 0};
                if (::poll(&in, 1, 10000) != 1 || ::recv(fd, &c, 1, 0) != 1 || c == '\n') break;
                line.push_back(c);
            }
            {
                std::unique_lock<std::mutex> lock(mMutex);
                if (Held(lock, Hold::kStream)) {
                    nqm_net::Close(fd);
                    continue;
                }
            }
            nqm_net::SendAll(fd, "OK\n", nqm_net::DeadlineIn(10000));
            {
                std::lock_guard<std::mutex> lock(mMutex);
                mStreams.push_back(fd);
            }
            mChanged.notify_all();
        }
    }

    // True when `step` was held, once released; under mMutex.
    bool Held(std::unique_lock<std::mutex>& lock, Hold step) {
        if (mHold != step) return false;
        mHolding = true;
        mChanged.notify_all();
        mChanged.wait_for(lock, kHangGuard, [&] { return mHold != step; });
        return true;
    }

    NQM_TServer mServer;
    int mListenFd = -1;
    uint16_t mStreamPort = 0;
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    bool mRefusing = false;
    Hold mHold = Hold::kNothing;
    bool mHolding = false;
    bool mStopping = false;
    size_t mRefusals = 0;
    std::vector<std::vector<NQ_TDict>> mFilters;
    std::vector<int> mStreams;
    std::future<void> mLoop;
    std::thread mAccept;
};

}  // namespace CardoTest
