// Input: a SOAP request envelope; its "Groups" array is applied to a fresh parameter set.
#include "TestParameters.h"

#include <VessaSOAPServer/ParameterWireFormat.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/SOAPRequest.h>
#include <KelSys/DebugLog.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// Every row index the apply used must lie inside the rows.
void CheckRows(const Vessa::ParameterList& list) {
    // Recurses through the rows of each multi-item parameter; parameters without rows are skipped.
    for (const Vessa::ParameterPtr& parameter : list) {
        const Vessa::ParametersArrayPtr rows = parameter->GetMultiItemArray();
        if (!rows) continue;
        // Only test arrays count out-of-range row accesses. Other arrays are still walked, but
        // nothing is counted for them.
        const auto* test = dynamic_cast<const SOAPTest::TestParametersArray*>(rows.get());
        if (test != nullptr && test->GetOutOfRangeCount() != 0) std::abort();
        for (unsigned int i = 0; i < rows->GetNrOfParameterLists(); ++i) {
            CheckRows(rows->GetParameterList(i));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        KelSys::DebugLog::SetLevelByName("off");
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const KelSOAP::SOAPRequest request(text);
        const KelSOAP::SOAPBody& body = request.getSOAPBody();
        // An envelope without "Groups" ends the run before any parameter set is built.
        if (!body.isParameterPresent("Groups")) return 0;
        // A fresh set for each input, so earlier applies leave nothing behind.
        const Vessa::ParametersPtr set =
            SOAPTest::ParametersFromJson(SOAPTest::EveryEditTypeParametersJson());
        try {
            // A SOAP failure partway through is swallowed, and the rows are still checked, so a
            // partial apply must also stay inside its rows.
            Vessa::SOAPGroupsToParameters(set, body.getArray("Groups"));
        } catch (const KelSOAP::Exceptions::SOAPException&) {
        }
        for (const Vessa::ParametersGroupPtr& group : set->GetGroupList()) {
            CheckRows(group->GetParameterList());
        }
    } catch (const KelSOAP::Exceptions::SOAPException&) {
    } catch (const std::exception&) {
    }
    return 0;
}
