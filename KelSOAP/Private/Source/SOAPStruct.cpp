/*
 * Holds a struct's named members in eight maps, one per kind (string, int, boolean, float, double,
 * base64, struct, array). Each setter and getter works on one map, so a name may be held in
 * several kinds at once. toXml adds child elements to an element tree, and writeElement streams
 * the same members as text. Both write a shared name only from the earliest kind that holds it.
 * fromXml reads each child's type attribute to pick a kind and hands the child to
 * Detail::readKind, while adopt and adoptText store values a parser has already built or still
 * holds as text.
 */
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/SOAPStruct.h>
#include <KelSOAP/UTF16Conversion.h>

#include "DataTypesUnit.h"

#include <memory>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>

namespace KelSOAP {

namespace {

// Names of the element's child elements; the views stay valid while the children live.
using NameSet = std::unordered_set<std::string_view>;

// Adds one child per member, named by its key and filled by the member's own toXml. A name already
// in present is skipped, whether it is an existing child or was written from an earlier kind. Keys
// go in as views, which is sound because the maps outlive the call.
template <typename Map>
void writeMembers(const Map& map, Xml::Element& element, NameSet& present) {
    for (const auto& [name, value] : map) {
        if (!present.insert(name).second) continue;
        Xml::Element* child = element.addChild(std::make_unique<Xml::Element>(name));
        value.toXml(*child);
    }
}

// Whether a kind before kind K holds a member of that name (written from there instead).
template <std::size_t K, class Kinds>
bool heldBefore(const Kinds& kinds, const std::string& name) {
    // Folds over kinds 0..K-1. For K == 0 the pack is empty and the fold yields false; for K == 2
    // it asks only whether kind 0 or kind 1 holds the name.
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (false || ... || (std::get<I>(kinds).count(name) != 0));
    }
    (std::make_index_sequence<K>{});
}

// Streams kind K's members and skips any name an earlier kind of the tuple holds. A name shared by
// two kinds is therefore written once, from the earlier one.
template <std::size_t K, class Kinds>
void writeKindElements(const Kinds& kinds, Xml::TextWriter& out) {
    for (const auto& [name, value] : std::get<K>(kinds)) {
        if (K > 0 && heldBefore<K>(kinds, name)) continue;
        value.writeElement(out, name);
    }
}

constexpr const char kCannotFind[] = "Cannot find ";

// A std::string rather than a literal, because memberType returns a reference to it.
const std::string kStringType = "xsd:string";

}  // namespace

// Takes the first attribute whose name contains ":type", whatever its prefix. A child with no such
// attribute is treated as a string.
const std::string& Detail::memberType(const Xml::Element& child) {
    for (std::size_t i = 0; i < child.getAttributeCount(); ++i) {
        const Xml::Attribute* attribute = child.getAttribute(i);
        if (attribute->getName().find(":type") != std::string::npos) return attribute->getValue();
    }
    return kStringType;
}

// Structs built this way carry the dictionary code. The other constructor takes any code, but
// toXml, writeElement and elementSizeHint always use the dictionary type name.
SOAPStruct::SOAPStruct() : SOAPType(XSI_DICTIONARY) {}

SOAPStruct::SOAPStruct(xsi_type code) : SOAPType(code) {}

SOAPStruct::SOAPStruct(const SOAPStruct& other) = default;

SOAPStruct::SOAPStruct(SOAPStruct&& other) noexcept = default;

// Moves the eight maps one by one and leaves the type code as it was. The self-check keeps a map
// from being moved into itself.
SOAPStruct& SOAPStruct::operator=(SOAPStruct&& other) noexcept {
    if (this == &other) return *this;
    strings_ = std::move(other.strings_);
    ints_ = std::move(other.ints_);
    booleans_ = std::move(other.booleans_);
    floats_ = std::move(other.floats_);
    doubles_ = std::move(other.doubles_);
    base64s_ = std::move(other.base64s_);
    structs_ = std::move(other.structs_);
    arrays_ = std::move(other.arrays_);
    return *this;
}

// Copies first, then swaps the kind maps, so a throw while copying leaves this struct untouched.
// The copy takes the old members with it and frees them when it goes out of scope.
SOAPStruct& SOAPStruct::operator=(const SOAPStruct& other) {
    if (this == &other) return *this;
    SOAPStruct copy(other);
    Detail::swapKinds(kinds(), copy.kinds());
    return *this;
}

