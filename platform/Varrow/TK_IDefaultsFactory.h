// Makes the default value of a type: one operation per type class, called by
// TK_ITypeInfo::Default of that class. Implemented by the users of the
// library; a type without a default throws from its operation.
#pragma once

#include <nqtypes/NQ_IInterface.h>
#include <nqtypes/NQ_TAny.h>

class TK_TUnitType;
class TK_TURLType;
class TK_TRPCType;
class TK_TSimpleType;
class TK_TListType;
class TK_TPopupType;
class TK_TCustomSettingsType;
class TK_TInkSelectionType;

class TK_IDefaultsFactory : public virtual NQ_IInterface {
public:
    virtual NQ_TAny UnitTypeDefault(TK_TUnitType& type) = 0;
    virtual NQ_TAny URLTypeDefault(TK_TURLType& type) = 0;
    virtual NQ_TAny RPCTypeDefault(TK_TRPCType& type) = 0;
    virtual NQ_TAny SimpleTypeDefault(TK_TSimpleType& type) = 0;
    virtual NQ_TAny ListTypeDefault(TK_TListType& type) = 0;
    virtual NQ_TAny PopupTypeDefault(TK_TPopupType& type) = 0;
    virtual NQ_TAny CustomSettingsTypeDefault(TK_TCustomSettingsType& type) = 0;
    virtual NQ_TAny InkSelectionTypeDefault(TK_TInkSelectionType& type) = 0;
};
