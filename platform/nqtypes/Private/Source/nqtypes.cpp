#include <nqtypes/NQ_TOpaque.h>
#include <nqtypes/nqtypes.h>

#include <atomic>

extern "C" bool __NQ_INITIALIZATION_FUNCTION_nqtypes__() {
    static std::atomic<bool> done{false};
    if (done.load()) return true;
    NQ_TClass* const classes[] = {
        NQ_IInterface::StaticClassObject(),
        NQ_IPackable::StaticClassObject(),
        NQ_IPrintable::StaticClassObject(),
        NQ_IThrowable::StaticClassObject(),
        NQ_TObject::StaticClassObject(),
        NQ_TBool::StaticClassObject(),
        NQ_TInt8::StaticClassObject(),
        NQ_TUInt8::StaticClassObject(),
        NQ_TInt16::StaticClassObject(),
        NQ_TUInt16::StaticClassObject(),
        NQ_TInt32::StaticClassObject(),
        NQ_TUInt32::StaticClassObject(),
        NQ_TInt64::StaticClassObject(),
        NQ_TUInt64::StaticClassObject(),
        NQ_TFloat::StaticClassObject(),
        NQ_TDouble::StaticClassObject(),
        NQ_TString::StaticClassObject(),
        NQ_TDict::StaticClassObject(),
        NQ_TList::StaticClassObject(),
        NQ_TArray::StaticClassObject(),
        NQ_TTree::StaticClassObject(),
        NQ_TURL::StaticClassObject(),
        NQ_TUserInfo::StaticClassObject(),
        NQ_TTime::StaticClassObject(),
        NQ_TInterval::StaticClassObject(),
        NQ_TFileInfo::StaticClassObject(),
        NQ_TOpaque::StaticClassObject(),
        NQ_EException::StaticClassObject(),
        NQ_EIllegalCast::StaticClassObject(),
        NQ_ENoSuchUser::StaticClassObject(),
        NQ_EThreadIllegalUserOrPassword::StaticClassObject(),
        NQ_ENotALocalURL::StaticClassObject(),
        TK_ETicketException::StaticClassObject(),
        TK_EIllegalPath::StaticClassObject(),
        TK_ENotATicket::StaticClassObject(),
        TK_ENoSuchTicket::StaticClassObject(),
        TK_EBranchIsNotEmpty::StaticClassObject(),
        TK_EPathAlreadyExists::StaticClassObject(),
    };
    bool ok = true;
    for (NQ_TClass* c : classes) ok = NQ_TClass::Initialize(c) && ok;
    if (ok) done.store(true);
    return ok;
}

namespace {
// Values arriving from a peer are made by class name, so every class of the
// library is registered as soon as the library is loaded.
const bool gRegistered = __NQ_INITIALIZATION_FUNCTION_nqtypes__();
}  // namespace