SOAPStruct::~SOAPStruct() = default;

void SOAPStruct::setString(const std::string& name, const std::string& value) {
    strings_.insert_or_assign(name, SOAPString(value));
}

void SOAPStruct::setString(const std::string& name, std::string&& value) {
    strings_.insert_or_assign(name, SOAPString(std::move(value)));
}

void SOAPStruct::setUni16String(const std::string& name, const KelSys::uni16string& value) {
    strings_.insert_or_assign(name, SOAPString(value));
}

void SOAPStruct::setInt(const std::string& name, const int& value) {
    ints_.insert_or_assign(name, SOAPInt(value));
}

void SOAPStruct::setBoolean(const std::string& name, const bool& value) {
    booleans_.insert_or_assign(name, SOAPBoolean(value));
}

void SOAPStruct::setFloat(const std::string& name, const float& value) {
    // SOAPFloat holds a double, so the float widens exactly here. For example, 1.5f is kept as 1.5
    // and read back by getFloat as 1.5f.
    floats_.insert_or_assign(name, SOAPFloat(static_cast<double>(value)));
}

void SOAPStruct::setDouble(const std::string& name, const double& value) {
    doubles_.insert_or_assign(name, SOAPDouble(value));
}

void SOAPStruct::setBase64(const std::string& name, const SOAPBase64& value) {
    base64s_.insert_or_assign(name, value);
}

void SOAPStruct::setStruct(const std::string& name, const SOAPStruct& value) {
    SOAPStruct copy(value);  // the value may be this struct or one of its members
    structs_.insert_or_assign(name, std::move(copy));
}

void SOAPStruct::setArray(const std::string& name, const SOAPArray& value) {
    // The value may be one of this struct's own arrays, so it is copied before the map entry it
    // could live in is replaced.
    SOAPArray copy(value);
    arrays_.insert_or_assign(name, std::move(copy));
}

void SOAPStruct::setStruct(const std::string& name, SOAPStruct&& value) {
    structs_.insert_or_assign(name, std::move(value));
}

void SOAPStruct::setArray(const std::string& name, SOAPArray&& value) {
    arrays_.insert_or_assign(name, std::move(value));
}

const std::string SOAPStruct::getString(const std::string& name) const {
    // Looks the name up in the string map only, so a name held under another kind is not found
    // here. The prefix and __LINE__ go to Detail::lookUp for its report of a missing name.
    return Detail::lookUp(strings_, name, kCannotFind, __LINE__).getValue();
}

const KelSys::uni16string SOAPStruct::getUni16String(const std::string& name) const {
    // Converts straight from the stored UTF-8 through a reference, so the string is not copied
    // first.
    return UTF8ToUni16String(Detail::lookUp(strings_, name, kCannotFind, __LINE__).getValueRef());
}

int SOAPStruct::getInt(const std::string& name) const {
    return Detail::lookUp(ints_, name, kCannotFind, __LINE__).getValue();
}

bool SOAPStruct::getBoolean(const std::string& name) const {
    return Detail::lookUp(booleans_, name, kCannotFind, __LINE__).getValue();
}

float SOAPStruct::getFloat(const std::string& name) const {
    // The stored double goes through narrowToFloat rather than a plain cast. For values stored by
    // setFloat the round trip is exact.
    return narrowToFloat(Detail::lookUp(floats_, name, kCannotFind, __LINE__).getValue());
}

double SOAPStruct::getDouble(const std::string& name) const {
    return Detail::lookUp(doubles_, name, kCannotFind, __LINE__).getValue();
}

const SOAPBase64& SOAPStruct::getBase64(const std::string& name) const {
    return Detail::lookUp(base64s_, name, kCannotFind, __LINE__);
}

const SOAPStruct& SOAPStruct::getStruct(const std::string& name) const {
    return Detail::lookUp(structs_, name, kCannotFind, __LINE__);
}

const SOAPArray& SOAPStruct::getArray(const std::string& name) const {
    return Detail::lookUp(arrays_, name, kCannotFind, __LINE__);
}

