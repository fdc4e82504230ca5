/*
 * Implements the wrapper for parameters with a simple type. It maps each stored value class to a
 * Vessa edit type and value type, and converts between the stored value and text. Display and
 * Store test the cases in the same order: time, interval, time-span kind, string, integer, then
 * everything else through ParameterToText or ParameterFromText. Integer input is range-checked
 * against the value's current integer class and stored in that same class. ParameterToText and
 * ParameterFromText choose a typed getter or setter from the parameter's reported type and value
 * type, so they work on any VessaParametersParameter.
 */
#include <tickets/DV_TSimpleParameter.h>

#include <tickets/DV_TParameters.h>

#include <KelSys/DateTime.h>
#include <KelSys/DebugLog.h>
#include <KelSys/ISO8601Support.h>
#include <KelSys/NumberText.h>
#include <Varrow/TK_ITypeInfo.h>
#include <nqtypes/NQ_TInterval.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TTime.h>

#include <boost/regex.hpp>

#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "server/tickets/Private/Source/dv_tparameters";
// Produces a UTC ISO 8601 timestamp down to seconds, ending in a literal Z.
constexpr const char* kTimePattern = "%Y-%m-%dT%H:%M:%SZ";

// Recognizes text that starts with an XML declaration followed by a <QueueParameters element.
// regex_match must match the whole string, which is why the pattern ends in ".*". GetTypeSelf
// reports such strings as Parameters.
bool IsQueueParametersText(const std::string& text) {
    // "." also matches line breaks (Perl syntax, default flags).
    static const boost::regex expression(R"(<\?xml [^\?]*\?>\s*<QueueParameters .*)");
    return boost::regex_match(text, expression);
}

// The exact value of one of the six integer classes.
std::optional<int64_t> IntegerOf(const NQ_TAny& value) {
    // Any class not tested here gives nothing, so callers treat the value as not readable as an
    // integer.
    if (auto* v = value.TryCast<NQ_TInt8>()) return v->Value();
    if (auto* v = value.TryCast<NQ_TInt16>()) return v->Value();
    if (auto* v = value.TryCast<NQ_TInt32>()) return v->Value();
    if (auto* v = value.TryCast<NQ_TUInt8>()) return v->Value();
    if (auto* v = value.TryCast<NQ_TUInt16>()) return v->Value();
    if (auto* v = value.TryCast<NQ_TUInt32>()) return v->Value();
    return std::nullopt;
}

// Checks the range in int64 before narrowing. For example, 300 for NQ_TUInt8 (maximum 255) gives
// nothing instead of wrapping to 44.
template <class T>
std::optional<NQ_TAny> InRange(int64_t value) {
    using V = typename T::ValueType;
    if (value < static_cast<int64_t>(std::numeric_limits<V>::min()) ||
        value > static_cast<int64_t>(std::numeric_limits<V>::max())) {
        return std::nullopt;
    }
    return NQ_TAny(T(static_cast<V>(value)));
}

// `value` in the integer class `className`; nothing when it does not fit.
std::optional<NQ_TAny> MakeInteger(const char* className, int64_t value) {
    const std::string name = className;
    if (name == "NQ_TInt8") return InRange<NQ_TInt8>(value);
    if (name == "NQ_TInt16") return InRange<NQ_TInt16>(value);
    if (name == "NQ_TInt32") return InRange<NQ_TInt32>(value);
    if (name == "NQ_TUInt8") return InRange<NQ_TUInt8>(value);
    if (name == "NQ_TUInt16") return InRange<NQ_TUInt16>(value);
    if (name == "NQ_TUInt32") return InRange<NQ_TUInt32>(value);
    return std::nullopt;
}

// Strips spaces, tabs, CR and LF from both ends. All-blank text becomes empty.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The whole text (blanks around it allowed) as a whole number.
std::optional<int64_t> ReadInteger(const Vessa::uni16string& text) {
    std::string narrow = Trimmed(Uni16ToUTF8String(text));
    // Drops a single leading '+', so " +42 " reaches the parser as "42".
    if (!narrow.empty() && narrow[0] == '+') narrow.erase(0, 1);
    return KelSys::NumberText::ParseInt64(narrow);
}

