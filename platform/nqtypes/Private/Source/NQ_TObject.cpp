/*
 * Sets up the runtime class objects of the root type and four interfaces, and answers name-based
 * class queries and casts through them. Each class object is made once on first use in a
 * function-local static, with every interface chained to NQ_IInterface. Casts that fail end in
 * NQ_ThrowIllegalCast.
 */
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TObject.h>

NQ_TClass* NQ_IInterface::StaticClassObject() {
    static NQ_TClass* const cls =
        NQ_TClass::GetClassObject(true, "NQ_IInterface", 0, nullptr, nullptr, nullptr);
    return cls;
}
NQ_TClass* NQ_IPackable::StaticClassObject() {
    static NQ_TClass* const cls = NQ_TClass::GetClassObject(
        true, "NQ_IPackable", 0, NQ_IInterface::StaticClassObject(), nullptr, nullptr);
    return cls;
}
NQ_TClass* NQ_IPrintable::StaticClassObject() {
    static NQ_TClass* const cls = NQ_TClass::GetClassObject(
        true, "NQ_IPrintable", 0, NQ_IInterface::StaticClassObject(), nullptr, nullptr);
    return cls;
}
NQ_TClass* NQ_IThrowable::StaticClassObject() {
    static NQ_TClass* const cls = NQ_TClass::GetClassObject(
        true, "NQ_IThrowable", 0, NQ_IInterface::StaticClassObject(), nullptr, nullptr);
    return cls;
}

NQ_TObject::~NQ_TObject() = default;

NQ_TClass* NQ_TObject::StaticClassObject() {
    static NQ_TClass* const cls = [] {
        // The root is registered with false and its own size, where the interfaces use true and
        // size 0, and it takes NQ_IInterface as its one interface.
        NQ_TClass* c = NQ_TClass::GetClassObject(false, "NQ_TObject", sizeof(NQ_TObject), nullptr,
                                                 nullptr, nullptr);
        c->AddInterface(NQ_IInterface::StaticClassObject());
        return c;
    }();
    return cls;
}

NQ_TClass* NQ_TObject::ClassObject() const {
    return StaticClassObject();
}

const char* NQ_TObject::ClassName() const {
    return ClassObject()->Name();
}

bool NQ_TObject::HasSuperclass(const char* name) const {
    return ClassObject()->HasSuperclass(name);
}

bool NQ_TObject::HasInterface(const char* name) const {
    return ClassObject()->HasInterface(name);
}

bool NQ_TObject::Implements(const char* name) const {
    return ClassObject()->IsA(name);
}

const void* NQ_TObject::NQ_DynamicInfo(const char* className) const {
    NQ_TClass* cls = ClassObject();
    // A null name asks for the class object itself. Otherwise only the superclass chain is
    // searched by name, not the interfaces, and a match yields the most-derived object pointer.
    if (className == nullptr) return cls;
    for (const NQ_TClass* c = cls; c != nullptr; c = c->Superclass())
        if (c->NameString() == className) return NQ_MostDerivedObject();
    return nullptr;
}

NQ_TObject& NQ_TObject::DynamicCast(const char* className, const char* file, int line) {
    return const_cast<NQ_TObject&>(
        static_cast<const NQ_TObject*>(this)->DynamicCast(className, file, line));
}

const NQ_TObject& NQ_TObject::DynamicCast(const char* className, const char* file, int line) const {
    // Unlike NQ_DynamicInfo, this check goes through Implements; any other name, or null, throws.
    if (className != nullptr && Implements(className)) return *this;
    NQ_ThrowIllegalCast(className ? className : "", ClassName(), file, line);
}

void NQ_ThrowIllegalCast(const char* expected, const char* actual, const char* file, int line) {
    NQ_EIllegalCast e(NQ_TString::Format("Illegal cast from %s to %s",
                                         (actual && *actual) ? actual : "no value", expected),
                      NQ_TAny(expected));
    e.NQ_SetThrowPoint(file ? file : "", line);
    throw e;
}
