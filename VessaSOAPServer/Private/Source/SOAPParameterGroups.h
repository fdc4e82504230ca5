// The group structs around the parameters of a set, shared by the short form and the callers
// that write each group's parameters in the full form.
#pragma once

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPStruct.h>
#include <Vessa/VessaParameters.h>

namespace Vessa {

// Appends one group struct per group of the set, in order; writeParameters(group, list)
// fills its "GroupParameters".
template <class WriteParameters>
void ParameterGroupsToSOAP(VessaParameters& parameters, KelSOAP::SOAPArray& groups,
                           WriteParameters&& writeParameters) {
    for (const ParametersGroupPtr& group : parameters.GetGroupList()) {
        if (!group) continue;
        KelSOAP::SOAPStruct entry;
        entry.setString("GroupID", group->GetGroupID());
        entry.setUni16String("GroupName", group->GetName());
        KelSOAP::SOAPArray list;
        writeParameters(*group, list);
        entry.setArray("GroupParameters", list);
        groups.insertStruct(entry);
    }
}

}  // namespace Vessa
