/*
 * Registers the library's classes with the class system once, after the nqtypes library's own
 * initialization. A load-time constant runs it as well.
 */
#include <Varrow/Varrow.h>

#include <nqtypes/nqtypes.h>

#include <atomic>

extern "C" bool __NQ_INITIALIZATION_FUNCTION_Varrow__() {
    static std::atomic<bool> done{false};
    if (done.load()) return true;
    if (!__NQ_INITIALIZATION_FUNCTION_nqtypes__()) return false;
    // TK_ITypeInfo is registered first; the remaining classes follow in the listed order.
    bool ok = NQ_TClass::Initialize(TK_ITypeInfo::StaticClassObject());
    for (NQ_TClass* cls :
         {TK_TSimpleType::StaticClassObject(), TK_TUnitType::StaticClassObject(),
          TK_TPopupType::StaticClassObject(), TK_TURLType::StaticClassObject(),
          TK_TRPCType::StaticClassObject(), TK_TCustomSettingsType::StaticClassObject(),
          TK_TListType::StaticClassObject(), TK_TInkSelectionType::StaticClassObject(),
          TK_TRestrictedValue::StaticClassObject(), TK_TPublicParameter::StaticClassObject(),
          TK_TPublicParameterGroup::StaticClassObject(), TK_TTicket::StaticClassObject()}) {
        // Initialize is evaluated before ok, so every class is attempted even after one fails.
        ok = NQ_TClass::Initialize(cls) && ok;
    }
    // done is set only on full success, so a failed run is retried by the next call.
    if (ok) done.store(true);
    return ok;
}

namespace {
// Loading the library registers its classes, so that a process that only
// links it can unpack tickets.
[[maybe_unused]] const bool kRegisteredAtLoad = __NQ_INITIALIZATION_FUNCTION_Varrow__();
}  // namespace
