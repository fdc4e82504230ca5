// The job service over the in-memory test model, called by parallel loopback clients.
#include "BenchService.h"
#include "SOAPTestClient.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using SOAPBench::Service;
using SOAPBench::TimedDatabase;

constexpr int kJobs = 10000;
constexpr int kClients = 20;
constexpr int kFilteredJobs = 50;
constexpr std::uint32_t kCallLimitMs = 120000;

// Each client thread sends its calls in turn; thread 0 first sets the job count and calls
// TakeHolds to throw away mutex holds recorded before the loop, so only this run's holds are
// reported.
void RunCalls(benchmark::State& state, const std::string& operation, const std::string& members) {
    SOAPBench::BenchService& service = Service();
    if (state.thread_index() == 0) {
        service.SetJobCount(kJobs);
        service.Database().TakeHolds();
    }
    std::uint64_t bytes = 0;
    std::uint64_t failures = 0;
    // The request members are built once, with ClientID first, and reused for every call.
    const std::string request = SOAPTest::StringMember("ClientID", service.ClientID()) + members;
    for (auto _ : state) {
        const SOAPTest::HTTPAnswer answer = SOAPTest::SendHTTP(
            service.Port(), SOAPTest::MakePost(SOAPTest::MakeEnvelope(operation, request)),
            kCallLimitMs);
        // A non-200 answer counts as a failure, but its body size is still added to the byte
        // total.
        if (answer.status != 200) ++failures;
        bytes += answer.body.size();
    }
    state.SetItemsProcessed(state.iterations());
    // kAvgIterations divides the byte total by iterations, giving the average answer size per
    // call.
    state.counters["answer_bytes"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    state.counters["failures"] = static_cast<double>(failures);
    if (state.thread_index() == 0) {
        // Read after this thread's calls; other threads may still be finishing theirs.
        const TimedDatabase::Holds holds = service.Database().TakeHolds();
        // A count of zero is treated as one so the average comes out 0 instead of dividing by
        // zero.
        const double count = holds.count == 0 ? 1.0 : static_cast<double>(holds.count);
        state.counters["mutex_hold_us_avg"] = static_cast<double>(holds.totalNs) / count / 1000.0;
        state.counters["mutex_hold_us_max"] = static_cast<double>(holds.maxNs) / 1000.0;
        state.counters["mutex_holds"] = static_cast<double>(holds.count);
    }
}

// Picks 50 evenly spaced job IDs with a stride of kJobs / kFilteredJobs = 200: 0, 200, …, 9800.
std::string FilteredJobs() {
    std::vector<std::string> ids;
    for (int i = 0; i < kFilteredJobs; ++i)
        ids.push_back(std::to_string(i * (kJobs / kFilteredJobs)));
    return SOAPTest::StructMember("JobFilter", SOAPTest::StringArrayMember("JobIDList", ids));
}

void BM_GetJobList(benchmark::State& state) {
    RunCalls(state, "GetJobList", "");
}

void BM_GetJobInfo(benchmark::State& state) {
    RunCalls(state, "GetJobInfo", "");
}

void BM_GetJobInfoFiltered(benchmark::State& state) {
    RunCalls(state, "GetJobInfo", FilteredJobs());
}

// Iterations are per thread, so with 20 threads this is 400 GetJobList calls in all.
BENCHMARK(BM_GetJobList)->Threads(kClients)->Iterations(20)->UseRealTime();
BENCHMARK(BM_GetJobInfo)->Threads(kClients)->Iterations(2)->UseRealTime();
BENCHMARK(BM_GetJobInfoFiltered)->Threads(kClients)->Iterations(50)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