// The whole text (blanks around it allowed) as a finite number.
std::optional<double> ReadDouble(const Vessa::uni16string& text) {
    std::string narrow = Trimmed(Uni16ToUTF8String(text));
    if (!narrow.empty() && narrow[0] == '+') narrow.erase(0, 1);
    auto value = KelSys::NumberText::ParseDouble(narrow);
    // Infinite and NaN results are rejected as well as unparsable text.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

Vessa::uni16string FromUTF8(const std::string& text) {
    return NQ_TString(text).U16();
}

}  // namespace

DV_TSimpleParameter::DV_TSimpleParameter(const std::string& parameterID,
                                         const Vessa::uni16string& name,
                                         std::unique_ptr<DV_TParameterValueStrategy> strategy)
    : DV_TParameter(parameterID, name, std::move(strategy)) {
    const TK_ITypeInfo* type = Strategy().GetTypeInfo();
    // mType is fixed here from the strategy's type info, and every later kind and smart check
    // reads it.
    mType = type->DynamicCast<TK_TSimpleType>(__FILE__, __LINE__);
}

const Vessa::uni16string& DV_TSimpleParameter::PasswordMask() {
    static const Vessa::uni16string mask = u"********";
    return mask;
}

bool DV_TSimpleParameter::IsSmartText() const {
    // Smart when the kind is smart text or when the type carries the smart flag.
    return mType.Kind() == TK_TSimpleType::kSmartText || mType.IsSmart();
}

Vessa::VessaParametersParameter::Type DV_TSimpleParameter::GetTypeSelf() {
    // Strings are tested first, and queue-parameter XML takes priority over the string kind. Then
    // come booleans, then the numeric and time classes. Any other class is logged and reported as
    // UndefinedEdit.
    return Guarded("GetType", UndefinedEdit, [&]() -> Type {
        if (IsValueOfClass("NQ_TString")) {
            const auto* text = GetValue().TryCast<NQ_TString>();
            if (text && IsQueueParametersText(text->c_str())) return Parameters;
            switch (mType.Kind()) {
                case TK_TSimpleType::kPassword:
                    return Password;
                case TK_TSimpleType::kSeparationList:
                    return SeparationList;
                case TK_TSimpleType::kLayerList:
                    return LayerList;
                default:
                    return SimpleEdit;
            }
        }
        if (IsValueOfClass("NQ_TBool")) return Toggle;
        if (IsIntegerValue() || IsValueOfClass("NQ_TDouble") || IsValueOfClass("NQ_TTime") ||
            IsValueOfClass("NQ_TInterval")) {
            return ValueEdit;
        }
        KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__,
                              "Undefined parameter type for public parameter: %s",
                              LogName().c_str());
        return UndefinedEdit;
    });
}

Vessa::VessaParametersParameter::ValueType DV_TSimpleParameter::GetValueTypeSelf() {
    return Guarded("GetValueType", UndefinedValue, [&]() -> ValueType {
        // Integers of the time-span kind are edited as a time delta, and all other integers as
        // numbers.
        if (IsIntegerValue()) return IsTimeSpanKind() ? TimeDeltaValue : NumberValue;
        if (IsValueOfClass("NQ_TDouble")) return FloatValue;
        if (IsValueOfClass("NQ_TTime")) return TimeOfDayValue;
        if (IsValueOfClass("NQ_TInterval")) return TimeDeltaValue;
        KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__, "Undefined parameter value type: %s",
                              LogName().c_str());
        return UndefinedValue;
    });
}

