// The demo installation in-process for the history tests, with generated history records:
// 450 top-level records "gen-NNN.pdf" (Started one second apart, NNN 449 the newest) added in
// a scattered order, one sub-task and one child record that no list shows.
#pragma once

#include <CoreSim.h>

#include <database/DV_THistory.h>

#include <wfsim/HistoryService.h>

#include <KelSift/Criterion.h>
#include <KelSift/Filter.h>
#include <KelSift/DateTimeRule.h>
#include <KelSift/StringRule.h>
#include <KelSys/FourCharCode.h>

#include <cstdio>
#include <string>

namespace HistoryTest {

inline constexpr int kGenerated = 450;
inline constexpr int64_t kFirstStarted = 1797000000;

inline std::string GeneratedName(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "gen-%03d.pdf", n);
    return name;
}

inline NQ_TArray HistoryRecord(const std::string& id, const std::string& file, int64_t started,
                               const char* type = "Preflight", const char* parent = "") {
    using WorkflowSim::HistoryService;
    NQ_TArray record(static_cast<uint32_t>(HistoryService::Columns().size()));
    for (uint32_t i = 0; i < record.Size(); ++i) record[i] = NQ_TAny(NQ_TString(""));
    auto set = [&](const char* column, NQ_TAny value) {
        record[HistoryService::Column(column)] = std::move(value);
    };
    set("ID", NQ_TAny(NQ_TString(id)));
    set("TaskType", NQ_TAny(NQ_TString(type)));
    set("Parents", NQ_TAny(NQ_TString(parent)));
    set("TaskNameLoc", NQ_TAny(NQ_TString("Preflight")));
    set("TicketName", NQ_TAny(NQ_TString("Standard PDF")));
    set("FileName", NQ_TAny(NQ_TString(file)));
    set("Started", NQ_TAny(NQ_TTime(started)));
    set("Operator", NQ_TAny(NQ_TString("anna@127.0.0.1")));
    set("OrderId", NQ_TAny(NQ_TString("LH-" + id)));
    return record;
}

inline void AddGeneratedHistory(WorkflowSim::Simulator& sim) {
    // 450 = 2 x 3^2 x 5^2; 7 is coprime to it, so i * 7 visits every number once.
    for (int i = 0; i < kGenerated; ++i) {
        const int n = (i * 7) % kGenerated;
        sim.History().Add(
            HistoryRecord("gen" + std::to_string(n), GeneratedName(n), kFirstStarted + n),
            TK_TTicket());
    }
    sim.History().Add(HistoryRecord("gen-sub", "gen-sub.pdf", kFirstStarted + 1000, "sub"),
                      TK_TTicket());
    sim.History().Add(
        HistoryRecord("gen-child", "gen-child.pdf", kFirstStarted + 1000, "Preflight", "gen1"),
        TK_TTicket());
}

// File name begins with `prefix`.
inline KelSift::Filter NamesBeginningWith(const std::u16string& prefix) {
    KelSift::Filter filter;
    filter.AddCriterion(KelSift::Criterion(1, KelSift::StringRule(1, prefix)));
    return filter;
}

inline uint32_t OpenHistoryQueries() {
    const NQ_TDict dump = CoreTest::Sim().Dump();
    const NQ_TDict& state = NQ_DYNAMIC_CAST(NQ_TDict, dump["State"]);
    return NQ_DYNAMIC_CAST(NQ_TUInt32,
                           NQ_DYNAMIC_CAST(NQ_TDict, state["HistoryServer"])["OpenQueries"])
        .Value();
}

}  // namespace HistoryTest
