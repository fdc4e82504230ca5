// The rows of the multi-item parameter "Signatures" of "/Imposition/4-up Sheetwise" as
// SubmitJob and SetJobParameters apply them and GetJobParameters writes them back, in process
// against the demo installation (wfsim's library, for the smart-name table), at 250, 1,000 and
// 10,000 rows. Goal: the time per row ("s_per_row") at 10,000 rows at most twice that at 250.
#include "DemoSiteBench.h"

#include <tickets/DV_TParameters.h>
#include <tickets/DV_TUnitParameter.h>

#include <VessaSOAPServer/ParameterWireFormat.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPStruct.h>
#include <KelSys/DebugLog.h>
#include <Varrow/TK_TTicketFile.h>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

DV_TTicket DemoTicket(const char* name) {
    DV_TTicket ticket;
    static_cast<TK_TTicket&>(ticket) =
        TK_TTicketFile::Read(fs::path(DOVEL_SOURCE_DIR) / "site/demo/tickets" / name).ticket;
    return ticket;
}

KelSOAP::SOAPStruct Cell(const std::string& id, const std::string& value) {
    KelSOAP::SOAPStruct cell;
    cell.setString("ParameterID", id);
    cell.setString("ParameterType", "SimpleEdit");
    cell.setString("ParameterValue", value);
    return cell;
}

// The set's groups as a client sends them back, with `rows` rows for "Signatures": each two
// SimpleEdit cells "c0" and "c1" of value "r" (the rows of a foreign client), or the
// parameter's own columns with a value per row.
KelSOAP::SOAPArray SentGroups(Vessa::VessaParameters& set, unsigned int rows, bool ownColumns) {
    KelSOAP::SOAPArray groups;
    for (const auto& group : set.GetGroupList()) {
        KelSOAP::SOAPArray parameters;
        for (const auto& parameter : group->GetParameterList()) {
            KelSOAP::SOAPStruct entry;
            entry.setString("ParameterID", parameter->GetParameterID());
            entry.setString("ParameterType",
                            Vessa::EditTypeName(static_cast<int>(parameter->GetType())));
            if (parameter->GetType() != Vessa::VessaParametersParameter::MultipleItems) {
                entry.setUni16String("ParameterValue", parameter->GetStringValue());
                parameters.insertStruct(std::move(entry));
                continue;
            }
            KelSOAP::SOAPArray list;
            for (unsigned int i = 0; i < rows; ++i) {
                KelSOAP::SOAPArray row;
                if (ownColumns) {
                    std::string name(1, 'S');
                    name.append(std::to_string(i));
                    row.insertStruct(Cell("Signatures[]/Name", name));
                    row.insertStruct(Cell("Signatures[]/Pages", std::to_string(4 + i % 60)));
                } else {
                    row.insertStruct(Cell("c0", "r"));
                    row.insertStruct(Cell("c1", "r"));
                }
                list.insertArray(std::move(row));
            }
            KelSOAP::SOAPStruct array;
            array.setArray("ArrayParameters", std::move(list));
            entry.setStruct("ParameterArray", std::move(array));
            parameters.insertStruct(std::move(entry));
        }
        KelSOAP::SOAPStruct sent;
        sent.setString("GroupID", group->GetGroupID());
        sent.setUni16String("GroupName", group->GetName());
        sent.setArray("GroupParameters", std::move(parameters));
        groups.insertStruct(std::move(sent));
    }
    return groups;
}

// What GetJobParameters answers of the set: every group in the full form.
void WriteBack(Vessa::VessaParameters& set) {
    KelSOAP::SOAPArray groups;
    for (const auto& group : set.GetGroupList()) {
        KelSOAP::SOAPArray parameters;
        Vessa::GroupToSOAPParameters(*group, parameters);
        KelSOAP::SOAPStruct entry;
        entry.setArray("GroupParameters", std::move(parameters));
        groups.insertStruct(std::move(entry));
    }
    benchmark::DoNotOptimize(groups.getNumberOfElements());
}

// Per iteration: a new set of the ticket takes the sent values and is answered; counted per row.
void ApplyAndAnswer(benchmark::State& state, const DV_TTicket& ticket,
                    const KelSOAP::SOAPArray& sent, unsigned int rows) {
    for (auto _ : state) {
        auto set = boost::make_shared<DV_TParameters>(ticket);
        Vessa::SOAPGroupsToParameters(set, sent);
        WriteBack(*set);
    }
    state.counters["rows"] = rows;
    state.counters["s_per_row"] = benchmark::Counter(
        rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// SubmitJob: a copy of the queue's parameters (two rows) takes the client's rows; the job's
// parameters are then answered.
void BM_SubmitJobRows(benchmark::State& state) {
    const auto rows = static_cast<unsigned int>(state.range(0));
    BenchDemo::TheDemoSite();
    InitializeParameterUnits();
    const DV_TTicket ticket = DemoTicket("Imposition/4-up Sheetwise.json");
    DV_TParameters shape(ticket);
    ApplyAndAnswer(state, ticket, SentGroups(shape, rows, false), rows);
}

// SetJobParameters: a job's parameters that hold as many rows take a value for every row, and
// are answered again.
void BM_SetJobParametersRows(benchmark::State& state) {
    const auto rows = static_cast<unsigned int>(state.range(0));
    BenchDemo::TheDemoSite();
    InitializeParameterUnits();
    DV_TTicket ticket = DemoTicket("Imposition/4-up Sheetwise.json");
    {
        auto grown = boost::make_shared<DV_TParameters>(ticket);
        Vessa::SOAPGroupsToParameters(grown, SentGroups(*grown, rows, false));
        ticket = grown->GetTicket();
    }
    DV_TParameters shape(ticket);
    ApplyAndAnswer(state, ticket, SentGroups(shape, rows, true), rows);
}

// At the default log level, as the server runs.
BENCHMARK(BM_SubmitJobRows)->Arg(250)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetJobParametersRows)->Arg(250)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    KelSys::DebugLog::LogToNowhere();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
