// The job database against scripted sibling services on a locator of its own (the unit tests'
// fake installation): a boot of 100,000 tasks in pages of 100, the memory a job costs with and
// without a 50-message log, the longest wait of a probe thread for the access mutex while a
// boot runs, the same wait during submissions, AddJob at a full cache, and the event thread
// applying task events with client contexts that follow every job.
#include "EventBenchSupport.h"
#include "FakeInstallation.h"

#include <core/DV_TProxies.h>
#include <core/TM_TProxy.h>
#include <database/DV_TDatabase.h>
#include <database/DV_TQueue.h>
#include <database/DV_TSubmit.h>

#include <Vessa/JobLog.h>
#include <Vessa/VessaMessaging.h>
#include <VessaSOAPServer/SOAPClient.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSys/DebugLog.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace DatabaseTest;
using namespace EventBench;

constexpr int kBootTasks = 100000;
constexpr int kLogMessages = 50;

std::vector<NQ_TArray> Tasks(int count) {
    std::vector<NQ_TArray> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        rows.push_back(
            TaskRow({.id = std::string("t").append(std::to_string(i)), .created = 10000000 - i}));
    return rows;
}

void ServeTasks(int count, int messages = 0) {
    TaskManagerScript script;
    script.rows = Tasks(count);
    if (messages > 0) {
        std::vector<NQ_TDict> log;
        for (int m = 0; m < messages; ++m) {
            NQ_TDict message;
            message["Message"] = NQ_TAny(NQ_TString("Step " + std::to_string(m) + " done"));
            message["Severity"] = NQ_TAny(NQ_TString("INFO"));
            message["Created"] = NQ_TAny(NQ_TTime(1000 + m));
            log.push_back(message);
        }
        for (const auto& row : script.rows)
            script.messages[NQ_DYNAMIC_CAST(NQ_TString, row[0]).Utf8()] = log;
    }
    Fakes::SetTaskManager(script);
}

size_t HeapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks;
}