Vessa::uni16string DV_TSimpleParameter::Display() {
    const NQ_TAny& value = GetValue();
    // Times are formatted with kTimePattern. Intervals and time-span integers are shown as ISO
    // 8601 interval strings built from seconds.
    if (IsValueOfClass("NQ_TTime")) {
        return NQ_DYNAMIC_CAST(NQ_TTime, value).Format(kTimePattern).U16();
    }
    if (IsValueOfClass("NQ_TInterval")) {
        return FromUTF8(KelSys::ISO8601Support::SecondsToIntervalString(
            NQ_DYNAMIC_CAST(NQ_TInterval, value).Seconds()));
    }
    if (IsTimeSpanKind()) {
        return FromUTF8(KelSys::ISO8601Support::SecondsToIntervalString(
            NQ_DYNAMIC_CAST(NQ_TUInt32, value).Value()));
    }
    if (IsValueOfClass("NQ_TString")) {
        Vessa::uni16string text;
        if (const auto* string = value.TryCast<NQ_TString>()) {
            text = ToUni16(*string);
        } else {
            KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                                  "Parameter does not map to a string: %s", LogName().c_str());
        }
        // A non-empty password always shows the same fixed mask and an empty one shows empty, so
        // the stored length never appears.
        if (mType.Kind() == TK_TSimpleType::kPassword) {
            return text.empty() ? text : PasswordMask();
        }
        return IsSmartText() ? TranslateSmartValue(text, true) : text;
    }
    if (IsIntegerValue()) {
        // Printed exactly: the 32-bit getter cannot hold every unsigned value.
        const auto integer = IntegerOf(value);
        if (!integer) {
            LogFailure("GetStringValue", "the value is no longer an integer");
            return {};
        }
        return FromUTF8(KelSys::NumberText::FormatInt(*integer));
    }
    // Remaining classes, such as NQ_TDouble and NQ_TBool, go through the generic typed getters.
    return ParameterToText(*this);
}

Vessa::uni16string DV_TSimpleParameter::GetStringValueSelf() {
    return Guarded("GetStringValue", Vessa::uni16string(), [&] { return Display(); });
}

bool DV_TSimpleParameter::Store(const Vessa::uni16string& text) {
    // Unchanged text returns true without writing. For a password, the mask equals Display, so
    // submitting the mask keeps the stored password.
    if (text == Display()) return true;
    if (IsValueOfClass("NQ_TTime")) {
        const auto time = KelSys::DateTime::FromISO8601String(Uni16ToPlatformString(text));
        if (!time.IsValid()) return false;
        return SetValue(NQ_TAny(NQ_TTime(time.GetEpochTime())));
    }
    if (IsValueOfClass("NQ_TInterval")) {
        const auto seconds =
            KelSys::ISO8601Support::IntervalStringToSeconds(Uni16ToPlatformString(text));
        if (!seconds) return false;
        return SetValue(NQ_TAny(NQ_TInterval(*seconds, 0)));
    }
    if (IsTimeSpanKind()) {
        const auto seconds =
            KelSys::ISO8601Support::IntervalStringToSeconds(Uni16ToPlatformString(text));
        // The seconds must fit an NQ_TUInt32, from 0 to 4294967295. Negative or larger results are
        // rejected.
        if (!seconds || *seconds < 0 || *seconds > std::numeric_limits<uint32_t>::max()) {
            return false;
        }
        return SetValue(NQ_TAny(NQ_TUInt32(static_cast<uint32_t>(*seconds))));
    }
    if (IsValueOfClass("NQ_TString")) {
        // Smart text is translated back to its stored form before it is written.
        return SetValue(
            NQ_TAny(NQ_TString(IsSmartText() ? TranslateSmartValue(text, false) : text)));
    }
    if (IsIntegerValue()) {
        const auto integer = ReadInteger(text);
        // The text is parsed as an int64 and then fitted to the stored class by StoreInteger.
        return integer && StoreInteger(*integer);
    }
    return ParameterFromText(*this, text);
}

bool DV_TSimpleParameter::SetStringValueSelf(const Vessa::uni16string& value) {
    return Guarded("SetStringValue", false, [&] { return Store(value); });
}

// IsIntegerValue reports the current class name, and MakeInteger builds a value of that same
// class. So storing 70000 into an NQ_TUInt16 fails instead of changing its class.
bool DV_TSimpleParameter::StoreInteger(int64_t value) {
    const char* className = nullptr;
    if (!IsIntegerValue(&className)) return false;
    auto stored = MakeInteger(className, value);
    if (!stored) return false;
    return SetValue(*stored);
}

// A value outside the int32 range, such as an NQ_TUInt32 holding 3000000000, logs a failure and
// gives 0. Display still prints it exactly through IntegerOf.
std::int32_t DV_TSimpleParameter::GetIntegerValueSelf() {
    return Guarded("GetIntegerValue", std::int32_t{0}, [&]() -> std::int32_t {
        if (!IsIntegerValue()) return 0;
        const auto integer = IntegerOf(GetValue());
        if (!integer || *integer < std::numeric_limits<int32_t>::min() ||
            *integer > std::numeric_limits<int32_t>::max()) {
            LogFailure("GetIntegerValue", "the value is not a 32-bit integer");
            return 0;
        }
        return static_cast<int32_t>(*integer);
    });
}

