/*
 * ExceptionPtr wraps one owned exception and forwards clone, family, family name, message and name
 * to it. When empty, it reports itself under the name "No Exception" and the family "eptr".
 * Copying and assignment move the held exception, which leaves the source empty.
 */
#include <KelNet/ExceptionPtr.h>

namespace KelNet {

ExceptionPtr::ExceptionPtr(Exception* held) : Exception("No Exception"), mHeld(held) {}

// Copying moves the held exception, as the owner rethrows it only once.
ExceptionPtr::ExceptionPtr(const ExceptionPtr& other)
    : Exception(other), mHeld(std::move(other.mHeld)) {}

// Like the copy constructor, assignment takes the held exception from other, so other is left
// empty.
ExceptionPtr& ExceptionPtr::operator=(const ExceptionPtr& other) {
    if (this != &other) {
        Exception::operator=(other);
        mHeld = std::move(other.mHeld);
    }
    return *this;
}

ExceptionPtr::~ExceptionPtr() = default;

Exception* ExceptionPtr::clone() const {
    // An empty wrapper clones to null, not to a copy of itself.
    return mHeld ? mHeld->clone() : nullptr;
}

std::uint32_t ExceptionPtr::family() const {
    return mHeld ? mHeld->family() : FourCharCode("eptr");
}

const char* ExceptionPtr::familyName() const {
    return mHeld ? mHeld->familyName() : "ExceptionPtr";
}

std::string& ExceptionPtr::message(std::string& out) const {
    return mHeld ? mHeld->message(out) : Exception::message(out);
}

const char* ExceptionPtr::do_name() const {
    return mHeld ? mHeld->name() : Exception::do_name();
}

}  // namespace KelNet
