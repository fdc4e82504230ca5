// The group structs around the parameters of a set, shared by the short form and the callers
// that write each group's parameters in the full form.
#pragma once

#include "SOAPHandlerFrame.h"

#include <VessaSOAPServer/ParameterWireFormat.h>
#include <VessaSOAPServer/SOAPServer.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/SOAPStruct.h>
#include <Vessa/VessaParameters.h>

#include <utility>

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
        entry.setArray("GroupParameters", std::move(list));
        groups.insertStruct(std::move(entry));
    }
}

// Refuses a request whose `member` (received groups) holds a parameter of more rows than the
// service takes: "Error" 1 and one line, with the level and prefix of the operation's own
// failure lines. Runs before the access mutex is taken; true when it refused.
inline bool RefuseOversizedParameterArray(SOAPOperationCall& call, const char* member, int level,
                                          const char* prefix) {
    if (!call.request.isParameterPresent(member)) return false;
    const KelSOAP::SOAPArray* groups = nullptr;
    try {
        groups = &call.request.getArray(member);
    } catch (const KelSOAP::Exceptions::SOAPException&) {
        return false;  // reported where the member is read
    }
    OversizedParameterArray found;
    if (!FindOversizedParameterArray(*groups, SOAPServer::kMaxParameterRows, found)) return false;
    call.Log(level, __LINE__, "%sParameter %s carries %u rows, more than %u: request refused",
             prefix, found.parameterID.c_str(), found.rows, SOAPServer::kMaxParameterRows);
    call.SetError(kSOAPRequestUnreadable);
    return true;
}

}  // namespace Vessa