bool DV_TSimpleParameter::SetIntegerValueSelf(std::int32_t value) {
    return Guarded("SetIntegerValue", false, [&] { return StoreInteger(value); });
}

double DV_TSimpleParameter::GetFloatValueSelf() {
    // Expects an NQ_TDouble value; the cast is not preceded by a class check.
    return Guarded("GetFloatValue", 0.0,
                   [&] { return NQ_DYNAMIC_CAST(NQ_TDouble, GetValue()).Value(); });
}

bool DV_TSimpleParameter::SetFloatValueSelf(double value) {
    return Guarded("SetFloatValue", false, [&] { return SetValue(NQ_TAny(value)); });
}

bool DV_TSimpleParameter::GetBooleanValueSelf() {
    return Guarded("GetBooleanValue", false,
                   [&] { return NQ_DYNAMIC_CAST(NQ_TBool, GetValue()).Value(); });
}

bool DV_TSimpleParameter::SetBooleanValueSelf(bool value) {
    return Guarded("SetBooleanValue", false, [&] { return SetValue(NQ_TAny(value)); });
}

Vessa::ParametersArrayPtr DV_TSimpleParameter::GetMultiItemArraySelf() {
    return {};
}

// Picks a getter from the reported type. List and text types use the string value. ValueEdit
// numbers use the integer getter, times use the string getter, and every other value type uses the
// float getter. Toggle gives "True" or "False", and unknown types give empty text.
Vessa::uni16string ParameterToText(Vessa::VessaParametersParameter& parameter) {
    using P = Vessa::VessaParametersParameter;
    switch (parameter.GetType()) {
        case P::SimpleEdit:
        case P::PickList:
        case P::SeparationList:
        case P::Password:
        case P::LayerList:
        case P::DropDownList:
            return parameter.GetStringValue();
        case P::ValueEdit:
            switch (parameter.GetValueType()) {
                case P::NumberValue:
                    return FromUTF8(KelSys::NumberText::FormatInt(parameter.GetIntegerValue()));
                case P::TimeOfDayValue:
                case P::TimeDeltaValue:
                    return parameter.GetStringValue();
                default:
                    return FromUTF8(KelSys::NumberText::FormatDouble(parameter.GetFloatValue(), 6));
            }
        case P::Toggle:
            return parameter.GetBooleanValue() ? u"True" : u"False";
        default:
            return {};
    }
}

// Mirrors ParameterToText. Float-like value types accept only a finite double, and numbers must
// fit int32. For Toggle only the exact text "True" sets true, and any other text sets false.
// Unknown types return false without writing.
bool ParameterFromText(Vessa::VessaParametersParameter& parameter, const Vessa::uni16string& text) {
    using P = Vessa::VessaParametersParameter;
    switch (parameter.GetType()) {
        case P::SimpleEdit:
        case P::PickList:
        case P::SeparationList:
        case P::Password:
        case P::LayerList:
        case P::DropDownList:
            return parameter.SetStringValue(text);
        case P::ValueEdit:
            switch (parameter.GetValueType()) {
                case P::DistanceValue:
                case P::PercentageValue:
                case P::ResolutionValue:
                case P::ScreenRulingValue:
                case P::ScreenAngleValue:
                case P::FloatValue: {
                    const auto value = ReadDouble(text);
                    return value && parameter.SetFloatValue(*value);
                }
                case P::NumberValue: {
                    const auto value = ReadInteger(text);
                    // For example, "3000000000" parses as an int64 but is rejected here because it
                    // exceeds the int32 maximum.
                    if (!value || *value < std::numeric_limits<int32_t>::min() ||
                        *value > std::numeric_limits<int32_t>::max()) {
                        return false;
                    }
                    return parameter.SetIntegerValue(static_cast<int32_t>(*value));
                }
                case P::TimeOfDayValue:
                case P::TimeDeltaValue:
                    return parameter.SetStringValue(text);
                default:
                    return false;
            }
        case P::Toggle:
            return parameter.SetBooleanValue(text == u"True");
        default:
            return false;
    }
}
