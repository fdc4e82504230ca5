/*
 * Gives each SOAP scalar kind (int, boolean, string, float, double and Base64) its xsi:type name
 * and its text form. Two writing paths use them and must agree: writeScalar builds an element tree
 * for toXml, and writeScalarElement streams straight to a text writer for writeElement. Both paths
 * take their text from the textOf overloads, which write into a TextRoom on the caller's stack, so
 * a returned view lives only as long as that room. Reading goes the other way, through the
 * convertFromDataHolder overloads. The adapter template's members are defined here and explicitly
 * instantiated for the six kinds, so only those six can be linked elsewhere.
 */
#include <KelSOAP/SOAPDataTypes.h>

#include <KelSOAP/Base64Codec.h>
#include <KelSOAP/UTF16Conversion.h>
#include <KelSys/NumberText.h>

#include "DataTypesUnit.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace KelSOAP {

namespace {

// The table is indexed by the numeric value of xsi_type, so its order must follow that enum; both
// get_xsi_type_name and kindFromTypeName depend on this.
constexpr const char* kTypeNames[] = {
    "xsd:int",         "xsd:boolean",     "xsd:string",          "xsd:float",      "xsd:double",
    "xsd:timeInstant", "SOAP-ENC:base64", "SOAP-ENC:Dictionary", "SOAP-ENC:Array",
};
constexpr int kTypeCount = static_cast<int>(sizeof(kTypeNames) / sizeof(kTypeNames[0]));
constexpr int kSignificantDigits = 6;

// Room for the written form of a scalar: numbers go to the array, Base64 to the vector.
struct TextRoom {
    std::array<char, 64> number;
    std::vector<unsigned char> bytes;
};

std::string_view numberText(TextRoom& room, const char* end) {
    return std::string_view(room.number.data(), static_cast<std::size_t>(end - room.number.data()));
}

// Uses general notation with six significant digits: 3.14159265 gives "3.14159" and 1e20 gives
// "1e+20", both well within the 64-character room.
std::string_view generalText(double value, TextRoom& room) {
    const auto result = std::to_chars(room.number.data(), room.number.data() + room.number.size(),
                                      value, std::chars_format::general, kSignificantDigits);
    return numberText(room, result.ptr);
}

// The text form of each kind, in one place for the tree and the text writer.
std::string_view textOf(const SOAPInt& value, TextRoom& room) {
    const auto result = std::to_chars(room.number.data(), room.number.data() + room.number.size(),
                                      value.getValueRef());
    return numberText(room, result.ptr);
}

std::string_view textOf(const SOAPBoolean& value, TextRoom&) {
    return value.getValueRef() ? "1" : "0";
}

std::string_view textOf(const SOAPBasicTypeAdapter<std::string, XSI_STRING>& value, TextRoom&) {
    return value.getValueRef();
}

// The stored double is first narrowed to float, so the text shows what a float holds. For example,
// 0.1 becomes 0.100000001490116 and prints as "0.1", while 1e39 becomes "inf".
std::string_view textOf(const SOAPFloat& value, TextRoom& room) {
    return generalText(static_cast<double>(narrowToFloat(value.getValueRef())), room);
}

std::string_view textOf(const SOAPDouble& value, TextRoom& room) {
    return generalText(value.getValueRef(), room);
}

// The encoded characters live in room.bytes, so the returned view is valid only while that room
// exists.
std::string_view textOf(const SOAPBase64& value, TextRoom& room) {
    Base64Codec(value.getValueRef(), room.bytes).encode();
    return std::string_view(reinterpret_cast<const char*>(room.bytes.data()), room.bytes.size());
}

// Bytes of a scalar's text that a size hint counts on: numbers, "1" or "0", or the value.
std::size_t textSizeHint(const SOAPBasicTypeAdapter<std::string, XSI_STRING>& value) {
    return value.getValueRef().size();
}
std::size_t textSizeHint(const SOAPBase64& value) {
    // Counts four characters for each started group of three bytes, plus two; for example, 10
    // bytes give (10+2)/3*4+2 = 18.
    return (value.getValueRef().size() + 2) / 3 * 4 + 2;
}
// Int, boolean, float and double all use the shared number-text hint.
template <typename Adapter>
std::size_t textSizeHint(const Adapter&) {
    return Detail::kNumberTextHint;
}

template <typename Adapter>
void writeScalar(const Adapter& value, Xml::Element& element) {
    element.setAttribute("xsi:type", get_xsi_type_name(value.getType()));
    Xml::DataHolder text;
    convertToDataHolder(value, text);
    element.setCharData(text);
}

// As writeScalar into a fresh element, then that element's toStream.
template <typename Adapter>
void writeScalarElement(const Adapter& value, Xml::TextWriter& out, std::string_view name) {
    out.openStart(name);
    out.raw(" xsi:type=\"");
    out.raw(get_xsi_type_name(value.getType()));
    out.raw('"');
    TextRoom room;
    // The text comes out empty only for an empty string or an empty Base64 value; numbers and
    // booleans always produce characters.
    const std::string_view text = textOf(value, room);
    if (text.empty()) {  // no character data: the element has no children
        out.closeEmpty();
        return;
    }
    out.raw('>');
    out.charData(text);
    out.endTag(name);
}

template <typename Adapter>
void readScalar(Adapter& value, const Xml::Element& element) {
    convertFromDataHolder(value, element.getCharData());
}

}  // namespace