// True when any of the eight kinds holds the name.
bool SOAPStruct::hasParameter(const std::string& name) const {
    return strings_.count(name) != 0 || ints_.count(name) != 0 || booleans_.count(name) != 0 ||
           floats_.count(name) != 0 || doubles_.count(name) != 0 || base64s_.count(name) != 0 ||
           structs_.count(name) != 0 || arrays_.count(name) != 0;
}

bool SOAPStruct::empty() const {
    return strings_.empty() && ints_.empty() && booleans_.empty() && floats_.empty() &&
           doubles_.empty() && base64s_.empty() && structs_.empty() && arrays_.empty();
}

// Only structs and arrays have iterators; scalar members are reached by name.
SOAPStruct::ConstIterator<SOAPStruct> SOAPStruct::getStructsBegin() const {
    return structs_.begin();
}
SOAPStruct::ConstIterator<SOAPStruct> SOAPStruct::getStructsEnd() const {
    return structs_.end();
}
SOAPStruct::ConstIterator<SOAPArray> SOAPStruct::getArraysBegin() const {
    return arrays_.begin();
}
SOAPStruct::ConstIterator<SOAPArray> SOAPStruct::getArraysEnd() const {
    return arrays_.end();
}

void SOAPStruct::toXml(Xml::Element& element) const {
    element.setAttribute("xsi:type", get_xsi_type_name(XSI_DICTIONARY));
    // A set instead of a search per member keeps large structs linear.
    NameSet present;
    // Names of children already in the element are seeded first, so a member whose name matches an
    // existing child is not added again.
    for (std::size_t i = 0; i < element.getElementCount(); ++i)
        present.insert(element.getElement(i)->getName());
    // The order of these calls decides which kind wins when several hold a name: strings first,
    // arrays last.
    writeMembers(strings_, element, present);
    writeMembers(ints_, element, present);
    writeMembers(booleans_, element, present);
    writeMembers(floats_, element, present);
    writeMembers(doubles_, element, present);
    writeMembers(base64s_, element, present);
    writeMembers(structs_, element, present);
    writeMembers(arrays_, element, present);
}

void SOAPStruct::writeElement(Xml::TextWriter& out, std::string_view name) const {
    out.openStart(name);
    out.raw(" xsi:type=\"");
    out.raw(get_xsi_type_name(XSI_DICTIONARY));
    out.raw('"');
    // With no members the start tag closes itself, so an empty struct becomes a single
    // self-closing tag.
    if (empty()) {
        out.closeEmpty();
        return;
    }
    out.raw('>');
    // Takes the tuple of kind maps once. The lambda expands K over the tuple's size and writes
    // kind 0, then 1, and so on, in tuple order.
    const auto all = kinds();
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        (writeKindElements<K>(all, out), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<decltype(all)>>{});
    out.endTag(name);
}

std::size_t SOAPStruct::elementSizeHint(std::string_view name) const {
    // Starts from the struct's own element estimate and adds every member's hint. A name held in
    // more than one kind is counted each time, even though writeElement writes it once.
    std::size_t size = Detail::elementHint(name, XSI_DICTIONARY, 0);
    std::apply(
        [&](const auto&... maps) {
            auto add = [&](const auto& map) {
                for (const auto& [member, value] : map) size += value.elementSizeHint(member);
            };
            (add(maps), ...);
        },
        kinds());
    return size;
}

std::unique_ptr<SOAPType> SOAPStruct::clone() const {
    return std::make_unique<SOAPStruct>(*this);
}

// Picks the kind's map and returns the member's address, or null when the name is absent. Time
// instants have no map and always give null.
const SOAPType* SOAPStruct::findMember(const std::string& name, xsi_type kind) const {
    auto in = [&name](const auto& map) -> const SOAPType* {
        auto it = map.find(name);
        return it == map.end() ? nullptr : &it->second;
    };
    switch (kind) {
        case XSI_STRING:
            return in(strings_);
        case XSI_INT:
            return in(ints_);
        case XSI_BOOLEAN:
            return in(booleans_);
        case XSI_FLOAT:
            return in(floats_);
        case XSI_DOUBLE:
            return in(doubles_);
        case XSI_BASE64:
            return in(base64s_);
        case XSI_DICTIONARY:
            return in(structs_);
        case XSI_ARRAY:
            return in(arrays_);
        case XSI_TIME_INSTANT:
            break;
    }
    return nullptr;
}

