/*
 * Handles ticket parameters whose values carry a physical unit. It registers a display unit per
 * quantity, maps a type's numeric unit kind to its stored unit and to a value type, and converts
 * between stored values and display text. A DV_TUnitParameter decides once, at construction,
 * whether it is smart: its type allows it and its current value is a string that does not parse as
 * a quantity. Smart values go through the smart-name table instead of unit conversion. Display
 * converts a stored number, numeric string or integer from the stored unit into the display unit
 * of its value type. Store parses text in that display unit and converts it back, writing the
 * class the value already has.
 */
#include <tickets/DV_TUnitParameter.h>

#include <tickets/DV_TParameters.h>
#include <tickets/DV_TSimpleParameter.h>

#include <KelSys/DebugLog.h>
#include <KelSys/NumberText.h>
#include <KelSys/QuantityManager.h>
#include <Varrow/TK_ITypeInfo.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TString.h>

#include <cmath>
#include <limits>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "server/tickets/Private/Source/dv_tparameters";

// One display quantity. The name is the QuantityManager key, unit yields its default display unit,
// and decimals is handed to SetUnit with it.
struct Quantity {
    Vessa::VessaParametersParameter::ValueType valueType;
    const char* name;
    KelSys::Unit (*unit)();
    int decimals;
};

// DisplayUnitForValueType takes the first entry whose value type matches, so each value type
// should appear once.
constexpr Quantity kQuantities[] = {
    {Vessa::VessaParametersParameter::DistanceValue, "LENGTH", &KelSys::GetMillimeterUnit, 6},
    {Vessa::VessaParametersParameter::PercentageValue, "PERCENTAGE", &KelSys::GetPercentageUnit, 2},
    {Vessa::VessaParametersParameter::ResolutionValue, "RESOLUTION",
     &KelSys::GetPixelsPerMillimeterUnit, 6},
    {Vessa::VessaParametersParameter::ScreenRulingValue, "RULING",
     &KelSys::GetLinesPerMillimeterUnit, 6},
    {Vessa::VessaParametersParameter::ScreenAngleValue, "ANGLE", &KelSys::GetDegreeUnit, 6},
};

Vessa::VessaParametersParameter::ValueType ValueTypeForUnitKind(uint32_t kind) {
    using P = Vessa::VessaParametersParameter;
    // These ranges follow the cases of UnitForUnitKind. Example: kind 20, a ten-thousandth of a
    // millimetre, counts as a distance. Byte kinds 13 to 17 and anything above 20 are undefined.
    if (kind <= 4 || kind == 20) return P::DistanceValue;
    if (kind <= 7) return P::ResolutionValue;
    if (kind <= 10) return P::ScreenRulingValue;
    if (kind <= 12) return P::ScreenAngleValue;
    if (kind == 18 || kind == 19) return P::PercentageValue;
    return P::UndefinedValue;
}

}  // namespace

// Registers each quantity's default unit under its name, which DisplayUnitForValueType later reads
// back.
void InitializeParameterUnits() {
    auto& manager = KelSys::QuantityManager::Instance();
    for (const Quantity& quantity : kQuantities) {
        manager.SetUnit(quantity.name, quantity.unit(), quantity.decimals);
    }
}