const char* get_xsi_type_name(const xsi_type& type) {
    const int code = static_cast<int>(type);
    // Codes outside the table fall back to a fixed name instead of indexing past the array.
    if (code < 0 || code >= kTypeCount) return "xsd_string";
    return kTypeNames[code];
}

bool Detail::kindFromTypeName(std::string_view typeName, xsi_type& kind) {
    for (int code = 0; code < kTypeCount; ++code) {
        // xsd:timeInstant is never matched, so that type name makes the lookup fail; otherwise the
        // first equal name sets the kind.
        if (code != XSI_TIME_INSTANT && typeName == kTypeNames[code]) {
            kind = static_cast<xsi_type>(code);
            return true;
        }
    }
    return false;
}

float narrowToFloat(double value) {
    // NaN stays NaN, and finite values beyond float's range become signed infinity instead of an
    // out-of-range conversion: 1e39 gives +inf and -1e39 gives -inf.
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

template <typename T, int N>
void SOAPBasicTypeAdapter<T, N>::writeElement(Xml::TextWriter& out, std::string_view name) const {
    writeScalarElement(*this, out, name);
}

template <typename T, int N>
std::size_t SOAPBasicTypeAdapter<T, N>::elementSizeHint(std::string_view name) const {
    return Detail::elementHint(name, getType(), textSizeHint(*this));
}

template <typename T, int N>
std::unique_ptr<SOAPType> SOAPBasicTypeAdapter<T, N>::clone() const {
    return std::make_unique<SOAPBasicTypeAdapter>(*this);
}

// These six are the only instantiations of the member definitions above; float and double share
// double storage and differ only in their type code.
template class SOAPBasicTypeAdapter<int, XSI_INT>;
template class SOAPBasicTypeAdapter<bool, XSI_BOOLEAN>;
template class SOAPBasicTypeAdapter<std::string, XSI_STRING>;
template class SOAPBasicTypeAdapter<double, XSI_FLOAT>;
template class SOAPBasicTypeAdapter<double, XSI_DOUBLE>;
template class SOAPBasicTypeAdapter<std::vector<unsigned char>, XSI_BASE64>;

// UTF-16 text is converted to UTF-8 once, at construction, so both the stored value and its XML
// text are UTF-8.
SOAPString::SOAPString(const KelSys::uni16string& text)
    : SOAPBasicTypeAdapter(Uni16ToUTF8String(text)) {}

// Overridden so that a copy keeps the SOAPString type instead of becoming a plain adapter.
std::unique_ptr<SOAPType> SOAPString::clone() const {
    return std::make_unique<SOAPString>(*this);
}

void convertToDataHolder(const SOAPInt& value, Xml::DataHolder& text) {
    TextRoom room;
    text = Xml::DataHolder(std::string(textOf(value, room)));
}

void convertToDataHolder(const SOAPBoolean& value, Xml::DataHolder& text) {
    TextRoom room;
    text = Xml::DataHolder(std::string(textOf(value, room)));
}

void convertToDataHolder(const SOAPBasicTypeAdapter<std::string, XSI_STRING>& value,
                         Xml::DataHolder& text) {
    // Strings are taken straight from the value, with no TextRoom.
    text = Xml::DataHolder(value.getValueRef());
}

void convertToDataHolder(const SOAPFloat& value, Xml::DataHolder& text) {
    TextRoom room;
    text = Xml::DataHolder(std::string(textOf(value, room)));
}

void convertToDataHolder(const SOAPDouble& value, Xml::DataHolder& text) {
    TextRoom room;
    text = Xml::DataHolder(std::string(textOf(value, room)));
}

void convertToDataHolder(const SOAPBase64& value, Xml::DataHolder& text) {
    TextRoom room;
    text = Xml::DataHolder(std::string(textOf(value, room)));
}

void convertFromDataHolder(SOAPInt& value, const Xml::DataHolder& text) {
    value = static_cast<int>(KelSys::NumberText::ReadInt32(text.toString()));
}

void convertFromDataHolder(SOAPBoolean& value, const Xml::DataHolder& text) {
    // Only exactly "true" or "false" are taken as words; anything else is read as an integer where
    // nonzero means true, so "1" and "-3" give true and "0" gives false.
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
    // Read at full double precision, since narrowing to float happens only when the value is
    // written.
    value = KelSys::NumberText::ReadDouble(text.toString());
}

void convertFromDataHolder(SOAPDouble& value, const Xml::DataHolder& text) {
    value = KelSys::NumberText::ReadDouble(text.toString());
}

void convertFromDataHolder(SOAPBase64& value, const Xml::DataHolder& text) {
    const std::string& source = text.toString();
    // The text is copied into a byte vector because the codec works on bytes.
    const std::vector<unsigned char> input(source.begin(), source.end());
    std::vector<unsigned char> decoded;
    Base64Codec(input, decoded).decode();  // what was decoded before a failure stands
    value = decoded;
}

}  // namespace KelSOAP
