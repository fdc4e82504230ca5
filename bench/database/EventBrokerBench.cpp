// The job database following the demo installation hosted in-process: task events published
// at wfsim's broker travel to the database's listener, its queue and its event thread.
#include "EventBenchSupport.h"

#include <database/DV_TDatabase.h>

#include <wfsim/LocalSite.h>

#include <KelSys/DebugLog.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using namespace EventBench;

// Points at the in-process site's simulator only while main runs the benchmarks; the job creates
// and the deliver callback both publish through it, so the benchmark runs only inside that scope.
WorkflowSim::Simulator* gSim = nullptr;

// Burst of progress events for 1,000 jobs (applied events/s, peak queue length), then events
// one at a time (publish-to-applied latency).
void BM_BrokerTaskEvents(benchmark::State& state) {
    constexpr size_t kJobs = 1000;
    // Event n goes to job n % 1,000 with progress 1 + (n / 1,000) % 99, so the burst gives every
    // job five changes (progress 1 to 5) and the paced events reach jobs 0 to 499 with progress 6.
    constexpr size_t kBurst = 5000;
    constexpr size_t kPaced = 500;
    for (auto _ : state) {
        DV_TDatabase database(0, std::nullopt);
        // Installed before any create is published, so this iteration's creates can reach the
        // fresh database's queue.
        database.InstallEventListener();
        std::vector<std::string> ids;
        for (size_t i = 0; i < kJobs; ++i) {
            ids.push_back("bench-" + std::to_string(i));
            NQ_TDict info;
            info["TaskType"] = NQ_TAny(NQ_TString("Preflight"));
            info["Name"] = NQ_TAny(NQ_TString("job.pdf"));
            info["TicketName"] = NQ_TAny(NQ_TString("Standard PDF"));
            info["TaskName"] = NQ_TAny(NQ_TString("Preflight"));
            info["TaskNameLoc"] = NQ_TAny(NQ_TString("Preflight"));
            info["UserName"] = NQ_TAny(NQ_TString("anna"));
            info["OrderId"] = NQ_TAny(NQ_TString(""));
            info["Priority"] = NQ_TAny(NQ_TInt8(0));
            info["Created"] = NQ_TAny(NQ_TTime(1000));
            info["ExecState"] = NQ_TAny(NQ_TInt16(127));
            NQ_TDict create;
            create["Type"] = NQ_TAny(NQ_TString("TaskManager"));
            create["Operation"] = NQ_TAny(NQ_TString("Create"));
            create["TaskID"] = NQ_TAny(NQ_TString(ids.back()));
            create["TaskMonitorInfo"] = NQ_TAny(info);
            // The creates are only published here; the event thread applies them later, and the
            // polling loop below waits for that.
            gSim->Publish(create);
        }
        auto probe = std::make_shared<AppliedProbe>(kJobs);
        const auto deadline = Clock::now() + std::chrono::minutes(5);
        bool ready = false;
        // Polls every 5 ms for up to five minutes. Only the last id is looked up; once it is
        // found, every job is looked up and watched within the same hold of the access mutex,
        // before any progress event is sent.
        while (!ready && Clock::now() < deadline) {
            database.AcquireAccessObjectMutex();
            ready = database.FindJob(NQ_TString(ids.back())) != nullptr;
            if (ready) {
                for (size_t i = 0; i < kJobs; ++i) {
                    Vessa::Job* job = database.FindJob(NQ_TString(ids[i]));
                    job->AddReceiver(probe);
                    // Job i gets probe index i, the index MeasureProgressEvents uses for ids[i],
                    // so each change is matched with that job's own pending enqueue times.
                    probe->Watch(job, i);
                }
            }
            database.ReleaseAccessObjectMutex();
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!ready) {
            state.SkipWithError("the jobs did not arrive");
            break;
        }
        // Publishing at the broker makes each latency span the broker, listener, queue and event
        // thread.
        MeasureProgressEvents(state, *probe, ids, kJobs, kBurst, kPaced, database,
                              [](const NQ_TDict& event) { gSim->Publish(event); });
        database.UninstallEventListener();
    }
    state.counters["jobs"] = kJobs;
}
// One iteration, since each one creates 1,000 jobs and waits for them; real time, because the
// measured work runs on other threads.
BENCHMARK(BM_BrokerTaskEvents)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelOff);
    benchmark::Initialize(&argc, argv);
    ::setenv("NQ_SERVER", WorkflowSim::LocalSite::kDomain, 1);
    {
        // Scoped so that the site is destroyed only after the benchmarks have run and gSim no
        // longer points at it.
        WorkflowSim::LocalSite site("dovel-bench-events",
                                    std::filesystem::path(DOVEL_SOURCE_DIR) / "site/demo");
        gSim = &site.Sim();
        gSim->Clock().SetRate(0);
        benchmark::RunSpecifiedBenchmarks();
        gSim = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
