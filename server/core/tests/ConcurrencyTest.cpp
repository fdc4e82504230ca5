// Hand-outs, logins, logouts and session clearing from many threads at once.
#include "AccessRightsFixture.h"

#include <core/DV_TProxyPool.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace CoreTest;

// Eight threads are enough to hold more proxies than any pool in this file keeps.
constexpr int kThreads = 8;

// Each of 8 threads takes a proxy 40 times from a pool of at most three. A pointer already in the
// mutex-guarded set means two threads held one proxy at the same time. The pool sees 8 × 40 = 320
// hand-outs, and with eight holders it grows to its limit of three.
TEST(PoolConcurrencyTest, NoProxyIsEverHeldTwice) {
    DV_TProxyPool<Logon_TProxy> pool(1, 3, NQ_TString("127.0.0.1"));
    constexpr int kRounds = 40;
    std::mutex heldMutex;
    std::set<Logon_TProxy*> held;
    std::atomic<int> shared{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                auto proxy = pool.Get();
                {
                    std::lock_guard<std::mutex> lock(heldMutex);
                    // insert answers false in .second when the pointer is already recorded, which
                    // means another thread still holds this proxy.
                    if (!held.insert(proxy.get()).second) ++shared;
                }
                try {
                    proxy->GetNQAdmins();
                } catch (const NQ_EException&) {
                    ++failures;
                }
                // This guard is destroyed before `proxy`, so the pointer leaves the set before the
                // proxy goes back to the pool. No other thread can receive it while it is still
                // recorded.
                std::lock_guard<std::mutex> lock(heldMutex);
                held.erase(proxy.get());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(shared.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    const NQ_TDict stats = pool.GetStatistics();
    EXPECT_EQ(Statistic(stats, "Requests"), static_cast<uint32_t>(kThreads * kRounds));
    EXPECT_EQ(Statistic(stats, "Pool size"), 3u);
}

class SessionConcurrencyTest : public AccessRightsFixture {};

// Even threads log in as olaf and odd threads as petra, from three loopback peers. Each thread
// logs out after every odd round, and thread 0 clears all sessions halfway through its rounds,
// while the other threads keep logging in and out.
TEST_F(SessionConcurrencyTest, LoginLogoutAndClearOnEightThreads) {
    constexpr int kRounds = 6;
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::u16string user = t % 2 == 0 ? u"olaf" : u"petra";
            const KelNet::InternetAddress peer = Peer(kLoopback + static_cast<uint32_t>(t % 3));
            for (int i = 0; i < kRounds; ++i) {
                if (rights->Login(peer, user, user + u"-demo") != 0) ++refused;
                if (i % 2 == 1) rights->Logout("x", peer, user);
                if (t == 0 && i == kRounds / 2) rights->ClearSessions();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(refused.load(), 0);
    const size_t kept = rights->GetSessionCount();
    // Logouts in rounds 1, 3 and 5 leave at most three of each thread's six logins, so the bound
    // is 8 × 6 / 2 = 24.
    EXPECT_LE(kept, static_cast<size_t>(kThreads * kRounds / 2));
    // The LogonServer learns of logins and logouts asynchronously, so the sessions it tags "Dovel"
    // are polled until they match the count the rights object keeps.
    EXPECT_TRUE(Eventually([kept] { return DovelSessions() == kept; }));
    rights->ClearSessions();
    EXPECT_TRUE(Eventually([] { return DovelSessions() == 0; }));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new CoreTest::CoreSim());
    return RUN_ALL_TESTS();
}
