/*
 * Implements the to-do value that travels inside events, with its three fields: type, subject and
 * receiver. The fields are packed and unpacked in one fixed order, and the receiver goes as a
 * generic value that must come back as an NQ_TUserInfo. Identity and equality compare all three
 * fields. The exported initialization function registers the nqtypes classes and then this class,
 * and it runs when the library loads, so a packed wrapper can be created again by its class name.
 */
#include <Slatewrap/TD_TTodoWrapper.h>

#include <nqtypes/nqtypes.h>

#include <ostream>

NQ_DEFINE_CLASS(TD_TTodoWrapper, "TD_TTodoWrapper", NQ_TObject)

TD_TTodoWrapper::TD_TTodoWrapper(const NQ_TString& type, const NQ_TString& subject,
                                 const NQ_TUserInfo& receiver)
    : mType(type), mSubject(subject), mReceiver(receiver) {}

bool TD_TTodoWrapper::operator==(const TD_TTodoWrapper& other) const {
    return mType == other.mType && mSubject == other.mSubject && mReceiver == other.mReceiver;
}

// The order written here (type, subject, receiver) is the order NQ_Unpack reads, so the two must
// be changed together.
void TD_TTodoWrapper::NQ_Pack(NQ_IPacking& packer) const {
    packer.PackString(mType);
    packer.PackString(mSubject);
    packer.PackValue(NQ_TAny(mReceiver));
}

// Every field is read into a local before any member is assigned, so a read that throws also
// leaves the object unchanged.
void TD_TTodoWrapper::NQ_Unpack(NQ_IUnpacking& unpacker) {
    NQ_TString type = unpacker.UnpackString();
    NQ_TString subject = unpacker.UnpackString();
    const NQ_TAny receiver = unpacker.UnpackValue();
    // A receiver of another class is a malformed item: the cast throws, nothing changes.
    const NQ_TUserInfo& user = NQ_DYNAMIC_CAST(NQ_TUserInfo, receiver);
    mType = std::move(type);
    mSubject = std::move(subject);
    mReceiver = user;
}

// False for an object of any other class, even one with equal fields.
bool TD_TTodoWrapper::NQ_IsIdent(const NQ_IPackable& other) const {
    const auto* o = dynamic_cast<const TD_TTodoWrapper*>(&other);
    return o != nullptr && *this == *o;
}

void TD_TTodoWrapper::PrintOn(std::ostream& out) const {
    out << "TD_TTodoWrapper{type=";
    mType.PrintOn(out);
    out << ", subject=";
    mSubject.PrintOn(out);
    out << ", receiver=";
    mReceiver.PrintOn(out);
    out << "}";
}

extern "C" bool __NQ_INITIALIZATION_FUNCTION_Slatewrap__() {
    // The wrapper derives from NQ_TObject, so the nqtypes classes are registered first. If that
    // fails, the wrapper is not registered.
    if (!__NQ_INITIALIZATION_FUNCTION_nqtypes__()) return false;
    return NQ_TClass::Initialize(TD_TTodoWrapper::StaticClassObject());
}

namespace {
// Registered when the library loads, so that a packed wrapper can be re-created by name.
[[maybe_unused]] const bool kRegistered = __NQ_INITIALIZATION_FUNCTION_Slatewrap__();
}  // namespace
