// Base of every middleware value and of every object known by class name.
#pragma once

#include <nqtypes/NQ_IInterface.h>
#include <nqtypes/NQ_TClass.h>

#include <type_traits>

// Throws NQ_EIllegalCast naming the expected class and the caller's place.
[[noreturn]] void NQ_ThrowIllegalCast(const char* expected, const char* actual, const char* file,
                                      int line);

class NQ_TObject : public virtual NQ_IInterface {
public:
    NQ_TObject() = default;
    NQ_TObject(const NQ_TObject&) = default;
    NQ_TObject& operator=(const NQ_TObject&) = default;
    ~NQ_TObject() override;

    static NQ_TClass* StaticClassObject();
    virtual NQ_TClass* ClassObject() const;
    const char* ClassName() const;
    bool HasSuperclass(const char* name) const;
    bool HasInterface(const char* name) const;
    // Own class, a registered superclass or an implemented interface.
    bool Implements(const char* name) const;

    // The class a value of this object travels as (its own class unless a class says that
    // its subclasses travel as it).
    virtual NQ_TClass* NQ_PackClassObject() const { return ClassObject(); }

    // The whole object (a class with several bases answers its most-derived part).
    virtual NQ_TObject* NQ_MostDerivedObject() { return this; }
    virtual const NQ_TObject* NQ_MostDerivedObject() const { return this; }
    // With no name: the class object. With the name of the object's class or
    // of one of its registered superclasses: the object itself. Otherwise null.
    // The checked casts follow the same chain.
    virtual const void* NQ_DynamicInfo(const char* className) const;

    // The object itself when it is of the named class (see Implements); throws
    // NQ_EIllegalCast otherwise. Never converts between value classes.
    NQ_TObject& DynamicCast(const char* className, const char* file, int line);
    const NQ_TObject& DynamicCast(const char* className, const char* file, int line) const;

    template <class T>
    T& DynamicCast(const char* file, int line) {
        return const_cast<T&>(static_cast<const NQ_TObject*>(this)->DynamicCast<T>(file, line));
    }
    template <class T>
    const T& DynamicCast(const char* file, int line) const {
        if (ClassObject()->IsA(T::StaticClassObject())) {
            if (auto* p = dynamic_cast<const T*>(this)) return *p;
        }
        NQ_ThrowIllegalCast(T::StaticClassObject()->Name(), ClassName(), file, line);
    }
    // nullptr instead of an exception.
    template <class T>
    const T* TryCast() const {
        return ClassObject()->IsA(T::StaticClassObject()) ? dynamic_cast<const T*>(this) : nullptr;
    }
    template <class T>
    T* TryCast() {
        return ClassObject()->IsA(T::StaticClassObject()) ? dynamic_cast<T*>(this) : nullptr;
    }
};

// Makes the class object of C: factory when C is default-constructible,
// interfaces from its C++ bases.
template <class C>
NQ_TClass* NQ_MakeClassObject(const char* name, NQ_TClass* superclass) {
    NQ_TClass::TFactory factory = nullptr;
    if constexpr (std::is_default_constructible_v<C> && !std::is_abstract_v<C>) {
        factory = []() -> NQ_TObject* { return new C(); };
    }
    NQ_TClass* cls =
        NQ_TClass::GetClassObject(false, name, sizeof(C), superclass, factory, nullptr);
    if constexpr (std::is_base_of_v<NQ_IPackable, C>)
        cls->AddInterface(NQ_IPackable::StaticClassObject());
    if constexpr (std::is_base_of_v<NQ_IPrintable, C>)
        cls->AddInterface(NQ_IPrintable::StaticClassObject());
    if constexpr (std::is_base_of_v<NQ_IThrowable, C>)
        cls->AddInterface(NQ_IThrowable::StaticClassObject());
    return cls;
}

// Inside a class body: the class-object getter and its virtual.
#define NQ_DECLARE_CLASS(Class)              \
public:                                      \
    static NQ_TClass* StaticClassObject();   \
    NQ_TClass* ClassObject() const override; \
                                             \
private:

// As NQ_DECLARE_CLASS, plus the copy used by NQ_TAny (needs a copy constructor).
#define NQ_DECLARE_PACKABLE(Class)            \
public:                                       \
    static NQ_TClass* StaticClassObject();    \
    NQ_TClass* ClassObject() const override;  \
    NQ_IPackable* NQ_Clone() const override { \
        return new Class(*this);              \
    }                                         \
                                              \
private:

// In one source file: registers Class under Name with Superclass.
#define NQ_DEFINE_CLASS(Class, Name, Superclass)                              \
    NQ_TClass* Class::StaticClassObject() {                                   \
        static NQ_TClass* const cls =                                         \
            NQ_MakeClassObject<Class>(Name, Superclass::StaticClassObject()); \
        return cls;                                                           \
    }                                                                         \
    NQ_TClass* Class::ClassObject() const {                                   \
        return StaticClassObject();                                           \
    }

// Checked cast of an NQ_TAny or an NQ_TObject with the caller's file and line.
#define NQ_DYNAMIC_CAST(Type, value) ((value).template DynamicCast<Type>(__FILE__, __LINE__))
