#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/UTF16Conversion.h>

#include "DataTypesUnit.h"

#include <cstdio>
#include <memory>

namespace KelSOAP {

namespace {

template <typename Map>
const SOAPType* findIn(const Map& map, SOAPArray::Position position) {
    auto it = map.find(position);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

SOAPArray::SOAPArray() : SOAPType(XSI_ARRAY) {}

SOAPArray::SOAPArray(const SOAPArray& other) = default;

SOAPArray& SOAPArray::operator=(const SOAPArray& other) {
    if (this == &other) return *this;
    SOAPArray copy(other);
    Detail::swapKinds(kinds(), copy.kinds());
    return *this;
}

SOAPArray::~SOAPArray() = default;

unsigned int SOAPArray::getNumberOfElements() const {
    return static_cast<unsigned int>(strings_.size() + ints_.size() + booleans_.size() +
                                     floats_.size() + doubles_.size() + base64s_.size() +
                                     structs_.size() + arrays_.size());
}

void SOAPArray::insertString(const std::string& value) {
    strings_.insert_or_assign(getNumberOfElements(), SOAPString(value));
}

void SOAPArray::insertUni16String(const KelSys::uni16string& value) {
    strings_.insert_or_assign(getNumberOfElements(), SOAPString(value));
}

void SOAPArray::insertInt(const int& value) {
    ints_.insert_or_assign(getNumberOfElements(), SOAPInt(value));
}

void SOAPArray::insertStruct(const SOAPStruct& value) {
    SOAPStruct copy(value);
    structs_.insert_or_assign(getNumberOfElements(), std::move(copy));
}

void SOAPArray::insertArray(const SOAPArray& value) {
    SOAPArray copy(value);  // the value may be this array
    arrays_.insert_or_assign(getNumberOfElements(), std::move(copy));
}

const std::string SOAPArray::getString(Position position) const {
    return Detail::lookUp(strings_, position, "Cannot find a string at position ", __LINE__)
        .getValue();
}

const KelSys::uni16string SOAPArray::getUni16String(Position position) const {
    return UTF8ToUni16String(
        Detail::lookUp(strings_, position, "Cannot find a string at position ", __LINE__)
            .getValueRef());
}

std::vector<std::string> SOAPArray::getStrings() const {
    std::vector<std::string> values;
    values.reserve(getNumberOfElements());
    for (Position i = 0; i < getNumberOfElements(); ++i) values.push_back(getString(i));
    return values;
}

std::vector<KelSys::uni16string> SOAPArray::getUni16Strings() const {
    std::vector<KelSys::uni16string> values;
    values.reserve(getNumberOfElements());
    for (Position i = 0; i < getNumberOfElements(); ++i) values.push_back(getUni16String(i));
    return values;
}

int SOAPArray::getInt(Position position) const {
    return Detail::lookUp(ints_, position, "Cannot find an int at position ", __LINE__).getValue();
}

const SOAPStruct& SOAPArray::getStruct(Position position) const {
    return Detail::lookUp(structs_, position, "Cannot find a struct at position ", __LINE__);
}

const SOAPArray& SOAPArray::getArray(Position position) const {
    return Detail::lookUp(arrays_, position, "Cannot find a array at position ", __LINE__);
}

const SOAPType* SOAPArray::find(Position position) const {
    if (const SOAPType* value = findIn(strings_, position)) return value;
    if (const SOAPType* value = findIn(ints_, position)) return value;
    if (const SOAPType* value = findIn(booleans_, position)) return value;
    if (const SOAPType* value = findIn(floats_, position)) return value;
    if (const SOAPType* value = findIn(doubles_, position)) return value;
    if (const SOAPType* value = findIn(base64s_, position)) return value;
    if (const SOAPType* value = findIn(structs_, position)) return value;
    return findIn(arrays_, position);
}

void SOAPArray::toXml(Xml::Element& element) const {
    const unsigned int count = getNumberOfElements();
    element.setAttribute("xsi:type", get_xsi_type_name(XSI_ARRAY));
    element.setAttribute("SOAP-ENC:arrayType", "xsd:ur-type[" + std::to_string(count) + "]");
    for (Position position = 0; position < count; ++position) {
        Xml::Element* item = element.addChild(std::make_unique<Xml::Element>("item"));
        if (const SOAPType* value = find(position)) value->toXml(*item);
    }
}

void SOAPArray::fromXml(const Xml::Element& element) {
    for (std::size_t i = 0;; ++i) {
        const Xml::Element* child = element.getElement(i);
        if (child == nullptr) break;
        const Position position = getNumberOfElements();
        const Xml::Attribute* type = child->getAttribute("xsi:type");
        if (type == nullptr) {
            Detail::readValue(structs_, position, *child);
            continue;
        }
        xsi_type kind = XSI_STRING;
        if (!Detail::kindFromTypeName(type->getValue(), kind)) continue;
        Detail::readKind(kinds(), kind, position, *child);
    }
}

}  // namespace KelSOAP
