// Path evaluations on eight threads, each on its own copy of the fixture ticket: the
// evaluator shares nothing between threads (run under ThreadSanitizer).
#include "PathFixture.h"

#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each thread copies the fixture, so the writes below touch only that thread's ticket; the shared
// fixture is only read while it is copied.
TEST(ParameterPathConcurrency, EightThreadsOnTheirOwnCopies) {
    const DV_TTicket fixture = TicketTest::MakePathFixture();
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            DV_TTicket ticket(fixture);
            for (int i = 0; i < kRounds; ++i) {
                // Each thread and round writes a different number, e.g. thread 3 in round 5 writes
                // 905, so a value seen from another thread's copy fails the comparison.
                const NQ_TAny mine(int32_t{t * kRounds + i});
                ticket.SetParameterValue("Sub[TK_TTicket]/Mine", mine);
                // The read path has spaces inside the brackets, yet it must find the value written
                // through the path without them.
                if (ticket.GetParameterValue("Sub[ TK_TTicket ]/Mine") != mine) ++wrong;
                // The chain holds c with Q 1, and c's chain holds d with Q 2; index 1 must answer
                // 2.
                if (ticket.GetParameterValue("TicketChain[1]/Q") != NQ_TAny(int32_t{2})) ++wrong;
                if (ticket.GetParameterValue("D/E/F/G") != NQ_TAny("deep")) ++wrong;
                try {
                    ticket.GetParameterValue("Arr[2]/x");
                    // Reaching this line means the read returned normally, which counts as a
                    // failure.
                    ++wrong;
                } catch (const NQ_EException& e) {
                    if (e.NQ_Message() != NQ_TString("Illegal parameter node")) ++wrong;
                }
            }
        });
    }
    // All threads are joined before the counter is read, so the count covers every round.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