KelSys::Unit UnitForUnitKind(uint32_t unitKind) {
    switch (unitKind) {
        case 0:
            return KelSys::GetMillimeterUnit();
        case 1:
            return KelSys::GetCentimeterUnit();
        case 2:
            return KelSys::GetMilUnit();
        case 3:
            return KelSys::GetInchUnit();
        case 4:
            return KelSys::GetPointUnit();
        case 5:
            return KelSys::GetPixelsPerInchUnit();
        case 6:
            return KelSys::GetPixelsPerMillimeterUnit();
        case 7:
            return KelSys::GetPixelsPerCentimeterUnit();
        case 8:
            return KelSys::GetLinesPerInchUnit();
        case 9:
            return KelSys::GetLinesPerMillimeterUnit();
        case 10: {
            KelSys::Unit lines;
            lines.SetPower(KelSys::Unit::kLines, 1);
            // Lines per centimetre are built as a line count divided by the centimetre unit.
            return lines / KelSys::GetCentimeterUnit();
        }
        case 11:
            return KelSys::GetDegreeUnit();
        case 12:
            return KelSys::GetRadianUnit();
        case 13:
            return KelSys::GetByteUnit();
        case 14:
            return KelSys::GetKilobyteUnit();
        case 15:
            return KelSys::GetMegabyteUnit();
        case 16:
            return KelSys::GetGigabyteUnit();
        case 17:
            return KelSys::GetTerabyteUnit();
        case 18: {
            KelSys::Unit perTenThousand;
            // This unit is a bare scale with no dimension. Example: 250 of it is 250 × 0.0001 =
            // 0.025, which is 2.5 percent.
            perTenThousand.SetScale(0.0001);
            return perTenThousand;
        }
        case 19:
            return KelSys::GetPercentageUnit();
        case 20: {
            KelSys::Unit tenThousandthMillimetre;
            tenThousandthMillimetre.SetPower(KelSys::Unit::kLength, 1);
            // Example: 12700 of this unit is 12700 × 0.0001 = 1.27 millimetres.
            tenThousandthMillimetre.SetScale(KelSys::GetMillimeterUnit().GetScale() * 1e-4);
            return tenThousandthMillimetre;
        }
        default:
            // An unknown kind gets a default-constructed unit.
            return KelSys::Unit();
    }
}

KelSys::Unit DisplayUnitForValueType(Vessa::VessaParametersParameter::ValueType valueType) {
    for (const Quantity& quantity : kQuantities) {
        if (quantity.valueType == valueType) {
            return KelSys::QuantityManager::Instance().GetUnit(quantity.name);
        }
    }
    // A value type without an entry, such as UndefinedValue, gets a default-constructed unit.
    return KelSys::Unit();
}

bool IsSmartUnitValue(const TK_TUnitType& type, const NQ_TAny& value) {
    if (!type.IsSmart()) return false;
    const auto* text = value.TryCast<NQ_TString>();
    if (!text) return false;
    const KelSys::Unit stored = UnitForUnitKind(type.UnitKind());
    KelSys::Metric metric(0.0, stored);
    // A value counts as smart only when its string fails to parse in the stored unit. A text such
    // as "3 mm" parses, so it is not smart.
    return !KelSys::Parse(text->U16(), metric, stored);
}

Vessa::uni16string MetricToText::operator()(const KelSys::Metric& metric) const {
    // The metric is converted to the target unit before it is formatted.
    const double value = KelSys::Convert(metric, mUnit).GetValue();
    std::string text;
    if (std::isnan(value)) {
        // Non-finite values get fixed spellings, keeping their sign, instead of going through
        // FormatDouble.
        text = std::signbit(value) ? "-nan" : "nan";
    } else if (std::isinf(value)) {
        text = std::signbit(value) ? "-inf" : "inf";
    } else {
        text = KelSys::NumberText::FormatDouble(value, 17);
    }
    return NQ_TString(text).U16();
}

DV_TUnitParameter::DV_TUnitParameter(const std::string& parameterID, const Vessa::uni16string& name,
                                     std::unique_ptr<DV_TParameterValueStrategy> strategy)
    : DV_TParameter(parameterID, name, std::move(strategy)) {
    mType = Strategy().GetTypeInfo()->DynamicCast<TK_TUnitType>(__FILE__, __LINE__);
    // Fixed for the parameter's lifetime. Later value changes do not re-evaluate it.
    mSmart = IsSmartUnitValue(mType, Strategy().GetValue());
}

Vessa::VessaParametersParameter::Type DV_TUnitParameter::GetTypeSelf() {
    return mSmart ? SimpleEdit : ValueEdit;
}

Vessa::VessaParametersParameter::ValueType DV_TUnitParameter::GetValueTypeSelf() {
    return ValueTypeForUnitKind(mType.UnitKind());
}

