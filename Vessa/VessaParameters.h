// A parameter set: a list of parameter groups, and the search over a tree.
#pragma once

#include <Vessa/VessaExport.h>
#include <Vessa/VessaParametersArray.h>
#include <Vessa/VessaParametersGroup.h>
#include <Vessa/VessaParametersParameter.h>

#include <vector>

namespace Vessa {

using ParametersGroupList = std::vector<ParametersGroupPtr>;

class VESSA_EXPORT VessaParameters {
public:
    VessaParameters();
    VessaParameters(const VessaParameters&) = default;
    VessaParameters& operator=(const VessaParameters&) = default;
    virtual ~VessaParameters();

    virtual bool AreParametersValid() const;
    virtual bool ContainsParameters() const;

    ParametersGroupList& GetGroupList() { return GetGroupListSelf(); }

protected:
    virtual ParametersGroupList& GetGroupListSelf() = 0;
};

// Depth-first search for a parameter of the given edit type, through groups,
// the rows of multi-item parameters and nested sets. A container of the wanted
// type is found before it is entered.
VESSA_EXPORT bool DoParametersContainType(const ParametersPtr& parameters,
                                          VessaParametersParameter::Type type);
VESSA_EXPORT bool DoParametersContainType(const ParameterList& parameters,
                                          VessaParametersParameter::Type type);
VESSA_EXPORT bool DoParametersContainType(const ParameterPtr& parameter,
                                          VessaParametersParameter::Type type);

}  // namespace Vessa
