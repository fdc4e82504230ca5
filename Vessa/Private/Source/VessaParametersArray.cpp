#include <Vessa/VessaParametersArray.h>

namespace Vessa {

VessaParametersArray::VessaParametersArray(const std::string& arrayID) : arrayID_(arrayID) {}

VessaParametersArray::VessaParametersArray(const VessaParametersArray& other)
    : arrayID_(other.arrayID_) {}

VessaParametersArray& VessaParametersArray::operator=(const VessaParametersArray& other) {
    arrayID_ = other.arrayID_;
    return *this;
}

VessaParametersArray::~VessaParametersArray() = default;

bool VessaParametersArray::IsExpandable() const {
    return false;
}

unsigned int VessaParametersArray::GetNrOfParameterListsSelf() {
    return 0;
}

bool VessaParametersArray::AddParameterListSelf(unsigned int) {
    return false;
}

bool VessaParametersArray::AppendParameterListSelf() {
    return false;
}

bool VessaParametersArray::RemoveParameterListSelf(ParameterList&) {
    return false;
}

}  // namespace Vessa
