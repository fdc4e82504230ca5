/*
 * Converts parameter trees between the in-memory parameter objects and KelSOAP structs and arrays,
 * in both directions. Going out, ParameterListToSOAP and ParameterListToSOAPShort pass each
 * non-null parameter to ParameterToSOAP, which recurses through the same list functions for the
 * rows of multi-item parameters. Coming in, SOAPGroupsToParameters matches each local group by ID,
 * or else by a unique name, and SOAPToParameterList matches parameters by ID. ApplyParameter then
 * either sets a string value or resizes and fills a multi-item array through SOAPToParameterArray.
 * A false result reports mismatched counts or unmatched entries, but every match found is still
 * applied.
 */
#include <VessaSOAPServer/ParameterWireFormat.h>

#include "SOAPParameterGroups.h"

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/SOAPStruct.h>
#include <KelSys/DebugLog.h>

#include <array>
#include <utility>
#include <vector>

namespace Vessa {

namespace {

using Parameter = VessaParametersParameter;

// The position of a name is its Type value: EditTypeName indexes by the value and EditTypeFromName
// casts the found index back, so the order here is what links names to types.
constexpr std::array<const char*, 11> kEditTypeNames{
    "UndefinedEdit",  "SimpleEdit", "ValueEdit", "Toggle",       "PickList",  "MultipleItems",
    "SeparationList", "Password",   "LayerList", "DropDownList", "Parameters"};

// Indexed by the value-type number given to ValueTypeName; entry 0 is the answer for any number
// outside 1..9.
constexpr std::array<const char*, 10> kValueTypeNames{
    "UndefinedValue", "DistanceValue",  "PercentageValue",   "NumberValue",      "ResolutionValue",
    "TimeOfDayValue", "TimeDeltaValue", "ScreenRulingValue", "ScreenAngleValue", "FloatValue"};

// One Unicode string element per text, in the vector's order; an empty vector gives an empty
// array.
KelSOAP::SOAPArray TextArray(const std::vector<uni16string>& texts) {
    KelSOAP::SOAPArray array;
    for (const uni16string& text : texts) array.insertUni16String(text);
    return array;
}

// Wraps the out-parameter getter so the values can be passed straight to TextArray.
std::vector<uni16string> PossibleValues(Parameter& parameter) {
    std::vector<uni16string> values;
    parameter.GetPossibleStringValues(values);
    return values;
}

// fullForm is true when called from ParameterListToSOAP and false from ParameterListToSOAPShort.
// The short form still carries the ID, name, type, value type, pick-list values and the value or
// rows.
KelSOAP::SOAPStruct ParameterToSOAP(Parameter& parameter, bool fullForm) {
    const Parameter::Type type = parameter.GetType();
    KelSOAP::SOAPStruct entry;
    entry.setString("ParameterID", parameter.GetParameterID());
    entry.setUni16String("ParameterName", parameter.GetName());
    entry.setString("ParameterType", EditTypeName(type));
    // Empty show-if and enable-if conditions are left out rather than sent as empty strings.
    if (fullForm) {
        const uni16string showIf = parameter.GetShowIfStatement();
        if (!showIf.empty()) entry.setUni16String("ParameterShowIf", showIf);
        const uni16string enableIf = parameter.GetEnableIfStatement();
        if (!enableIf.empty()) entry.setUni16String("ParameterEnableIf", enableIf);
        entry.setBoolean("ParameterNoTrimmingFlag", parameter.GetPopupNoTrimmingFlag());
    }
    if (type == Parameter::ValueEdit) {
        entry.setString("ParameterValueType", ValueTypeName(parameter.GetValueType()));
    }
    // Pick-list choices go out in both forms, while drop-down choices at the next check go out
    // only in the full form.
    if (type == Parameter::PickList) {
        entry.setArray("ParameterPossibleValues", TextArray(PossibleValues(parameter)));
    }
    if (type == Parameter::DropDownList && fullForm) {
        entry.setArray("ParameterPredefinedValues", TextArray(PossibleValues(parameter)));
    }
    // Multi-item parameters carry their rows instead of "ParameterValue"; every other type gets
    // its string value from the else branch.
    if (type == Parameter::MultipleItems) {
        const ParametersArrayPtr rows = parameter.GetMultiItemArray();
        KelSOAP::SOAPArray rowArrays;
        if (fullForm) {
            // A null array counts as zero rows. With zero rows the full form leaves
            // "ParameterArray" out entirely, while the short form always sends it, possibly with
            // an empty "ArrayParameters".
            const unsigned int count = rows ? rows->GetNrOfParameterLists() : 0;
            if (count >= 1) {
                // Moved, not copied: the rows can be many.
                for (unsigned int i = 0; i < count; ++i) {
                    KelSOAP::SOAPArray row;
                    // Each row is a parameter list converted in the same form as its parent, so
                    // nested multi-item parameters expand the same way.
                    ParameterListToSOAP(rows->GetParameterList(i), row);
                    rowArrays.insertArray(std::move(row));
                }
                KelSOAP::SOAPStruct array;
                array.setString("ArrayID", rows->GetArrayID());
                array.setBoolean("IsArrayExpandable", rows->IsExpandable());
                array.setArray("ArrayParameters", std::move(rowArrays));
                entry.setStruct("ParameterArray", std::move(array));
            }
        } else {
            // The row count is read again after every row.
            for (unsigned int i = 0; rows && i < rows->GetNrOfParameterLists(); ++i) {
                KelSOAP::SOAPArray row;
                ParameterListToSOAPShort(rows->GetParameterList(i), row);
                rowArrays.insertArray(std::move(row));
            }
            KelSOAP::SOAPStruct array;
            array.setArray("ArrayParameters", std::move(rowArrays));
            entry.setStruct("ParameterArray", std::move(array));
        }
    } else {
        entry.setUni16String("ParameterValue", parameter.GetStringValue());
    }
    return entry;
}

// False only when a multi-item parameter could not take the received number of rows.
bool ApplyParameter(Parameter& parameter, const KelSOAP::SOAPStruct& received) {
    // The branch follows the received "ParameterType", not the local parameter's type. An unknown
    // name gives UndefinedEdit and so takes the string-value path.
    const Parameter::Type type = EditTypeFromName(received.getString("ParameterType"));
    if (type == Parameter::MultipleItems) {
        // If the local parameter has no multi-item array, the received rows are ignored and the
        // parameter counts as applied.
        if (!parameter.GetMultiItemArray()) return true;
        return SOAPToParameterArray(parameter, received);
    }
    // Every other type, including toggles and pick lists, is set from its string form.
    parameter.SetStringValue(received.getUni16String("ParameterValue"));
    return true;
}

// Walks parameter structs for an array of more than `limit` rows; a member that is missing
// or of another kind ends the look at that struct only.
bool FindOversizedRows(const KelSOAP::SOAPArray& parameters, unsigned int limit,
                       OversizedParameterArray& found) {
    // Example: with limit 50, a parameter whose "ArrayParameters" holds 60 rows sets found.rows to
    // 60, records its ID and ends the whole search.
    for (unsigned int i = 0; i < parameters.getNumberOfElements(); ++i) {
        const KelSOAP::SOAPArray* rows = nullptr;
        try {
            const KelSOAP::SOAPStruct& parameter = parameters.getStruct(i);
            if (!parameter.hasParameter("ParameterArray")) continue;
            rows = &parameter.getStruct("ParameterArray").getArray("ArrayParameters");
            if (rows->getNumberOfElements() > limit) {
                found.rows = rows->getNumberOfElements();
                // A missing "ParameterID" reports an empty ID instead of failing the search.
                found.parameterID = parameter.hasParameter("ParameterID")
                                        ? parameter.getString("ParameterID")
                                        : std::string();
                // found is written only on a hit; on a false result it keeps whatever it held
                // before.
                return true;
            }
        } catch (const KelSOAP::Exceptions::SOAPException&) {
            continue;
        }
        // Arrays within the limit are searched depth-first row by row, each row being an array of
        // parameter structs. A row that is not an array is skipped by the empty catch.
        for (unsigned int row = 0; row < rows->getNumberOfElements(); ++row) {
            try {
                if (FindOversizedRows(rows->getArray(row), limit, found)) return true;
            } catch (const KelSOAP::Exceptions::SOAPException&) {
            }
        }
    }
    return false;
}

}  // namespace

// The received groups are structs holding "GroupParameters". Entries that are not structs or lack
// that member are skipped, and the first oversized array in order wins.
bool FindOversizedParameterArray(const KelSOAP::SOAPArray& groups, unsigned int limit,
                                 OversizedParameterArray& found) {
    for (unsigned int i = 0; i < groups.getNumberOfElements(); ++i) {
        try {
            const KelSOAP::SOAPStruct& group = groups.getStruct(i);
            if (!group.hasParameter("GroupParameters")) continue;
            if (FindOversizedRows(group.getArray("GroupParameters"), limit, found)) return true;
        } catch (const KelSOAP::Exceptions::SOAPException&) {
        }
    }
    return false;
}

// Example: 4 gives "PickList"; 0, -1 and 11 all give "UndefinedEdit".
const char* EditTypeName(int type) {
    if (type < 1 || type >= static_cast<int>(kEditTypeNames.size())) return kEditTypeNames[0];
    return kEditTypeNames[static_cast<std::size_t>(type)];
}

VessaParametersParameter::Type EditTypeFromName(const std::string& name) {
    // The search starts at 1, so "UndefinedEdit" and any unknown name both end at UndefinedEdit.
    // Matching is exact and case-sensitive.
    for (std::size_t i = 1; i < kEditTypeNames.size(); ++i) {
        if (name == kEditTypeNames[i]) return static_cast<Parameter::Type>(i);
    }
    return Parameter::UndefinedEdit;
}

const char* ValueTypeName(int valueType) {
    if (valueType < 1 || valueType >= static_cast<int>(kValueTypeNames.size())) {
        return kValueTypeNames[0];
    }
    return kValueTypeNames[static_cast<std::size_t>(valueType)];
}

// Sends the groups in short form through the shared group writer, with a callback that fills each
// group's list.
void ParametersToSOAPGroups(VessaParameters& parameters, KelSOAP::SOAPArray& groups) {
    ParameterGroupsToSOAP(parameters, groups,
                          [](VessaParametersGroup& group, KelSOAP::SOAPArray& list) {
                              ParameterListToSOAPShort(group.GetParameterList(), list);
                          });
}

// Full form; its signature fits the callback GetQueueParameters passes to ParameterGroupsToSOAP.
void GroupToSOAPParameters(VessaParametersGroup& group, KelSOAP::SOAPArray& parameters) {
    ParameterListToSOAP(group.GetParameterList(), parameters);
}

void ParameterListToSOAP(const ParameterList& list, KelSOAP::SOAPArray& parameters) {
    for (const ParameterPtr& parameter : list) {
        if (parameter) parameters.insertStruct(ParameterToSOAP(*parameter, true));
    }
}

void ParameterListToSOAPShort(const ParameterList& list, KelSOAP::SOAPArray& parameters) {
    for (const ParameterPtr& parameter : list) {
        if (parameter) parameters.insertStruct(ParameterToSOAP(*parameter, false));
    }
}

// True only when the counts are equal, every local group finds a match and every list applies
// cleanly. Matched groups are applied even when the result is false.
bool SOAPGroupsToParameters(const ParametersPtr& parameters, const KelSOAP::SOAPArray& groups) {
    const unsigned int count = groups.getNumberOfElements();
    // With no local parameters, only an empty received array counts as success.
    if (!parameters) return count == 0;
    ParametersGroupList& list = parameters->GetGroupList();
    // A count mismatch marks failure but matching goes on, so extra or missing received groups do
    // not keep the others from being applied.
    bool ok = list.size() == count;
    for (const ParametersGroupPtr& group : list) {
        if (!group) {
            ok = false;
            continue;
        }
        if (count == 0) {
            ok = false;
            continue;
        }
        const std::string& groupID = group->GetGroupID();
        const uni16string name = group->GetName();
        bool matched = false;
        unsigned int sameName = 0;
        unsigned int firstSameName = 0;
        // Example: a local group with ID "A" and name "Color", received as [{ID "B", name
        // "Color"}, {ID "C", name "Size"}], has no ID match and one name match at index 0, so that
        // group's list is applied.
        for (unsigned int i = 0; i < count; ++i) {
            const KelSOAP::SOAPStruct& received = groups.getStruct(i);
            if (received.getString("GroupID") == groupID) {
                if (!SOAPToParameterList(group->GetParameterList(),
                                         received.getArray("GroupParameters"))) {
                    ok = false;
                }
                matched = true;
                break;
            }
            if (received.getUni16String("GroupName") == name) {
                if (sameName == 0) firstSameName = i;
                ++sameName;
            }
        }
        if (matched) continue;
        // The name is used only when exactly one received group scanned bears it. Two or more, or
        // none, fail the group without applying anything.
        if (sameName == 1) {
            if (!SOAPToParameterList(group->GetParameterList(),
                                     groups.getStruct(firstSameName).getArray("GroupParameters"))) {
                ok = false;
            }
        } else {
            ok = false;
        }
    }
    return ok;
}

bool SOAPToParameterList(ParameterList& list, const KelSOAP::SOAPArray& parameters) {
    const unsigned int count = parameters.getNumberOfElements();
    // Same rule as for groups: a size mismatch fails, but every parameter is still looked up. The
    // first received struct with an equal ID wins and later duplicates are ignored.
    bool ok = list.size() == count;
    for (const ParameterPtr& parameter : list) {
        if (!parameter) {
            ok = false;
            continue;
        }
        bool matched = false;
        for (unsigned int i = 0; i < count; ++i) {
            const KelSOAP::SOAPStruct& received = parameters.getStruct(i);
            if (received.getString("ParameterID") == parameter->GetParameterID()) {
                if (!ApplyParameter(*parameter, received)) ok = false;
                matched = true;
                break;
            }
        }
        // An unmatched parameter keeps its current value.
        if (!matched) ok = false;
    }
    return ok;
}

bool SOAPToParameterArray(VessaParametersParameter& parameter,
                          const KelSOAP::SOAPStruct& received) {
    // Both members are read before anything changes, so a struct without them leaves the array
    // untouched.
    const KelSOAP::SOAPArray& rows =
        received.getStruct("ParameterArray").getArray("ArrayParameters");
    const unsigned int wanted = rows.getNumberOfElements();
    ParametersArrayPtr array = parameter.GetMultiItemArray();
    if (!array) return false;
    // In one step: rows that rebuild themselves on every change would otherwise cost time in
    // the square of the rows.
    array->SetNrOfParameterLists(wanted);
    // The rows are applied to whatever array the parameter holds after the resize, checked again
    // for null.
    array = parameter.GetMultiItemArray();
    if (!array) return false;
    // A non-expandable array keeps its rows: only the rows that exist are applied.
    const unsigned int existing = array->GetNrOfParameterLists();
    // Example: a non-expandable array with 3 rows that receives 5 applies rows 0 to 2, logs "has 3
    // rows, 5 were sent" and returns false.
    const unsigned int applied = existing < wanted ? existing : wanted;
    for (unsigned int i = 0; i < applied; ++i) {
        // Row i gets received row i. A row's own mismatches do not change the result; only the row
        // count decides it.
        SOAPToParameterList(array->GetParameterList(i), rows.getArray(i));
    }
    const bool ok = existing == wanted;
    if (!ok) {
        KelSys::DebugLog::Log("SOAPServer", 2, "VessaSOAPServer/Private/Source/ParameterWireFormat",
                              __LINE__, "WARNING: parameter %s has %u rows, %u were sent",
                              parameter.GetParameterID().c_str(), existing, wanted);
    }
    return ok;
}

}  // namespace Vessa
