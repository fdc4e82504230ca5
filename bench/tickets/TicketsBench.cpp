// Parameter paths and smart names.
//   - A depth-3 read ("D/E/F") on the path fixture, beside the same three dictionary look-ups
//     made by hand (the peer); path log lines off (level 1), and on into no sink.
//   - A 200-character value with ten smart names translated to its display form and back
//     against a table of 1,000 names (a copy of the demo site with 1,000 template names,
//     hosted in-process), on 1 and 5 threads; the peer is the same scan answering from a
//     local map, without the shared table.
#include "PathFixture.h"

#include <tickets/DV_TTagwell.h>

#include <KelSys/DebugLog.h>
#include <Tagwell/TName.h>
#include <wfsim/LocalSite.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kNames = 1000;
constexpr int kNamesInValue = 10;

// ---- paths

void BM_PathReadDepth3(benchmark::State& state) {
    KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelWarning);
    DV_TTicket ticket = TicketTest::MakePathFixture();
    const NQ_TString path("D/E/F");
    for (auto _ : state) benchmark::DoNotOptimize(&ticket.GetParameterValue(path));
}

void BM_PathReadDepth3Logged(benchmark::State& state) {
    KelSys::DebugLog::LogToNowhere();
    KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelInfo);
    DV_TTicket ticket = TicketTest::MakePathFixture();
    const NQ_TString path("D/E/F");
    for (auto _ : state) benchmark::DoNotOptimize(&ticket.GetParameterValue(path));
    KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelWarning);
    KelSys::DebugLog::LogToStderr();
}

// The peer: the same three steps as direct dictionary look-ups.
void BM_DirectLookupDepth3(benchmark::State& state) {
    DV_TTicket ticket = TicketTest::MakePathFixture();
    for (auto _ : state) {
        NQ_TAny* d = NQ_DYNAMIC_CAST(NQ_TDict, ticket.Parameters()).Find("D");
        NQ_TAny* e = NQ_DYNAMIC_CAST(NQ_TDict, *d).Find("E");
        NQ_TAny* f = NQ_DYNAMIC_CAST(NQ_TDict, *e).Find("F");
        benchmark::DoNotOptimize(f);
    }
}

BENCHMARK(BM_PathReadDepth3);
BENCHMARK(BM_PathReadDepth3Logged);
BENCHMARK(BM_DirectLookupDepth3);

// ---- smart names

std::string Name(int i) {
    return "Template" + std::to_string(i);
}

// A copy of the demo site whose tree defines kNames template names with display names.
fs::path MakeBenchSite(const fs::path& root) {
    fs::copy(fs::path(DOVEL_SOURCE_DIR) / "site/demo", root / "site", fs::copy_options::recursive);
    nlohmann::json cfs;
    std::ifstream(root / "site/cfs.json") >> cfs;
    nlohmann::json names = nlohmann::json::object();
    nlohmann::json texts = nlohmann::json::object();
    for (int i = 0; i < kNames; ++i) {
        names[Name(i)] = {{"LocalizationFile", "benchnames"}, {"Localization", "bench." + Name(i)}};
        texts["bench." + Name(i)] = "Shown template " + std::to_string(i);
    }
    cfs["Tree"]["SmartNames"]["Lindenhof"]["TemplateNames"] = names;
    std::ofstream(root / "site/cfs.json") << cfs.dump();
    std::ofstream(root / "site/locale/benchnames.json") << texts.dump();
    ::setenv("NQ_DAT_LOCALE", (root / "site/locale").c_str(), 1);
    ::setenv("NQ_SERVER", WorkflowSim::LocalSite::kDomain, 1);
    return root / "site";
}

WorkflowSim::LocalSite& TheSite() {
    static WorkflowSim::LocalSite site("tickets-bench", MakeBenchSite);
    return site;
}

// 200 characters: ten names spread over the table, text between them.
std::u16string StoredValue() {
    std::string value;
    for (int i = 0; i < kNamesInValue; ++i) value += "ab <" + Name(i * 97 % kNames) + "/> ";
    value.resize(200, '.');
    return NQ_TString(value).U16();
}

void BM_TranslateValue(benchmark::State& state) {
    TheSite();
    KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelWarning);
    const std::u16string stored = StoredValue();
    const std::u16string shown = DV_TTagwell::Instance()->TranslateValue(stored);
    if (shown == stored || DV_TTagwell::Instance()->BackTranslateValue(shown) != stored) {
        state.SkipWithError("the table does not translate the value");
        return;
    }
    for (auto _ : state) {
        const auto table = DV_TTagwell::Instance();
        benchmark::DoNotOptimize(table->TranslateValue(stored));
    }
    state.SetItemsProcessed(state.iterations() * kNamesInValue);
}

void BM_BackTranslateValue(benchmark::State& state) {
    TheSite();
    KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelWarning);
    const std::u16string shown = DV_TTagwell::Instance()->TranslateValue(StoredValue());
    for (auto _ : state) {
        const auto table = DV_TTagwell::Instance();
        benchmark::DoNotOptimize(table->BackTranslateValue(shown));
    }
    state.SetItemsProcessed(state.iterations() * kNamesInValue);
}

// The peer: the library's scan with a translator that answers from its own map.
class LocalTranslator : public TNameTranslator {
public:
    LocalTranslator() {
        for (int i = 0; i < kNames; ++i)
            mNames[NQ_TString(Name(i)).U16()] =
                NQ_TString("Shown template " + std::to_string(i)).U16();
    }
    void TranslateName(const NQ_TString& name, NQ_TString& out) override {
        auto it = mNames.find(name.U16());
        out = it == mNames.end() ? NQ_TString() : NQ_TString(it->second);
    }
    NQ_TString StartMark() override { return NQ_TString("["); }
    NQ_TString EndMark() override { return NQ_TString("]"); }

private:
    std::map<std::u16string, std::u16string> mNames;
};

void BM_TranslateValueLocalMap(benchmark::State& state) {
    const TName names;
    LocalTranslator translator;
    const NQ_TString stored(StoredValue());
    for (auto _ : state) {
        NQ_TString out;
        names.Translate(stored, translator, out);
        benchmark::DoNotOptimize(out.U16());
    }
    state.SetItemsProcessed(state.iterations() * kNamesInValue);
}

BENCHMARK(BM_TranslateValue)->Threads(1)->Threads(5)->UseRealTime();
BENCHMARK(BM_BackTranslateValue)->Threads(1)->Threads(5)->UseRealTime();
BENCHMARK(BM_TranslateValueLocalMap)->Threads(1)->Threads(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
