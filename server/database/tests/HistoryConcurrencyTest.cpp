// One DV_THistory used by eight threads at once: previous-job lists and parameter look-ups,
// each list on a HistoryServer connection of its own, the look-ups through the pools.
#include "HistorySim.h"

#include <core/DV_TProxies.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using KelTrackParameters::JobEntryFetchResult;

// Each thread t skips t * 10 records, so skips run from 0 to 70. Every skip stays below kGenerated
// (450), so each thread expects a non-empty window.
constexpr int kThreads = 8;
constexpr int kRounds = 4;

// Each of the eight threads runs four rounds, and each round does one list and one parameter
// look-up. Failures are only counted inside the threads and are checked on the main thread after
// the joins.
TEST(HistoryConcurrency, EightThreadsListAndLookUp) {
    HistoryTest::AddGeneratedHistory(CoreTest::Sim());
    DV_THistory history(true, 5000);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The lambda captures t by value because the loop variable changes while the threads are
        // still running. The history and the counter are captured by reference.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // For example, t = 3 skips 30 records, so it expects 420 results, the first being
                // gen-419.pdf (newest first).
                std::vector<JobEntryFetchResult> results;
                // Skips of 0..7 x 10: every thread its own window of the same query.
                if (!history.GetPreviousJobs(HistoryTest::NamesBeginningWith(u"gen-"), results,
                                             t * 10, 5000) ||
                    results.size() != size_t(HistoryTest::kGenerated - t * 10) ||
                    results.front().fileName !=
                        NQ_TString(HistoryTest::GeneratedName(HistoryTest::kGenerated - 1 - t * 10))
                            .U16())
                    ++failures;
                JobEntryFetchResult entry;
                // Even threads look up the live task and odd threads look up the job found only in
                // the history, so both look-up paths run at the same time.
                if (t % 2 == 0) {
                    entry.fileName = u"brochure-a4.pdf";
                    entry.queueName = u"Preflight@Standard PDF";
                } else {
                    entry.fileName = u"menu-card.pdf";
                    entry.queueName = u"Imposition@4-up Sheetwise";
                }
                Vessa::ParametersPtr parameters;
                if (!history.GetJobParameters(entry, parameters) || !parameters ||
                    entry.jobID.empty())
                    ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // A count of 0 shows that every list closed its HistoryServer query, including under
    // contention.
    EXPECT_EQ(HistoryTest::OpenHistoryQueries(), 0u);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new CoreTest::CoreSim());
    return RUN_ALL_TESTS();
}
