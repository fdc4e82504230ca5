// Saved-filter text as a client sends it: restored as a filter, translated into a history
// filter set, packed and unpacked as it travels, then checked and evaluated by the simulated
// HistoryServer. A translated set may be refused only for its size; anything else (a
// malformed set, a crash, a hang) is a fault.
#include <database/DV_THistoryFilter.h>

#include <wfsim/HistoryService.h>
#include <wfsim/RecordQuery.h>

#include <KelSift/Filter.h>
#include <KelSys/DateTime.h>
#include <KelSys/PreferencesStream.h>
#include <nqtypes/nqtypes.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// A fixed clock: the same input always gives the same thresholds.
constexpr int64_t kNowMilliseconds = 1797431445000;

bool RefusedForItsSize(const NQ_EException& e) {
    const std::string text = e.NQ_Message().Utf8();
    return text.find("too many tokens") != std::string::npos ||
           text.find("value too long") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool clockSet = [] {
        KelSys::DateTime::SetClockForTesting([] { return kNowMilliseconds; });
        return true;
    }();
    (void)clockSet;
    static const WorkflowSim::RecordQuery query({"", "History"},
                                                WorkflowSim::HistoryService::Columns());
    static const NQ_TArray record = [] {
        NQ_TArray row(static_cast<uint32_t>(WorkflowSim::HistoryService::Columns().size()));
        for (uint32_t i = 0; i < row.Size(); ++i) row[i] = NQ_TAny(NQ_TString("x%y"));
        row[WorkflowSim::HistoryService::Column("Started")] = NQ_TAny(NQ_TTime(1797000000));
        return row;
    }();

    KelSys::PreferencesGroup base;
    KelSys::PreferencesStream::Parse(std::string(reinterpret_cast<const char*>(data), size), base);
    KelSift::Filter filter;
    filter.Restore(base);
    const DB_TFilterSet translated = TranslateHistoryFilter(filter);
    const NQ_TAny travelled = NQ_UnpackValue(NQ_PackValue(NQ_TAny(translated)));
    try {
        const DB_TFilterSet& set = query.Evaluator().CheckAny(travelled);
        (void)query.Matches(set, record);
    } catch (const NQ_EException& e) {
        if (!RefusedForItsSize(e)) std::abort();
    }
    return 0;
}
