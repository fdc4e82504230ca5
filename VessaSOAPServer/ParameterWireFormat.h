// Parameter sets as SOAP values: groups of parameters, in a full form (job and queue
// parameters) and a short form (the parameter assistant's), and received values applied to a
// set.
#pragma once

#include <Vessa/VessaParameters.h>
#include <Vessa/VessaTypes.h>

#include <string>

namespace KelSOAP {
class SOAPArray;
class SOAPStruct;
}  // namespace KelSOAP

namespace Vessa {

// "SimpleEdit" ... "Parameters"; "UndefinedEdit" for any other code.
const char* EditTypeName(int type);
// The code of the exactly equal name; 0 for any other text.
VessaParametersParameter::Type EditTypeFromName(const std::string& name);
// "DistanceValue" ... "FloatValue"; "UndefinedValue" for any other code.
const char* ValueTypeName(int valueType);

// One short-form group struct per group of the set, in order.
void ParametersToSOAPGroups(VessaParameters& parameters, KelSOAP::SOAPArray& groups);
// One full-form parameter struct per parameter of the group.
void GroupToSOAPParameters(VessaParametersGroup& group, KelSOAP::SOAPArray& parameters);
void ParameterListToSOAP(const ParameterList& list, KelSOAP::SOAPArray& parameters);
void ParameterListToSOAPShort(const ParameterList& list, KelSOAP::SOAPArray& parameters);

// Apply received values. False when the received structure did not cover the target (a
// count differed, a group or parameter found no struct, a group name was missing or not
// unique); what matched is applied all the same. A missing or mistyped required member
// throws the SOAP library's exception, leaving what was applied before.
bool SOAPGroupsToParameters(const ParametersPtr& parameters, const KelSOAP::SOAPArray& groups);
bool SOAPToParameterList(ParameterList& list, const KelSOAP::SOAPArray& parameters);
// The rows of one multi-item parameter: resized to the received count where the array
// allows it, then applied row by row (rows that do not exist are skipped). False when the
// row count still differs.
bool SOAPToParameterArray(VessaParametersParameter& parameter, const KelSOAP::SOAPStruct& received);

// A received parameter struct that carries too many rows.
struct OversizedParameterArray {
    std::string parameterID;  // empty when the struct has none
    unsigned int rows = 0;
};
// The first parameter struct of the received groups (rows of rows included) whose
// "ParameterArray" holds more than `limit` rows. Members that are missing or of another kind
// are passed over: applying the values reports them. Linear in the size of the groups.
bool FindOversizedParameterArray(const KelSOAP::SOAPArray& groups, unsigned int limit,
                                 OversizedParameterArray& found);

}  // namespace Vessa
