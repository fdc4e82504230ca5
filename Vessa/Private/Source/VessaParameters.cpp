/*
 * Gives the parameter set's base answers and the recursive search for a parameter of a given edit
 * type. The three overloads call each other. A set walks each group's list, and a list walks its
 * parameters. A parameter either matches, or the search descends into each row of its multi-item
 * array or into its nested set. Null sets, groups, parameters and arrays count as not containing
 * the type.
 */
#include <Vessa/VessaParameters.h>

namespace Vessa {

VessaParameters::VessaParameters() = default;

VessaParameters::~VessaParameters() = default;

// The base has no rule to check, so every set counts as valid.
bool VessaParameters::AreParametersValid() const {
    return true;
}

// The base reports no parameters, whatever its group list holds.
bool VessaParameters::ContainsParameters() const {
    return false;
}

// The search keeps its own copies of the lists and holds the arrays and
// nested sets it enters, so a subclass that rebuilds them meanwhile is safe.
bool DoParametersContainType(const ParametersPtr& parameters, VessaParametersParameter::Type type) {
    if (!parameters) {
        return false;
    }
    const ParametersGroupList groups = parameters->GetGroupList();
    for (const ParametersGroupPtr& group : groups) {
        if (!group) {
            continue;
        }
        const ParameterList list = group->GetParameterList();
        if (DoParametersContainType(list, type)) {
            return true;
        }
    }
    return false;
}

bool DoParametersContainType(const ParameterList& parameters, VessaParametersParameter::Type type) {
    for (const ParameterPtr& parameter : parameters) {
        if (DoParametersContainType(parameter, type)) {
            return true;
        }
    }
    return false;
}

bool DoParametersContainType(const ParameterPtr& parameter, VessaParametersParameter::Type type) {
    if (!parameter) {
        return false;
    }
    const VessaParametersParameter::Type editType = parameter->GetType();
    if (editType == type) {
        return true;
    }
    if (editType == VessaParametersParameter::MultipleItems) {
        // An empty array pointer is a parameter without rows.
        const ParametersArrayPtr array = parameter->GetMultiItemArray();
        if (!array) {
            return false;
        }
        // The row count is read on each pass, so the loop is bounded by the count current at that
        // moment.
        for (unsigned int row = 0; row < array->GetNrOfParameterLists(); ++row) {
            const ParameterList list = array->GetParameterList(row);
            if (DoParametersContainType(list, type)) {
                return true;
            }
        }
        return false;
    }
    // A nested set is searched through the set overload, which also handles a null result.
    if (editType == VessaParametersParameter::Parameters) {
        return DoParametersContainType(parameter->GetParameters(), type);
    }
    // Every other edit type is a leaf that did not match.
    return false;
}

}  // namespace Vessa
