#include <KelSOAP/SOAPDataTypes.h>

#include <KelSOAP/Base64Codec.h>
#include <KelSOAP/UTF16Conversion.h>
#include <KelSys/NumberText.h>

#include "DataTypesUnit.h"

#include <cmath>
#include <limits>

namespace KelSOAP {

namespace {

constexpr const char* kTypeNames[] = {
    "xsd:int",         "xsd:boolean",     "xsd:string",          "xsd:float",      "xsd:double",
    "xsd:timeInstant", "SOAP-ENC:base64", "SOAP-ENC:Dictionary", "SOAP-ENC:Array",
};
constexpr int kTypeCount = static_cast<int>(sizeof(kTypeNames) / sizeof(kTypeNames[0]));
constexpr int kSignificantDigits = 6;

template <typename Adapter>
void writeScalar(const Adapter& value, Xml::Element& element) {
    element.setAttribute("xsi:type", get_xsi_type_name(value.getType()));
    Xml::DataHolder text;
    convertToDataHolder(value, text);
    element.setCharData(text);
}

template <typename Adapter>
void readScalar(Adapter& value, const Xml::Element& element) {
    convertFromDataHolder(value, element.getCharData());
}

}  // namespace

const char* get_xsi_type_name(const xsi_type& type) {
    const int code = static_cast<int>(type);
    if (code < 0 || code >= kTypeCount) return "xsd_string";
    return kTypeNames[code];
}

bool Detail::kindFromTypeName(const std::string& typeName, xsi_type& kind) {
    for (int code = 0; code < kTypeCount; ++code) {
        if (code != XSI_TIME_INSTANT && typeName == kTypeNames[code]) {
            kind = static_cast<xsi_type>(code);
            return true;
        }
    }
    return false;
}

float narrowToFloat(double value) {
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    if (value > static_cast<double>(std::numeric_limits<float>::max()))
        return std::numeric_limits<float>::infinity();
    if (value < -static_cast<double>(std::numeric_limits<float>::max()))
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

template <typename T, int N>
void SOAPBasicTypeAdapter<T, N>::toXml(Xml::Element& element) const {
    writeScalar(*this, element);
}

template <typename T, int N>
void SOAPBasicTypeAdapter<T, N>::fromXml(const Xml::Element& element) {
    readScalar(*this, element);
}

template class SOAPBasicTypeAdapter<int, XSI_INT>;
template class SOAPBasicTypeAdapter<bool, XSI_BOOLEAN>;
template class SOAPBasicTypeAdapter<std::string, XSI_STRING>;
template class SOAPBasicTypeAdapter<double, XSI_FLOAT>;
template class SOAPBasicTypeAdapter<double, XSI_DOUBLE>;
template class SOAPBasicTypeAdapter<std::vector<unsigned char>, XSI_BASE64>;

SOAPString::SOAPString(const KelSys::uni16string& text)
    : SOAPBasicTypeAdapter(Uni16ToUTF8String(text)) {}

void convertToDataHolder(const SOAPInt& value, Xml::DataHolder& text) {
    text = Xml::DataHolder(KelSys::NumberText::FormatInt(value.getValue()));
}

void convertToDataHolder(const SOAPBoolean& value, Xml::DataHolder& text) {
    text = Xml::DataHolder(value.getValue() ? "1" : "0");
}

void convertToDataHolder(const SOAPBasicTypeAdapter<std::string, XSI_STRING>& value,
                         Xml::DataHolder& text) {
    text = Xml::DataHolder(value.getValueRef());
}

void convertToDataHolder(const SOAPFloat& value, Xml::DataHolder& text) {
    const double narrowed = static_cast<double>(narrowToFloat(value.getValue()));
    text = Xml::DataHolder(KelSys::NumberText::FormatDouble(narrowed, kSignificantDigits));
}

void convertToDataHolder(const SOAPDouble& value, Xml::DataHolder& text) {
    text = Xml::DataHolder(KelSys::NumberText::FormatDouble(value.getValue(), kSignificantDigits));
}

void convertToDataHolder(const SOAPBase64& value, Xml::DataHolder& text) {
    std::vector<unsigned char> encoded;
    Base64Codec(value.getValueRef(), encoded).encode();
    text = Xml::DataHolder(reinterpret_cast<const char*>(encoded.data()), encoded.size());
}

void convertFromDataHolder(SOAPInt& value, const Xml::DataHolder& text) {
    value = static_cast<int>(KelSys::NumberText::ReadInt32(text.toString()));
}

void convertFromDataHolder(SOAPBoolean& value, const Xml::DataHolder& text) {
    if (text == Xml::DataHolder("true")) {
        value = true;
    } else if (text == Xml::DataHolder("false")) {
        value = false;
    } else {
        value = KelSys::NumberText::ReadInt32(text.toString()) != 0;
    }
}

void convertFromDataHolder(SOAPBasicTypeAdapter<std::string, XSI_STRING>& value,
                           const Xml::DataHolder& text) {
    value = text.toString();
}

void convertFromDataHolder(SOAPFloat& value, const Xml::DataHolder& text) {
    value = KelSys::NumberText::ReadDouble(text.toString());
}

void convertFromDataHolder(SOAPDouble& value, const Xml::DataHolder& text) {
    value = KelSys::NumberText::ReadDouble(text.toString());
}

void convertFromDataHolder(SOAPBase64& value, const Xml::DataHolder& text) {
    const std::string& source = text.toString();
    const std::vector<unsigned char> input(source.begin(), source.end());
    std::vector<unsigned char> decoded;
    Base64Codec(input, decoded).decode();  // what was decoded before a failure stands
    value = decoded;
}

}  // namespace KelSOAP