void BM_BootTasks(benchmark::State& state) {
    ServeTasks(kBootTasks);
    for (auto _ : state) {
        DV_TDatabase database(0, std::nullopt);
        database.Boot();
        if (database.GetNumberOfJobs() != static_cast<uint32_t>(kBootTasks))
            state.SkipWithError("not every task was loaded");
    }
    const double pages = kBootTasks / double(DV_TDatabase::kTaskPageSize);
    state.counters["pages_per_s"] =
        benchmark::Counter(pages * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["tasks"] = kBootTasks;
}
BENCHMARK(BM_BootTasks)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The longest time a probe thread waits for the access mutex while a boot runs: the boot holds
// it for the whole task synchronisation.
void BM_AccessMutexWaitDuringBoot(benchmark::State& state) {
    ServeTasks(kBootTasks);
    double longestMs = 0;
    for (auto _ : state) {
        DV_TDatabase database(0, std::nullopt);
        std::atomic<bool> done{false};
        std::thread probe([&] {
            while (!done.load()) {
                const auto start = std::chrono::steady_clock::now();
                database.AcquireAccessObjectMutex();
                database.ReleaseAccessObjectMutex();
                const double ms = std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - start)
                                      .count();
                longestMs = std::max(longestMs, ms);
                std::this_thread::yield();
            }
        });
        database.Boot();
        done = true;
        probe.join();
    }
    state.counters["longest_wait_ms"] = longestMs;
}
BENCHMARK(BM_AccessMutexWaitDuringBoot)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Submissions one after another against a TaskManager that takes `range(0)` ms to launch: how
// long a probe thread waits for the access mutex (the submission holds it from the launch
// until the job and its messages are recorded), as median, p99 and longest; goal p99 <= 20 ms
// with an immediate TaskManager.
void BM_SubmissionAccessMutexHold(benchmark::State& state) {
    namespace fs = std::filesystem;
    const auto launchDelay = std::chrono::milliseconds(state.range(0));
    auto counter = std::make_shared<std::atomic<int>>(0);
    Fakes::TaskManager().SetHandler(
        [launchDelay, counter](const NQ_TString& method, const NQ_TDict&) -> NQ_TAny {
            if (method == "CTPP") {
                std::this_thread::sleep_for(launchDelay);
                return NQ_TAny(NQ_TString("T-" + std::to_string(++*counter)));
            }
            return NQ_TAny(NQ_TBool(true));
        });
    Fakes::Tickets().SetHandler([](const NQ_TString&, const NQ_TDict&) -> NQ_TAny {
        TK_TTicket ticket;
        ticket.SetTaskName(NQ_TString("Preflight"));
        ticket.Parameters() = NQ_TAny(NQ_TDict());
        return NQ_TAny(ticket);
    });
    Fakes::Todo().SetHandler([](const NQ_TString& method, const NQ_TDict&) -> NQ_TAny {
        if (method == "ij")
            return NQ_TAny(NQ_TArray{NQ_TAny(NQ_TBool(true)), NQ_TAny(NQ_TString("in")),
                                     NQ_TAny(NQ_TString("J-1")), NQ_TAny(NQ_TString("O-1")),
                                     NQ_TAny(NQ_TURL(NQ_TString("file:///jobs/J-1")))});
        if (method == "jpdefs_cpp") return NQ_TAny(NQ_TDict());
        return NQ_TAny(NQ_TBool(true));
    });
    const fs::path folder =
        fs::temp_directory_path() / ("bench-submit-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "in.pdf") << "%PDF-1.4\n";

    DV_TDatabase database(0, std::nullopt);
    auto* queue = new DV_TQueue(&database, NQ_TString("/Preflight/Standard PDF"));
    database.AddQueue(queue);
    std::vector<double> waits;
    std::mutex waitsMutex;
    std::atomic<bool> done{false};
    std::thread probe([&] {
        while (!done.load()) {
            const auto start = std::chrono::steady_clock::now();
            database.AcquireAccessObjectMutex();
            database.ReleaseAccessObjectMutex();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            {
                std::lock_guard<std::mutex> lock(waitsMutex);
                waits.push_back(ms);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (auto _ : state) {
        Vessa::SubmitJobPtr submission = queue->CreateSubmitJob();
        submission->SetJobOwner(u"anna");
        submission->AddMainFile(KelSys::FileSpec(folder / "in.pdf"));
        Vessa::Job* job = nullptr;
        if (submission->Execute(&job) != kNoError) state.SkipWithError("submission failed");
    }
    done = true;
    probe.join();
    std::sort(waits.begin(), waits.end());
    const auto at = [&](double q) {
        return waits.empty() ? 0.0 : waits[static_cast<size_t>(q * (waits.size() - 1))];
    };
    state.counters["wait_p50_ms"] = at(0.5);
    state.counters["wait_p99_ms"] = at(0.99);
    state.counters["wait_max_ms"] = waits.empty() ? 0.0 : waits.back();
    state.counters["submissions_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    Fakes::Reset();
}
BENCHMARK(BM_SubmissionAccessMutexHold)
    ->Arg(0)
    ->Arg(10)
    ->Iterations(200)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Heap bytes per loaded job, without a log and with a 50-message log read in.
void BM_MemoryPerJob(benchmark::State& state) {
    const bool withLog = state.range(0) != 0;
    constexpr int kJobs = 2000;
    ServeTasks(kJobs, withLog ? kLogMessages : 0);
    double perJob = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const size_t before = HeapInUse();
        auto database = std::make_unique<DV_TDatabase>(0, std::nullopt);
        database->Boot();
        if (withLog) {
            database->AcquireAccessObjectMutex();
            for (auto it = database->GetJobIteratorBegin(); it != database->GetJobIteratorEnd();
                 ++it)
                it->second->HasValidJobLog();
            database->ReleaseAccessObjectMutex();
        }
        const size_t after = HeapInUse();
        perJob = (double(after) - double(before)) / kJobs;
        database.reset();
    }
    state.counters["bytes_per_job"] = perJob;
}
BENCHMARK(BM_MemoryPerJob)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"log"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// AddJob when the cache is full: a tenth of the jobs leaves the arrival list's front first.
void BM_AddJobAtFullCache(benchmark::State& state) {
    const auto maximum = static_cast<uint32_t>(state.range(0));
    ServeTasks(0);
    DV_TDatabase database(maximum, std::nullopt);
    database.AcquireAccessObjectMutex();
    uint64_t next = 0;
    for (uint32_t i = 0; i < maximum; ++i)
        database.AddJob(NQ_TString(std::string("j").append(std::to_string(next++))), NQ_TString());
    for (auto _ : state) {
        database.AddJob(NQ_TString(std::string("j").append(std::to_string(next++))), NQ_TString());
    }
    if (database.GetNumberOfJobs() > maximum) state.SkipWithError("cache above its maximum");
    database.ReleaseAccessObjectMutex();
    state.counters["maximum"] = maximum;
}
BENCHMARK(BM_AddJobAtFullCache)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// --- events ---

// Task progress events applied by the event thread with `contexts` client contexts that follow
// every one of `jobs` jobs: first a burst (applied events/s, peak queue length), then one event
// at a time (enqueue-to-applied latency without queueing).
void BM_ApplyTaskEvents(benchmark::State& state) {
    const auto contexts = static_cast<size_t>(state.range(0));
    const auto jobs = static_cast<size_t>(state.range(1));
    constexpr size_t kBurst = 5000;
    constexpr size_t kPaced = 500;
    // One watched job per event of the burst at most; events cycle over them.
    const size_t watched = std::min<size_t>(jobs, 1000);
    ServeTasks(0);
    for (auto _ : state) {
        auto database = std::make_unique<DV_TDatabase>(0, std::nullopt);
        Vessa::InstallVessaDatabase(database.get(), nullptr);
        auto probe = std::make_shared<AppliedProbe>(watched);
        std::vector<std::string> ids;
        std::vector<std::shared_ptr<Vessa::SOAPClient>> clients;
        database->AcquireAccessObjectMutex();
        for (size_t i = 0; i < jobs; ++i) {
            ids.push_back(std::string("t").append(std::to_string(i)));
            DV_TJob* job = database->AddJob(NQ_TString(ids.back()), NQ_TString());
            if (i < watched) {
                job->AddReceiver(probe);
                probe->Watch(job, i);
            }
        }
        for (size_t c = 0; c < contexts; ++c) {
            auto client = std::make_shared<Vessa::SOAPClient>();
            client->SetJobFilter(std::make_unique<Vessa::SOAPJobFilter>());
            clients.push_back(client);
        }
        database->ReleaseAccessObjectMutex();
        database->StartEventThread();

        MeasureProgressEvents(state, *probe, ids, watched, kBurst, kPaced, *database,
                              [&](const NQ_TDict& event) { database->EnqueueEvent(event); });
        database->StopEventThread();
        clients.clear();
        Vessa::UninstallVessaDatabase();
        database.reset();
    }
    state.counters["contexts"] = static_cast<double>(contexts);
    state.counters["jobs"] = static_cast<double>(jobs);
}
// A thousand contexts following 100,000 jobs would hold 10^8 subscriptions (several GiB and
// about ten minutes of set-up): left out.
void EventBenchSizes(benchmark::internal::Benchmark* bench) {
    for (const int64_t contexts : {0, 100, 1000}) {
        for (const int64_t jobs : {1000, 10000, 100000}) {
            if (contexts * jobs <= 10000000) bench->Args({contexts, jobs});
        }
    }
}
BENCHMARK(BM_ApplyTaskEvents)
    ->Apply(EventBenchSizes)
    ->ArgNames({"contexts", "jobs"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A ticket with a resource ID and five output contexts, as a proof's task has.
TK_TTicket ProofTicket() {
    TK_TTicket ticket;
    ticket.SetQMRTID(NQ_TString("proof-printer"));
    for (const char* name : {"Approved", "Corrections", "Error", "Rejected", "Warning"}) {
        NQ_TDict info;
        info["Name"] = NQ_TAny(NQ_TString(name));
        info["Description"] = NQ_TAny(NQ_TString(std::string(name) + " by the customer"));
        ticket.OutputContextDefinitions()[name] = NQ_TAny(info);
    }
    return ticket;
}

constexpr int kAttentionJobs = 1000;

void ServeTicket(const TK_TTicket& ticket) {
    Fakes::TaskManager().SetHandler(
        [ticket](const NQ_TString&, const NQ_TDict&) -> NQ_TAny { return NQ_TAny(ticket); });
}

// GetAttentionOptions of every job under the access mutex, as GetJobAttentionOptions without a
// filter does: with the tickets cached (arg 1) or fetched from the TaskManager (arg 0).
void BM_AttentionOptions(benchmark::State& state) {
    const bool cached = state.range(0) != 0;
    ServeTicket(ProofTicket());
    DV_TDatabase database(0, std::nullopt);
    database.AcquireAccessObjectMutex();
    std::vector<DV_TJob*> jobs;
    for (int i = 0; i < kAttentionJobs; ++i)
        jobs.push_back(
            database.AddJob(NQ_TString(std::string("a").append(std::to_string(i))), NQ_TString()));
    std::vector<Vessa::uni16string> options;
    for (auto _ : state) {
        if (!cached) {
            state.PauseTiming();
            for (DV_TJob* job : jobs) job->InvalidateTicket();
            state.ResumeTiming();
        }
        for (DV_TJob* job : jobs) {
            if (job->GetAttentionOptions(options) != kNoError || options.size() != 3)
                state.SkipWithError("wrong options");
        }
    }
    database.ReleaseAccessObjectMutex();
    state.counters["jobs"] = kAttentionJobs;
}
BENCHMARK(BM_AttentionOptions)->Arg(0)->Arg(1)->ArgNames({"cached"})->Unit(benchmark::kMillisecond);

// The peer: the same 1,000 "GetTaskTicket" calls alone, through the pooled proxy.
void BM_TaskTicketCalls(benchmark::State& state) {
    ServeTicket(ProofTicket());
    for (auto _ : state) {
        for (int i = 0; i < kAttentionJobs; ++i) {
            const auto proxy = DV_TProxies::Instance().GetTMProxy();
            benchmark::DoNotOptimize(
                proxy->GetTaskTicket(NQ_TString(std::string("a").append(std::to_string(i)))));
        }
    }
    state.counters["jobs"] = kAttentionJobs;
}
BENCHMARK(BM_TaskTicketCalls)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelOff);
    benchmark::Initialize(&argc, argv);
    FakeInstallation installation;
    installation.SetUp();
    benchmark::RunSpecifiedBenchmarks();
    installation.TearDown();
    benchmark::Shutdown();
    return 0;
}
