// Ink matching of a submission: 64 rows against 64 file inks through the demo installation's
// NQCMS (in-process, loopback), with the write-back. Goal: at most 50 ms. The peer is the same
// 64 colour-service round trips made directly, with nothing else around them.
#include "DemoSiteBench.h"
#include "InkFixture.h"

#include <core/CMS_TProxy.h>
#include <core/DV_TProxies.h>

#include <KelSys/DebugLog.h>
#include <wfsim/Simulator.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace InkTest;

constexpr int kInks = 64;

void TheSite() {
    static const bool quiet = [] {
        KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelWarning);
        return true;
    }();
    (void)quiet;
    BenchDemo::TheDemoSite();
}

// Half book inks (one name, told apart by "/n"), half bookless spot inks; the file holds
// each once.
std::string RowName(int i) {
    return i % 2 ? "Spot " + std::to_string(i)
                 : "LH Forest Green (Lindenhof Spot)/" + std::to_string(i / 2);
}

NQ_TArray TheFileInks() {
    NQ_TArray inks;
    for (int i = 0; i < kInks; ++i) {
        inks.Append(NQ_TAny(i % 2 ? FileInk(("Spot " + std::to_string(i)).c_str())
                                  : FileInk("LH Forest Green", "Lindenhof Spot")));
    }
    return inks;
}

DV_TTicket TheTicket() {
    NQ_TArray groups;
    for (int i = 0; i < kInks; ++i) {
        NQ_TDict ink = i % 2 ? TicketInk(("Spot " + std::to_string(i)).c_str())
                             : TicketInk("LH Forest Green", "Lindenhof Spot");
        groups.Append(NQ_TAny(NQ_TArray{NQ_TAny(ink)}));
    }
    return InkTicket(NQ_TAny(groups), AllOffered());
}

void Prepare(DV_TInkParameterArray& rows) {
    for (int i = 0; i < kInks; ++i) {
        const NQ_TString name(RowName(i));
        rows.RowList()[i]->Ink()["Color"] = NQ_TAny(name);
        rows.RowList()[i]->Ink()["GUIInkName"] = NQ_TAny(name);
    }
}

// A submission's matching and write-back, the rows shown before (loaded from the ticket).
void BM_UpdateInkSelection64(benchmark::State& state) {
    TheSite();
    const DV_TTicket ticket = TheTicket();
    const NQ_TArray fileInks = TheFileInks();
    size_t matched = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto set = std::make_unique<DV_TParameters>(ticket);
        DV_TInkSelectionParameter& ink = InkParameter(*set);
        Prepare(*ink.Rows());
        state.ResumeTiming();
        UpdateInkSelection(*set, fileInks, {});
        state.PauseTiming();
        matched = 0;
        for (bool flag : ink.Rows()->MatchedFlags()) matched += flag;
        set.reset();
        state.ResumeTiming();
    }
    if (matched != kInks) state.SkipWithError("not every ink matched");
    state.counters["rows"] = kInks;
}

// Loading the 64 rows (one display-name request per ink) and then matching them.
void BM_LoadAndUpdateInkSelection64(benchmark::State& state) {
    TheSite();
    const DV_TTicket ticket = TheTicket();
    const NQ_TArray fileInks = TheFileInks();
    for (auto _ : state) {
        DV_TParameters set(ticket);
        InkParameter(set).Rows();
        UpdateInkSelection(set, fileInks, {});
    }
}

// The peer: the 64 "TIDB_PSNameToZRNameOfInk" round trips alone, on one pooled client.
void BM_ColourServiceRoundTrips64(benchmark::State& state) {
    TheSite();
    std::vector<NQ_TString> names;
    for (int i = 0; i < kInks; ++i) {
        NQ_TString name(RowName(i));
        SplitInkNumber(name);
        names.push_back(name);
    }
    for (auto _ : state) {
        const auto cms = DV_TProxies::Instance().GetCMSProxy();
        for (const NQ_TString& name : names)
            benchmark::DoNotOptimize(cms->TIDB_PSNameToZRNameOfInk(name, NQ_TString()));
    }
}

}  // namespace

BENCHMARK(BM_UpdateInkSelection64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadAndUpdateInkSelection64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourServiceRoundTrips64)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
