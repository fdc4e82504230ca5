// Default values of column types: the value a new list row starts with.
#pragma once

#include <Varrow/TK_IDefaultsFactory.h>

#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TArray.h>

// Each operation answers the default of its type class or throws NQ_EException whose data
// holds the type.
class DefaultsFactory final : public TK_IDefaultsFactory {
public:
    DefaultsFactory() = default;

    NQ_TAny UnitTypeDefault(TK_TUnitType& type) override;
    NQ_TAny URLTypeDefault(TK_TURLType& type) override;
    NQ_TAny RPCTypeDefault(TK_TRPCType& type) override;
    NQ_TAny SimpleTypeDefault(TK_TSimpleType& type) override;
    NQ_TAny ListTypeDefault(TK_TListType& type) override;
    NQ_TAny PopupTypeDefault(TK_TPopupType& type) override;
    NQ_TAny CustomSettingsTypeDefault(TK_TCustomSettingsType& type) override;
    NQ_TAny InkSelectionTypeDefault(TK_TInkSelectionType& type) override;
};

// The default row of a list with these column names (NQ_TString) and types (TK_ITypeInfo):
// one column gives the column's default itself, several a dictionary name -> default (as far
// as both arrays reach). Throws NQ_EException when a column has no default; no partial row.
NQ_TAny CreateDefaultValue(const NQ_TArray& names, const NQ_TArray& types);
