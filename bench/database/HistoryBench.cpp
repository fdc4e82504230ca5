// The parameter assistant's history against a scripted HistoryServer on a locator of its own
// (the unit tests' fake installation): 5,000 records listed in 25 pages of 200 and converted,
// beside the same pages fetched bare on one connection (the peer); saved filters restored and
// translated, beside the same texts only restored (the peer).
#include "FakeInstallation.h"

#include <database/DV_THistory.h>
#include <database/DV_THistoryFilter.h>

#include <core/HIS_TProxy.h>

#include <KelSift/Filter.h>
#include <KelSys/DebugLog.h>
#include <KelSys/PreferencesStream.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace DatabaseTest;

// Used both for the fake server's count and for the list request; with pages of 200 it makes 25
// pages.
constexpr int kHistoryRecords = 5000;

// Seventeen columns, with empty strings where nothing is set. The time falls by one per index, so
// record 0 is the newest and the records stand newest first.
NQ_TArray HistoryRow(int i) {
    NQ_TArray row(17);
    for (uint32_t column = 0; column < row.Size(); ++column) row[column] = NQ_TAny(NQ_TString(""));
    row[0] = NQ_TAny(NQ_TString(std::string("h").append(std::to_string(i))));
    row[1] = NQ_TAny(NQ_TString("Preflight"));
    row[3] = NQ_TAny(NQ_TString("Preflight"));
    row[4] = NQ_TAny(NQ_TString("Standard PDF"));
    row[7] = NQ_TAny(NQ_TString("report-" + std::to_string(i) + ".pdf"));
    row[8] = NQ_TAny(NQ_TTime(1797000000 - i));
    row[10] = NQ_TAny(NQ_TString("anna@127.0.0.1"));
    row[16] = NQ_TAny(NQ_TString("LH-" + std::to_string(i)));
    return row;
}

// A HistoryServer that answers every query with the same 5,000 records, newest first.
void ServeHistory(FakeService& history) {
    // Built once for the process and shared by every handler installed, so the 5,000 rows are not
    // rebuilt by either list benchmark.
    static const std::vector<NQ_TAny> records = [] {
        std::vector<NQ_TAny> rows;
        for (int i = 0; i < kHistoryRecords; ++i) rows.emplace_back(HistoryRow(i));
        return rows;
    }();
    history.SetHandler([](const NQ_TString& method, const NQ_TDict& request) -> NQ_TAny {
        // QS is answered with 1 and the record total.
        if (method == "QS")
            return NQ_TAny(NQ_TArray{NQ_TAny(NQ_TInt32(1)), NQ_TAny(NQ_TInt32(kHistoryRecords))});
        if (method == "Q") {
            const int first = IntArgument(request, "P2");
            // Q returns records from P2 up to but not including P3, counted from 1; the end is
            // clamped to 5,001, so a last page that reaches past the total stays short. For P2 =
            // 4801 and P3 = 5001 this returns records[4800] to records[4999], 200 rows.
            const int end = std::min(IntArgument(request, "P3"), kHistoryRecords + 1);
            NQ_TArray page;
            for (int n = first; n < end; ++n) page.Append(records[static_cast<size_t>(n - 1)]);
            return NQ_TAny(std::move(page));
        }
        // Any other method, such as QC, is answered with true.
        return NQ_TAny(NQ_TBool(true));
    });
}

// A saved filter of three criteria in the preferences format that RestoredFilter parses.
const char kSavedFilter[] =
    "KelSift-Preferences 1\nFilter {\n"
    "  Criterion {\n    Attribute=1\n    RuleType=strr\n    Rule {\n      Operator=0\n"
    "      String=report\n    }\n  }\n"
    "  Criterion {\n    Attribute=2\n    RuleType=strr\n    Rule {\n      Operator=1\n"
    "      String=Preflight\n    }\n  }\n"
    "  Criterion {\n    Attribute=5\n    RuleType=dtir\n    Rule {\n      Operator=wthn\n"
    "      Interval=2\n      Unit=days\n    }\n  }\n}\n";

// Parses and restores anew on every call, so each benchmark that calls it inside its loop times
// the parse as well.
KelSift::Filter RestoredFilter() {
    KelSys::PreferencesGroup base;
    KelSys::PreferencesStream::Parse(kSavedFilter, base);
    KelSift::Filter filter;
    filter.Restore(base);
    return filter;
}

// Made in main after the fake installation is set up and reset before it is torn down; each list
// benchmark installs its handler again.
std::unique_ptr<FakeService> gHistory;

// The whole list: translation, "QS", 25 pages of "Q", conversion of every record, "QC".
void BM_HistoryRecordsConverted(benchmark::State& state) {
    ServeHistory(*gHistory);
    DV_THistory history(true, kHistoryRecords);
    const KelSift::Filter filter = RestoredFilter();
    std::vector<KelTrackParameters::JobEntryFetchResult> results;
    for (auto _ : state) {
        // The run is flagged unless the list succeeds and holds all 5,000 records.
        if (!history.GetPreviousJobs(filter, results, 0, kHistoryRecords) ||
            results.size() != size_t(kHistoryRecords))
            state.SkipWithError("history list incomplete");
        benchmark::DoNotOptimize(results.data());
    }
    // kIsRate divides by the elapsed time, which gives records per second.
    state.counters["records_per_s"] = benchmark::Counter(
        double(kHistoryRecords) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HistoryRecordsConverted)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: the same requests on one connection, the pages only received.
void BM_HistoryPagesFetchedBare(benchmark::State& state) {
    ServeHistory(*gHistory);
    // Translated once outside the loop, so only the requests and the paging are timed.
    const DB_TFilterSet filters = TranslateHistoryFilter(RestoredFilter());
    const NQ_TArray sort{NQ_TAny(NQ_TInt16(-8))};
    for (auto _ : state) {
        HIS_TProxy proxy("");
        const int32_t count = proxy.QS(true, filters, sort);
        size_t received = 0;
        // With a count of 5,000 this asks for first = 1, 201, …, 4801: 25 pages of 200 rows each.
        for (int32_t first = 1; first <= count; first += 200)
            received += proxy.Q(first, first + 200).Size();
        proxy.QC();
        if (received != size_t(kHistoryRecords)) state.SkipWithError("pages incomplete");
    }
    state.counters["records_per_s"] = benchmark::Counter(
        double(kHistoryRecords) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HistoryPagesFetchedBare)->Unit(benchmark::kMillisecond)->UseRealTime();

// A saved filter text restored and translated, as each list request does.
void BM_TranslateHistoryFilter(benchmark::State& state) {
    for (auto _ : state) {
        const DB_TFilterSet set = TranslateHistoryFilter(RestoredFilter());
        benchmark::DoNotOptimize(set.Size());
    }
    state.counters["translations_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TranslateHistoryFilter);

// Peer: the same text only restored.
void BM_RestoreSavedFilter(benchmark::State& state) {
    for (auto _ : state) {
        const KelSift::Filter filter = RestoredFilter();
        benchmark::DoNotOptimize(filter.GetCriteria().size());
    }
    state.counters["restores_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RestoreSavedFilter);

}  // namespace

int main(int argc, char** argv) {
    KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelOff);
    benchmark::Initialize(&argc, argv);
    // The installation is set up before the HistoryServer fake is made and is torn down only after
    // that fake is gone.
    FakeInstallation installation;
    installation.SetUp();
    gHistory = std::make_unique<FakeService>("HistoryServer");
    benchmark::RunSpecifiedBenchmarks();
    gHistory.reset();
    installation.TearDown();
    benchmark::Shutdown();
    return 0;
}
