/*
 * Base of a parameter array: it holds its ID, has no rows and refuses to grow or shrink. Its count
 * setter works only through the public append and remove calls, so it follows whatever a subclass
 * makes of them.
 */
#include <Vessa/VessaParametersArray.h>

namespace Vessa {

VessaParametersArray::VessaParametersArray(const std::string& arrayID) : arrayID_(arrayID) {}

// Copying carries over only the ID.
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

// Grows by appending and shrinks by removing row 0 again and again: going from 5 to 3 removes row
// 0 twice. In the base, asking for 2 from 0 appends nothing and returns false.
bool VessaParametersArray::SetNrOfParameterListsSelf(unsigned int count) {
    const unsigned int existing = GetNrOfParameterLists();
    for (unsigned int i = existing; i < count; ++i) AppendParameterList();
    for (unsigned int i = count; i < existing; ++i) {
        // Stops early if the array empties before the expected number of removals.
        if (GetNrOfParameterLists() == 0) break;
        RemoveParameterList(GetParameterList(0));
    }
    return GetNrOfParameterLists() == count;
}

}  // namespace Vessa
