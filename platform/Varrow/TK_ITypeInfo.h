// Type information of a public parameter: what kind of value it holds and how
// clients edit it. Every type class is an NQ_TObject implementing this
// interface, so a type read from a ticket is reached with
// NQ_DYNAMIC_CAST(TK_ITypeInfo, value) and then told apart by ClassName().
#pragma once

#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TObject.h>

class TK_IDefaultsFactory;

class TK_ITypeInfo : public NQ_TObject, public virtual NQ_IPackable, public virtual NQ_IPrintable {
public:
    // The interface's class object ("TK_ITypeInfo").
    static NQ_TClass* StaticClassObject();

    // The default value of this type: calls the factory operation that matches
    // the most-derived type class with *this.
    virtual NQ_TAny Default(TK_IDefaultsFactory& factory) = 0;

protected:
    TK_ITypeInfo() = default;
    TK_ITypeInfo(const TK_ITypeInfo&) = default;
    TK_ITypeInfo& operator=(const TK_ITypeInfo&) = default;
};