Vessa::uni16string DV_TUnitParameter::Display() {
    const NQ_TAny& value = GetValue();
    if (mSmart) {
        const auto* text = value.TryCast<NQ_TString>();
        if (!text) {
            KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                                  "Parameter '%s' is smart but the value in the ticket is not a "
                                  "string!",
                                  LogName().c_str());
            // A smart parameter with a non-string value shows as empty text.
            return {};
        }
        return TranslateSmartValue(text->U16(), true);
    }
    const KelSys::Unit stored = UnitForUnitKind(mType.UnitKind());
    KelSys::Metric metric(0.0, stored);
    // A value of any other class leaves the metric at 0 in the stored unit.
    if (IsValueOfClass("NQ_TString")) {
        if (const auto* text = value.TryCast<NQ_TString>()) {
            // An unparseable string shows as 0 instead of failing.
            if (!KelSys::Parse(text->U16(), metric, stored)) metric = KelSys::Metric(0.0, stored);
        }
    } else if (IsValueOfClass("NQ_TDouble")) {
        if (const auto* number = value.TryCast<NQ_TDouble>()) metric.SetValue(number->Value());
    } else if (IsValueOfClass("NQ_TInt32")) {
        if (const auto* number = value.TryCast<NQ_TInt32>()) metric.SetValue(number->Value());
    } else if (IsValueOfClass("NQ_TUInt32")) {
        if (const auto* number = value.TryCast<NQ_TUInt32>()) metric.SetValue(number->Value());
    }
    return MetricToText(DisplayUnitForValueType(GetValueTypeSelf()))(metric);
}

Vessa::uni16string DV_TUnitParameter::GetStringValueSelf() {
    return Guarded("GetStringValue", Vessa::uni16string(), [&] { return Display(); });
}

bool DV_TUnitParameter::Store(const Vessa::uni16string& text) {
    // Storing back unchanged text writes nothing. This keeps the stored number from being rounded
    // by six-decimal formatting or truncated to an integer.
    if (text == Display()) return true;
    // Display text goes back through the smart-name table to stored names.
    if (mSmart) return SetValue(NQ_TAny(NQ_TString(TranslateSmartValue(text, false))));
    const KelSys::Unit stored = UnitForUnitKind(mType.UnitKind());
    KelSys::Metric metric(0.0, stored);
    if (!KelSys::Parse(text, metric, DisplayUnitForValueType(GetValueTypeSelf()))) {
        KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                              "Could not parse new parameter value: %s",
                              Uni16ToUTF8String(text).c_str());
        return false;
    }
    // Example: with millimetres as the display unit and inches as the stored unit, "25.4 mm"
    // becomes 1.0. An NQ_TInt32 value then stores 1, and 2.9 would store 2.
    metric.Convert(stored);
    const double number = metric.GetValue();
    if (IsValueOfClass("NQ_TString")) {
        // String values keep six decimals, so 1.0 is written as "1.000000".
        return SetValue(NQ_TAny(NQ_TString::Format("%.6f", number)));
    }
    if (IsValueOfClass("NQ_TDouble")) return SetValue(NQ_TAny(number));
    // Truncated toward zero; a number the class cannot hold is refused.
    const double whole = std::trunc(number);
    if (IsValueOfClass("NQ_TInt32")) {
        // A NaN fails both comparisons and is refused like an out-of-range number.
        if (!(whole >= std::numeric_limits<int32_t>::min() &&
              whole <= std::numeric_limits<int32_t>::max())) {
            return false;
        }
        return SetValue(NQ_TAny(static_cast<int32_t>(whole)));
    }
    if (IsValueOfClass("NQ_TUInt32")) {
        if (!(whole >= 0 && whole <= std::numeric_limits<uint32_t>::max())) return false;
        return SetValue(NQ_TAny(static_cast<uint32_t>(whole)));
    }
    // Values of any other class are never written.
    return false;
}

bool DV_TUnitParameter::SetStringValueSelf(const Vessa::uni16string& value) {
    return Guarded("SetStringValue", false, [&] { return Store(value); });
}

Vessa::ParametersArrayPtr DV_TUnitParameter::GetMultiItemArraySelf() {
    return {};
}
