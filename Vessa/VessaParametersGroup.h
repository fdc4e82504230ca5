// A named group of parameters.
#pragma once

#include <Vessa/VessaExport.h>
#include <Vessa/VessaParametersParameter.h>

#include <string>

namespace Vessa {

// Each public getter forwards to a protected virtual counterpart. A subclass overrides those to
// supply the name and the list, while the group ID is fixed here at construction.
class VESSA_EXPORT VessaParametersGroup {
public:
    explicit VessaParametersGroup(const std::string& groupID);
    // Copies carry the ID only.
    VessaParametersGroup(const VessaParametersGroup& other);
    VessaParametersGroup& operator=(const VessaParametersGroup& other);
    virtual ~VessaParametersGroup();

    const std::string& GetGroupID() const { return groupID_; }
    uni16string GetName() { return GetNameSelf(); }
    ParameterList& GetParameterList() { return GetParameterListSelf(); }

protected:
    virtual uni16string GetNameSelf();
    // Pure virtual, so every concrete group must supply it. The result is a reference, so the list
    // has to outlive the call.
    virtual ParameterList& GetParameterListSelf() = 0;

private:
    std::string groupID_;
};

}  // namespace Vessa
