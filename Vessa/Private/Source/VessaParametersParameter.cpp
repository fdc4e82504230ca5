/*
 * Base of one parameter, with text as the stored form. The integer, float and boolean accessors
 * convert through the string getter and SetStringValueSelf, so a subclass that stores strings also
 * gets typed access. The remaining properties default to empty, false or undefined. Floats are
 * read in the "C" locale and written with 17 significant digits by to_chars, which ignores the
 * locale, so a value keeps its text form whatever the process locale.
 */
#include <Vessa/VessaParametersParameter.h>

#include <Vessa/VessaParameters.h>

#include <KelSys/TextFunctions.h>

#include <charconv>
#include <cstdlib>
#include <locale.h>

namespace Vessa {

namespace {

// The float read converts into a narrow buffer of this size; longer text is cut.
constexpr std::size_t kFloatReadBufferSize = 1024;
// Room for the longest 17-digit form, such as "-2.2250738585072014e-308".
constexpr std::size_t kFloatWriteBufferSize = 40;
// Room for "-2147483648" and the terminator.
constexpr std::size_t kIntegerBufferSize = 16;
constexpr int kFloatDigits = 17;

const uni16string kTrueText = u"True";
const uni16string kFalseText = u"False";

// atof in the "C" locale: the text reads the same whatever LC_NUMERIC says.
double ReadDoubleAsC(const char* text) {
    // Made once, on first use, and kept for the life of the process. If it cannot be made, every
    // read gives 0.0.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale == static_cast<locale_t>(nullptr)) {
        return 0.0;
    }
    // Only the leading number counts, so "2.5mm" reads as 2.5, and text that is not a number reads
    // as 0.0.
    return strtod_l(text, nullptr, cLocale);
}

}  // namespace

VessaParametersParameter::VessaParametersParameter(const std::string& parameterID)
    : parameterID_(parameterID) {}

VessaParametersParameter::VessaParametersParameter(const VessaParametersParameter& other)
    : parameterID_(other.parameterID_) {}

VessaParametersParameter& VessaParametersParameter::operator=(
    const VessaParametersParameter& other) {
    parameterID_ = other.parameterID_;
    return *this;
}

VessaParametersParameter::~VessaParametersParameter() = default;

uni16string VessaParametersParameter::GetNameSelf() {
    return {};
}

VessaParametersParameter::Type VessaParametersParameter::GetTypeSelf() {
    // With UndefinedEdit the type search treats the parameter as a leaf.
    return UndefinedEdit;
}

VessaParametersParameter::ValueType VessaParametersParameter::GetValueTypeSelf() {
    return UndefinedValue;
}

uni16string VessaParametersParameter::GetStringValueSelf() {
    return {};
}

bool VessaParametersParameter::SetStringValueSelf(const uni16string&) {
    return false;
}

bool VessaParametersParameter::GetPossibleStringValuesSelf(std::vector<uni16string>&) {
    return false;
}

std::int32_t VessaParametersParameter::GetIntegerValueSelf() {
    const uni16string text = GetStringValue();
    return KelSys::Uni16CharToSInt32(text.c_str());
}

bool VessaParametersParameter::SetIntegerValueSelf(std::int32_t value) {
    KelSys::uni16char buffer[kIntegerBufferSize];
    // A non-positive return is taken as a failed conversion, and nothing is stored.
    if (KelSys::SInt32ToUni16Char(value, buffer, kIntegerBufferSize) <= 0) {
        return false;
    }
    // The base SetStringValueSelf refuses, so in the base every typed setter returns false.
    return SetStringValueSelf(uni16string(buffer));
}

double VessaParametersParameter::GetFloatValueSelf() {
    const uni16string text = GetStringValue();
    char buffer[kFloatReadBufferSize];
    // The buffer then holds an empty string even if the conversion writes nothing.
    buffer[0] = '\0';
    KelSys::Uni16CharToPlatformCString(text.c_str(), buffer, kFloatReadBufferSize);
    return ReadDoubleAsC(buffer);
}

bool VessaParametersParameter::SetFloatValueSelf(double value) {
    char narrow[kFloatWriteBufferSize];
    // One byte is held back for the terminator written below, and a result that does not fit
    // returns false. For example, 0.1 is written as "0.10000000000000001".
    const auto [end, error] = std::to_chars(narrow, narrow + kFloatWriteBufferSize - 1, value,
                                            std::chars_format::general, kFloatDigits);
    if (error != std::errc()) {
        return false;
    }
    *end = '\0';
    KelSys::uni16char wide[kFloatWriteBufferSize];
    if (KelSys::PlatformCStringToUni16Char(narrow, wide, kFloatWriteBufferSize) <= 0) {
        return false;
    }
    return SetStringValueSelf(uni16string(wide));
}

bool VessaParametersParameter::GetBooleanValueSelf() {
    // Only the exact text "True" reads as true; "true", "1" and anything else read as false.
    return GetStringValue() == kTrueText;
}

bool VessaParametersParameter::SetBooleanValueSelf(bool value) {
    // Writes exactly the texts that the getter above compares against.
    return SetStringValueSelf(value ? kTrueText : kFalseText);
}

uni16string VessaParametersParameter::GetShowIfStatementSelf() {
    return {};
}

uni16string VessaParametersParameter::GetEnableIfStatementSelf() {
    return {};
}

bool VessaParametersParameter::GetPopupNoTrimmingFlagSelf() {
    return false;
}

ParametersPtr VessaParametersParameter::GetParametersSelf() {
    return ParametersPtr();
}

}  // namespace Vessa
