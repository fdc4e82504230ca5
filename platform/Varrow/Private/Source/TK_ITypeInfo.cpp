/*
 * Creates TK_ITypeInfo's class object on the first call and returns that same object on every
 * later call.
 */
#include <Varrow/TK_ITypeInfo.h>

NQ_TClass* TK_ITypeInfo::StaticClassObject() {
    static NQ_TClass* const cls = NQ_TClass::GetClassObject(
        true, "TK_ITypeInfo", sizeof(TK_ITypeInfo), nullptr, nullptr, nullptr);
    return cls;
}
