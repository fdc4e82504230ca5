/*
 * Checks that a server's processor runs one command at a time, and only on the thread that runs
 * EventLoop, while several client threads call it and another thread keeps adding services and
 * reading the locator's table; a second test checks that Shutdown from another thread ends
 * EventLoop. Processor reports through the Stats object given as its user pointer. The loop thread
 * stores its id before the promise is set, so every check against it sees the stored id.
 */
#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TClient.h>
#include <NQMWare/NQM_TLocator.h>
#include <NQMWare/NQM_TServer.h>
#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

// With 150 calls from each of 6 clients, the processor must count 900 calls in all at the end.
constexpr int kClients = 6;
constexpr int kCallsPerClient = 150;

struct Stats {
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    std::atomic<int> calls{0};
    // Written by the loop thread before `started` is set and read only by Processor, so no atomic
    // is needed.
    std::thread::id loopThread;
    std::atomic<bool> otherThread{false};
};

void Processor(NQM_TServer&, const NQ_TDict& request, NQ_TAny& answer, void* user) {
    auto* s = static_cast<Stats*>(user);
    if (std::this_thread::get_id() != s->loopThread) s->otherThread = true;
    // Raises maxInFlight to `now` only when larger; a failed compare_exchange_weak reloads `seen`,
    // so the loop ends once seen >= now, e.g. seen 1, now 2 stores 2.
    const int now = ++s->inFlight;
    int seen = s->maxInFlight.load();
    while (now > seen && !s->maxInFlight.compare_exchange_weak(seen, now)) {
    }
    ++s->calls;
    answer = request["P1"];
    --s->inFlight;
}

TEST(NQMWareConcurrency, CommandsRunOneAtATimeOnTheLoopThread) {
    NQM_TLocator locator(0);
    NQM_SetLocatorPort(locator.Port());
    Stats stats;
    NQM_TServer server(NQ_TString("ElemServer"));
    server.SetProcessor(&Processor, &stats);
    std::promise<void> started;
    std::thread loop([&] {
        stats.loopThread = std::this_thread::get_id();
        started.set_value();
        server.EventLoop();
    });
    started.get_future().wait();

    std::vector<std::future<int>> clients;
    for (int k = 0; k < kClients; ++k) {
        clients.push_back(std::async(std::launch::async, [k] {
            NQM_TClient c(NQ_TString(), "ElemServer");
            int ok = 0;
            for (int i = 0; i < kCallsPerClient; ++i) {
                // Values differ across clients because i stays below 150, e.g. client 2, call 5
                // gives 200005, so an answer sent to the wrong client fails the check.
                const int v = k * 100000 + i;
                if (NQ_DYNAMIC_CAST(NQ_TInt32, c.RPC("Echo", NQ_TAny(v))).Value() == v) ++ok;
            }
            return ok;
        }));
    }
    // Readers of the locator's table while services come and go.
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            NQM_TServer extra(NQ_TString("Extra"));
            (void)locator.Services();
        }
    });
    // Stopping churn only after every client is done keeps it running during all the calls.
    for (auto& f : clients) EXPECT_EQ(f.get(), kCallsPerClient);
    stop = true;
    churn.join();
    server.Shutdown();
    loop.join();
    EXPECT_EQ(stats.maxInFlight.load(), 1);
    EXPECT_FALSE(stats.otherThread.load());
    EXPECT_EQ(stats.calls.load(), kClients * kCallsPerClient);
    NQM_SetLocatorPort(0);
}

TEST(NQMWareConcurrency, ShutdownFromAnotherThreadEndsTheLoop) {
    NQM_TServer server{NQ_TString()};
    auto done = std::async(std::launch::async, [&] { server.EventLoop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.Shutdown();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
