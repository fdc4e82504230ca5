// Figures of the job model: loading jobs, starting collections, delivering
// change messages, look-ups with and without trace logging.
#include <Vessa/Database.h>
#include <Vessa/Job.h>
#include <Vessa/JobCollection.h>

#include <KelSys/DebugLog.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Vessa::uni16string;

class BenchJob : public Vessa::Job {
public:
    BenchJob(Vessa::Database& db, const std::string& id, uni16string owner)
        : Job(db, id, std::string()), owner_(std::move(owner)) {}
    void Touch() const { BroadcastModified(); }

protected:
    uni16string GetOwnerSelf() override { return owner_; }
    RunStatus GetRunStatusSelf() override { return kProcessing; }

private:
    uni16string owner_;
};

class NullReceiver : public Vessa::Receiver {
protected:
    bool ListenToMessageSelf(const Vessa::Sender*, Vessa::MessageCode,
                             KelSys::BroadcastParameter*) override {
        return true;
    }
};

std::string JobID(int i) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "J%07d", i);
    return buffer;
}

uni16string Owner(int i) {
    return i % 2 == 0 ? u"anna" : u"bob";
}

void Fill(Vessa::Database& db, int jobs) {
    for (int i = 0; i < jobs; ++i) db.AddJob(new BenchJob(db, JobID(i), Owner(i)));
}

std::vector<std::shared_ptr<Vessa::JobCollection>> StartCollections(Vessa::Database& db, int n) {
    std::vector<std::shared_ptr<Vessa::JobCollection>> collections;
    for (int i = 0; i < n; ++i) {
        auto collection = std::make_shared<Vessa::JobCollection>(db, uni16string());
        collection->Start(std::vector<uni16string>());
        collections.push_back(collection);
    }
    return collections;
}

void Quiet() {
    KelSys::DebugLog::LogToNowhere();
    KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelInfo);
}

// AddJob of range(0) jobs into an empty database with range(1) started collections.
void BM_AddJobs(benchmark::State& state) {
    Quiet();
    const int jobs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<Vessa::Database>(1);
        auto collections = StartCollections(*db, static_cast<int>(state.range(1)));
        state.ResumeTiming();
        Fill(*db, jobs);
        state.PauseTiming();
        collections.clear();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * jobs);
}
BENCHMARK(BM_AddJobs)
    ->Args({100000, 0})
    ->Args({10000, 0})
    ->Args({10000, 10})
    ->Args({10000, 100})
    ->Unit(benchmark::kMillisecond);

// Starting one collection over range(0) jobs with range(1) collections already started.
void BM_StartCollection(benchmark::State& state) {
    Quiet();
    Vessa::Database db(1);
    Fill(db, static_cast<int>(state.range(0)));
    auto existing = StartCollections(db, static_cast<int>(state.range(1)));
    for (auto _ : state) {
        auto collection = std::make_shared<Vessa::JobCollection>(db, uni16string());
        collection->Start(std::vector<uni16string>{u"a*"});
        state.PauseTiming();
        collection.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StartCollection)
    ->Args({100000, 0})
    ->Args({10000, 0})
    ->Args({10000, 10})
    ->Unit(benchmark::kMillisecond);

// One job change delivered to range(0) subscribed collections.
void BM_JobChangeToCollections(benchmark::State& state) {
    Quiet();
    Vessa::Database db(1);
    Fill(db, 10);
    auto collections = StartCollections(db, static_cast<int>(state.range(0)));
    auto* job = static_cast<BenchJob*>(db.GetJob(JobID(0)));
    for (auto _ : state) job->Touch();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_JobChangeToCollections)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

// Fan-out of one message to range(0) plain receivers, range(1) of them expired
// (pruned at the first delivery, as in use).
void BM_FanOut(benchmark::State& state) {
    Quiet();
    Vessa::Database db(1);
    BenchJob job(db, "J", u"anna");
    std::vector<std::shared_ptr<NullReceiver>> receivers;
    for (int i = 0; i < state.range(0); ++i) {
        auto receiver = std::make_shared<NullReceiver>();
        job.AddReceiver(receiver);
        if (i >= state.range(1)) receivers.push_back(receiver);
    }
    for (auto _ : state) job.Touch();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FanOut)->Args({1, 0})->Args({10, 0})->Args({100, 0})->Args({1000, 0})->Args({1000,
                                                                                          500});

// GetJob on 10,000 jobs at log level range(0): at 3 the four trace lines are
// skipped, at 5 they are formatted (into a null sink).
void BM_GetJob(benchmark::State& state) {
    Quiet();
    Vessa::Database db(1);
    Fill(db, 10000);
    KelSys::DebugLog::SetLevel(static_cast<int>(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(db.GetJob(JobID(i)));
        i = (i + 7) % 10000;
    }
    KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelInfo);
}
BENCHMARK(BM_GetJob)->Arg(3)->Arg(5);

// ClearJobs of 10,000 jobs with range(0) collections holding them all.
void BM_ClearJobs(benchmark::State& state) {
    Quiet();
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<Vessa::Database>(1);
        Fill(*db, 10000);
        auto collections = StartCollections(*db, static_cast<int>(state.range(0)));
        state.ResumeTiming();
        db->ClearJobs();
        state.PauseTiming();
        collections.clear();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ClearJobs)->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// Matching one changed job against a filter of range(0) patterns; only the
// last pattern in the filter's order matches, so every pattern is tried.
void BM_MatchesFilter(benchmark::State& state) {
    Quiet();
    Vessa::Database db(1);
    Fill(db, 2);
    std::vector<uni16string> patterns;
    for (int i = 1; i < state.range(0); ++i) patterns.push_back(u"a*q" + uni16string(i, u'q'));
    patterns.push_back(u"b*");
    auto collection = std::make_shared<Vessa::JobCollection>(db, uni16string());
    collection->Start(patterns);
    auto* job = static_cast<BenchJob*>(db.GetJob(JobID(1)));  // owner "bob"
    for (auto _ : state) collection->JobChanged(*job);
}
BENCHMARK(BM_MatchesFilter)->Arg(1)->Arg(20);

}  // namespace

BENCHMARK_MAIN();
