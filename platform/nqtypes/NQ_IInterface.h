// Object-system interfaces: every middleware value is an NQ_TObject that also
// implements some of these. They are shared as virtual bases so that one object
// has exactly one part of each.
#pragma once

#include <iosfwd>

class NQ_TClass;
class NQ_IPacking;
class NQ_IUnpacking;

class NQ_IInterface {
public:
    virtual ~NQ_IInterface() = default;
    static NQ_TClass* StaticClassObject();
};

// A value that can travel: packed into and unpacked from the binary value
// encoding, copied and compared.
class NQ_IPackable : public virtual NQ_IInterface {
public:
    static NQ_TClass* StaticClassObject();

    virtual void NQ_Pack(NQ_IPacking& packer) const = 0;
    virtual void NQ_Unpack(NQ_IUnpacking& unpacker) = 0;
    // A new copy on the heap; the caller owns it.
    virtual NQ_IPackable* NQ_Clone() const = 0;
    // Deep equality with an object of the same class.
    virtual bool NQ_IsIdent(const NQ_IPackable& other) const = 0;
};

// Readable text form (the form nqcmd prints and parses).
class NQ_IPrintable : public virtual NQ_IInterface {
public:
    static NQ_TClass* StaticClassObject();
    virtual void PrintOn(std::ostream& out) const = 0;
};

// An exception object that can be rethrown as its own most-derived class.
class NQ_IThrowable : public virtual NQ_IInterface {
public:
    static NQ_TClass* StaticClassObject();
    [[noreturn]] virtual void NQ_Throw() const = 0;
};
