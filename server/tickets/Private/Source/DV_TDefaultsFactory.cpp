/*
 * Gives each type class its default value, used when a new value such as a list element or row
 * must be made. Each DefaultsFactory method answers one type class: it returns an empty text or a
 * zero of the kind's own width, or it throws NQ_EException through NoDefault, with the type
 * attached, when the type offers no default. CreateDefaultValue is the entry point. It returns one
 * type's default directly, or a dictionary of defaults when there are several column types.
 */
#include <tickets/DV_TDefaultsFactory.h>

#include <tickets/DV_TLookupParameters.h>

#include <Varrow/TK_ITypeInfo.h>
#include <Varrow/TK_TCustomSettingsType.h>
#include <Varrow/TK_TInkSelectionType.h>
#include <Varrow/TK_TListType.h>
#include <Varrow/TK_TPopupType.h>
#include <Varrow/TK_TRPCType.h>
#include <Varrow/TK_TSimpleType.h>
#include <Varrow/TK_TURLType.h>
#include <Varrow/TK_TUnitType.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TTime.h>
#include <nqtypes/NQ_TURL.h>

#include <cstdint>

namespace {

// Carries the type as the exception's argument. Being [[noreturn]] lets the methods below end on
// this call without a return statement.
[[noreturn]] void NoDefault(const char* message, const TK_ITypeInfo& type) {
    NQ_THROW(NQ_EException(NQ_TString(message), NQ_TAny(type)));
}

}  // namespace

NQ_TAny DefaultsFactory::UnitTypeDefault(TK_TUnitType& type) {
    // A smart unit type starts as empty text. A plain one has no quantity to start from, so it
    // throws.
    if (type.IsSmart()) return NQ_TAny(NQ_TString());
    NoDefault("TK_TUnitType is missing a default value", type);
}

NQ_TAny DefaultsFactory::URLTypeDefault(TK_TURLType& type) {
    if (type.IsSmart()) return NQ_TAny(NQ_TString());
    return NQ_TAny(NQ_TURL().ToString());
}

NQ_TAny DefaultsFactory::RPCTypeDefault(TK_TRPCType& type) {
    // The first element of the type's own call answer is the default. An empty answer throws.
    const NQ_TArray answer = CallTypeRPC(type);
    if (answer.Size() == 0) NoDefault("TK_TRPCType is missing a default value", type);
    return NQ_TAny(NQ_DYNAMIC_CAST(NQ_TString, answer[0]));
}

NQ_TAny DefaultsFactory::SimpleTypeDefault(TK_TSimpleType& type) {
    // Each integer kind gets a zero of its own width. kTimeSpan shares the unsigned 32-bit zero.
    // Any kind not listed here falls through to the throw.
    switch (type.Kind()) {
        case TK_TSimpleType::kPassword:
        case TK_TSimpleType::kText:
        case TK_TSimpleType::kSmartText:
        case TK_TSimpleType::kSeparationList:
        case TK_TSimpleType::kLayerList:
            return NQ_TAny(NQ_TString());
        case TK_TSimpleType::kInt8:
            return NQ_TAny(int8_t{0});
        case TK_TSimpleType::kInt16:
            return NQ_TAny(int16_t{0});
        case TK_TSimpleType::kInt32:
            return NQ_TAny(int32_t{0});
        case TK_TSimpleType::kInt64:
            return NQ_TAny(int64_t{0});
        case TK_TSimpleType::kUInt8:
            return NQ_TAny(uint8_t{0});
        case TK_TSimpleType::kUInt16:
            return NQ_TAny(uint16_t{0});
        case TK_TSimpleType::kUInt32:
        case TK_TSimpleType::kTimeSpan:
            return NQ_TAny(uint32_t{0});
        case TK_TSimpleType::kUInt64:
            return NQ_TAny(uint64_t{0});
        case TK_TSimpleType::kFloat:
            return NQ_TAny(0.0f);
        case TK_TSimpleType::kDouble:
            return NQ_TAny(0.0);
        case TK_TSimpleType::kBool:
            return NQ_TAny(false);
        case TK_TSimpleType::kTime:
            return NQ_TAny(NQ_TTime());
        default:
            break;
    }
    NoDefault("TK_TSimpleType is missing a default value", type);
}

NQ_TAny DefaultsFactory::ListTypeDefault(TK_TListType& type) {
    // A list type never supplies a default; its caller must provide one.
    NoDefault("TK_TListType needs a default value", type);
}

NQ_TAny DefaultsFactory::PopupTypeDefault(TK_TPopupType& type) {
    // The first offered value is the default; a popup with no values throws.
    if (type.ValueCount() == 0) NoDefault("TK_TPopupType is missing a default value", type);
    return type.ValueAt(0);
}

NQ_TAny DefaultsFactory::CustomSettingsTypeDefault(TK_TCustomSettingsType&) {
    return NQ_TAny(NQ_TString());
}

NQ_TAny DefaultsFactory::InkSelectionTypeDefault(TK_TInkSelectionType& type) {
    NoDefault("TK_TInkSelectionType has no default value", type);
}

// Several types make one dictionary row: names[i] is paired with types[i], stopping at the shorter
// array. For example, names {A,B,C} and types {T1,T2} give {A: default of T1, B: default of T2}.
NQ_TAny CreateDefaultValue(const NQ_TArray& names, const NQ_TArray& types) {
    DefaultsFactory factory;
    if (types.Size() < 2) {
        NQ_TAny type = types[0];
        return NQ_DYNAMIC_CAST(TK_ITypeInfo, type).Default(factory);
    }
    NQ_TDict row;
    for (uint32_t i = 0; i < names.Size() && i < types.Size(); ++i) {
        const NQ_TString& name = NQ_DYNAMIC_CAST(NQ_TString, names[i]);
        NQ_TAny type = types[i];
        row[name] = NQ_DYNAMIC_CAST(TK_ITypeInfo, type).Default(factory);
    }
    return NQ_TAny(row);
}
