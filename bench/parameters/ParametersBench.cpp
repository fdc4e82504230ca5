// Building a queue's parameter set from its ticket and rendering it the way GetQueueParameters
// does (edit type, value type, display text, possible values), without service calls. Goal:
// at most 1 ms for the DigitalPrint queue.
#include <tickets/DV_TParameters.h>
#include <tickets/DV_TUnitParameter.h>

#include <KelSys/DebugLog.h>
#include <Varrow/TK_TTicketFile.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

DV_TTicket DigitalPrint() {
    const char* source = std::getenv("DOVEL_SOURCE_DIR");
    const std::filesystem::path file = std::filesystem::path(source ? source : ".") /
                                       "site/demo/tickets/DigitalPrint/Short Run.json";
    DV_TTicket ticket;
    static_cast<TK_TTicket&>(ticket) = TK_TTicketFile::Read(file).ticket;
    return ticket;
}

void Render(DV_TParameters& set) {
    for (auto& group : set.GetGroupList()) {
        benchmark::DoNotOptimize(group->GetName());
        for (auto& p : group->GetParameterList()) {
            benchmark::DoNotOptimize(p->GetName());
            const auto type = p->GetType();
            if (type == Vessa::VessaParametersParameter::ValueEdit) {
                benchmark::DoNotOptimize(p->GetValueType());
            }
            benchmark::DoNotOptimize(p->GetStringValue());
            std::vector<Vessa::uni16string> possible;
            if (type == Vessa::VessaParametersParameter::PickList) {
                p->GetPossibleStringValues(possible);
            }
            benchmark::DoNotOptimize(possible);
        }
    }
}

void BM_BuildAndRenderDigitalPrint(benchmark::State& state) {
    KelSys::DebugLog::SetLevel(static_cast<int>(state.range(0)));
    InitializeParameterUnits();
    const DV_TTicket ticket = DigitalPrint();
    for (auto _ : state) {
        DV_TParameters set(ticket);
        Render(set);
    }
    KelSys::DebugLog::SetLevel(KelSys::DebugLog::kDefaultLevel);
}
// Log levels: warnings only, and the default level with the path lines (to nowhere).
BENCHMARK(BM_BuildAndRenderDigitalPrint)
    ->Arg(KelSys::DebugLog::kLevelWarning)
    ->Arg(KelSys::DebugLog::kLevelInfo)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    KelSys::DebugLog::LogToNowhere();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
