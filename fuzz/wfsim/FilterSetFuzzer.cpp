// Arbitrary bytes as a packed value: unpacked, checked as a filter set and evaluated on
// a record. Refusals are NQ_EException; anything else (crash, hang) is a fault.
#include <wfsim/RecordQuery.h>

#include <nqtypes/nqtypes.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const WorkflowSim::RecordQuery query({"", "History"}, {"ID", "FileName", "Started"});
    static const NQ_TArray record{NQ_TAny(NQ_TString("t1")), NQ_TAny(NQ_TString("brochure.pdf")),
                                  NQ_TAny(NQ_TTime(1000))};
    try {
        const NQ_TAny value =
            NQ_UnpackValue(std::string(reinterpret_cast<const char*>(data), size));
        const DB_TFilterSet& set = query.Evaluator().CheckAny(value);
        (void)query.Matches(set, record);
    } catch (const NQ_EException&) {
    }
    return 0;
}
