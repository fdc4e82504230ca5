/*
 * Base of a parameter group. It holds its ID, which copying carries over, and gives an empty name
 * unless a subclass supplies one.
 */
#include <Vessa/VessaParametersGroup.h>

namespace Vessa {

VessaParametersGroup::VessaParametersGroup(const std::string& groupID) : groupID_(groupID) {}

VessaParametersGroup::VessaParametersGroup(const VessaParametersGroup& other)
    : groupID_(other.groupID_) {}

VessaParametersGroup& VessaParametersGroup::operator=(const VessaParametersGroup& other) {
    groupID_ = other.groupID_;
    return *this;
}

VessaParametersGroup::~VessaParametersGroup() = default;

uni16string VessaParametersGroup::GetNameSelf() {
    return {};
}

}  // namespace Vessa