// Whether the kind's map has any member; false for time instants.
bool SOAPStruct::holdsKind(xsi_type kind) const {
    switch (kind) {
        case XSI_STRING:
            return !strings_.empty();
        case XSI_INT:
            return !ints_.empty();
        case XSI_BOOLEAN:
            return !booleans_.empty();
        case XSI_FLOAT:
            return !floats_.empty();
        case XSI_DOUBLE:
            return !doubles_.empty();
        case XSI_BASE64:
            return !base64s_.empty();
        case XSI_DICTIONARY:
            return !structs_.empty();
        case XSI_ARRAY:
            return !arrays_.empty();
        case XSI_TIME_INSTANT:
            break;
    }
    return false;
}

// The value's dynamic type must match kind, because static_cast does not check it. The object is
// moved into the map, and the unique_ptr still owns the moved-from shell and destroys it on
// return. For a time instant the value is dropped.
void SOAPStruct::adopt(const std::string& name, xsi_type kind, std::unique_ptr<SOAPType> value) {
    switch (kind) {
        case XSI_STRING:
            strings_.insert_or_assign(name, std::move(static_cast<SOAPString&>(*value)));
            break;
        case XSI_INT:
            ints_.insert_or_assign(name, std::move(static_cast<SOAPInt&>(*value)));
            break;
        case XSI_BOOLEAN:
            booleans_.insert_or_assign(name, std::move(static_cast<SOAPBoolean&>(*value)));
            break;
        case XSI_FLOAT:
            floats_.insert_or_assign(name, std::move(static_cast<SOAPFloat&>(*value)));
            break;
        case XSI_DOUBLE:
            doubles_.insert_or_assign(name, std::move(static_cast<SOAPDouble&>(*value)));
            break;
        case XSI_BASE64:
            base64s_.insert_or_assign(name, std::move(static_cast<SOAPBase64&>(*value)));
            break;
        case XSI_DICTIONARY:
            structs_.insert_or_assign(name, std::move(static_cast<SOAPStruct&>(*value)));
            break;
        case XSI_ARRAY:
            arrays_.insert_or_assign(name, std::move(static_cast<SOAPArray&>(*value)));
            break;
        case XSI_TIME_INSTANT:
            break;
    }
}

namespace {

// Builds a default value and lets the kind's convertFromDataHolder parse the text into it.
template <typename Value>
Value scalarFromText(std::string&& text) {
    Value value;
    convertFromDataHolder(value, Xml::DataHolder(std::move(text)));
    return value;
}

}  // namespace

// Strings keep the text as it is; the scalar kinds parse it. Struct, array and time-instant codes
// store nothing, since plain text cannot carry them.
void SOAPStruct::adoptText(const std::string& name, xsi_type kind, std::string&& text) {
    switch (kind) {
        case XSI_STRING:
            strings_.insert_or_assign(name, SOAPString(std::move(text)));
            break;
        case XSI_INT:
            ints_.insert_or_assign(name, scalarFromText<SOAPInt>(std::move(text)));
            break;
        case XSI_BOOLEAN:
            booleans_.insert_or_assign(name, scalarFromText<SOAPBoolean>(std::move(text)));
            break;
        case XSI_FLOAT:
            floats_.insert_or_assign(name, scalarFromText<SOAPFloat>(std::move(text)));
            break;
        case XSI_DOUBLE:
            doubles_.insert_or_assign(name, scalarFromText<SOAPDouble>(std::move(text)));
            break;
        case XSI_BASE64:
            base64s_.insert_or_assign(name, scalarFromText<SOAPBase64>(std::move(text)));
            break;
        case XSI_DICTIONARY:
        case XSI_ARRAY:
        case XSI_TIME_INSTANT:
            break;
    }
}

void SOAPStruct::fromXml(const Xml::Element& element) {
    // Runs until getElement returns null rather than up to a count.
    for (std::size_t i = 0;; ++i) {
        const Xml::Element* child = element.getElement(i);
        if (child == nullptr) break;
        // The initial kind is only a placeholder. A child whose type name kindFromTypeName does
        // not recognise is skipped, while a child with no type attribute arrives as "xsd:string"
        // from memberType.
        xsi_type kind = XSI_STRING;
        if (!Detail::kindFromTypeName(Detail::memberType(*child), kind)) continue;
        Detail::readKind(kinds(), kind, child->getName(), *child);
    }
}

}  // namespace KelSOAP
