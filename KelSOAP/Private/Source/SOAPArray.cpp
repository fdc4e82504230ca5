/*
 * Stores an array's values as kind-tagged owned pointers and converts them to and from an XML
 * element tree and written text. The first kBlockItems items sit in a vector, and each later run
 * of kBlockItems sits in a fixed block of its own, so growth adds blocks without moving items
 * already in them. count_ is the one total that every reader goes by. append is the only way items
 * enter: from the insert methods, the copy constructor and fromXml. item and forEachItem are the
 * only ways items are read back out.
 */
#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/UTF16Conversion.h>

#include "DataTypesUnit.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace KelSOAP {

namespace {

constexpr const char kItemName[] = "item";

}  // namespace

// Returns null for XSI_TIME_INSTANT, which no value class here stands for; fromXml skips a child
// of that kind.
std::unique_ptr<SOAPType> Detail::newValue(xsi_type kind) {
    switch (kind) {
        case XSI_STRING:
            return std::make_unique<SOAPString>();
        case XSI_INT:
            return std::make_unique<SOAPInt>();
        case XSI_BOOLEAN:
            return std::make_unique<SOAPBoolean>();
        case XSI_FLOAT:
            return std::make_unique<SOAPFloat>();
        case XSI_DOUBLE:
            return std::make_unique<SOAPDouble>();
        case XSI_BASE64:
            return std::make_unique<SOAPBase64>();
        case XSI_DICTIONARY:
            return std::make_unique<SOAPStruct>();
        case XSI_ARRAY:
            return std::make_unique<SOAPArray>();
        case XSI_TIME_INSTANT:
            break;
    }
    return nullptr;
}

SOAPArray::SOAPArray() : SOAPType(XSI_ARRAY) {}

// Deep copy: each value is cloned and appended in order, so the copy lays out its vector and
// blocks as the source does.
SOAPArray::SOAPArray(const SOAPArray& other) : SOAPType(other) {
    items_.reserve(other.items_.size());
    other.forEachItem([this](const Item& item) { append(item.kind, item.value->clone()); });
}

// Takes over the storage; other's count_ drops to zero, so its later reads and appends start from
// an empty count.
SOAPArray::SOAPArray(SOAPArray&& other) noexcept
    : SOAPType(other),
      items_(std::move(other.items_)),
      blocks_(std::move(other.blocks_)),
      count_(std::exchange(other.count_, 0)) {}

SOAPArray& SOAPArray::operator=(const SOAPArray& other) {
    if (this == &other) return *this;
    // Copies first, then swaps. If a clone throws, this array stays as it was; the old items leave
    // with copy when it is destroyed.
    SOAPArray copy(other);
    items_.swap(copy.items_);
    blocks_.swap(copy.blocks_);
    std::swap(count_, copy.count_);
    return *this;
}

SOAPArray& SOAPArray::operator=(SOAPArray&& other) noexcept {
    if (this != &other) {
        items_ = std::move(other.items_);
        blocks_ = std::move(other.blocks_);
        count_ = std::exchange(other.count_, 0);
    }
    return *this;
}

SOAPArray::~SOAPArray() = default;

unsigned int SOAPArray::getNumberOfElements() const {
    return static_cast<unsigned int>(count_);
}

// No bounds check here; callers test position against count_. With K for kBlockItems, position K+5
// gives rest 5, so block 0, slot 5; position 2K+1 gives rest K+1, so block 1, slot 1.
const SOAPArray::Item& SOAPArray::item(std::size_t position) const {
    if (position < kBlockItems) return items_[position];
    const std::size_t rest = position - kBlockItems;
    return blocks_[rest / kBlockItems][rest % kBlockItems];
}

template <typename Visit>
void SOAPArray::forEachItem(Visit visit) const {
    for (const Item& item : items_) visit(item);
    // Blocks are made whole, with default items; left caps the last block at the slots append
    // filled.
    std::size_t left = count_ - items_.size();
    for (const auto& block : blocks_) {
        const std::size_t used = std::min(left, kBlockItems);
        for (std::size_t i = 0; i < used; ++i) visit(block[i]);
        left -= used;
    }
}

void SOAPArray::append(xsi_type kind, std::unique_ptr<SOAPType> value) {
    if (count_ < kBlockItems) {
        items_.push_back({kind, std::move(value)});
    } else {
        // With K items already held, count_ K gives slot 0 and opens block 0. K more fill that
        // block, and count_ 2K gives slot 0 again, opening block 1.
        const std::size_t slot = (count_ - kBlockItems) % kBlockItems;
        if (slot == 0) blocks_.push_back(std::make_unique<Item[]>(kBlockItems));
        blocks_.back()[slot] = {kind, std::move(value)};
    }
    ++count_;
}

void SOAPArray::insertString(const std::string& value) {
    append(XSI_STRING, std::make_unique<SOAPString>(value));
}

void SOAPArray::insertString(std::string&& value) {
    append(XSI_STRING, std::make_unique<SOAPString>(std::move(value)));
}

void SOAPArray::insertUni16String(const KelSys::uni16string& value) {
    append(XSI_STRING, std::make_unique<SOAPString>(value));
}

void SOAPArray::insertInt(const int& value) {
    append(XSI_INT, std::make_unique<SOAPInt>(value));
}

void SOAPArray::insertStruct(const SOAPStruct& value) {
    append(XSI_DICTIONARY, std::make_unique<SOAPStruct>(value));
}

void SOAPArray::insertArray(const SOAPArray& value) {
    auto copy = std::make_unique<SOAPArray>(value);  // the value may be this array
    append(XSI_ARRAY, std::move(copy));
}

void SOAPArray::insertStruct(SOAPStruct&& value) {
    append(XSI_DICTIONARY, std::make_unique<SOAPStruct>(std::move(value)));
}

void SOAPArray::insertArray(SOAPArray&& value) {
    append(XSI_ARRAY, std::make_unique<SOAPArray>(std::move(value)));
}

template <typename T>
const T& SOAPArray::at(Position position, xsi_type kind, const char* what, int line) const {
    // Throws when position is at or past the end, or when the item holds another kind, as getInt
    // does on a string item. The message ends with the position as keyText writes it.
    if (position >= count_ || item(position).kind != kind) {
        throw Exceptions::SOAPGenericEx(Detail::kDataTypesUnit, line,
                                        what + Detail::keyText(position));
    }
    return static_cast<const T&>(*item(position).value);
}

const std::string SOAPArray::getString(Position position) const {
    return at<SOAPString>(position, XSI_STRING, "Cannot find a string at position ", __LINE__)
        .getValue();
}

const KelSys::uni16string SOAPArray::getUni16String(Position position) const {
    return UTF8ToUni16String(
        at<SOAPString>(position, XSI_STRING, "Cannot find a string at position ", __LINE__)
            .getValueRef());
}

std::vector<std::string> SOAPArray::getStrings() const {
    std::vector<std::string> values;
    values.reserve(getNumberOfElements());
    // Stops at the first non-string item with its exception, so a mixed array yields no partial
    // list.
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
    return at<SOAPInt>(position, XSI_INT, "Cannot find an int at position ", __LINE__).getValue();
}

const SOAPStruct& SOAPArray::getStruct(Position position) const {
    return at<SOAPStruct>(position, XSI_DICTIONARY, "Cannot find a struct at position ", __LINE__);
}

const SOAPArray& SOAPArray::getArray(Position position) const {
    return at<SOAPArray>(position, XSI_ARRAY, "Cannot find a array at position ", __LINE__);
}

void SOAPArray::toXml(Xml::Element& element) const {
    // arrayType carries the count, so three items give xsd:ur-type[3]. Each item is written into a
    // child element of its own named item.
    element.setAttribute("xsi:type", get_xsi_type_name(XSI_ARRAY));
    element.setAttribute("SOAP-ENC:arrayType", "xsd:ur-type[" + std::to_string(count_) + "]");
    forEachItem([&element](const Item& item) {
        Xml::Element* child = element.addChild(std::make_unique<Xml::Element>(kItemName));
        item.value->toXml(*child);
    });
}

void SOAPArray::writeElement(Xml::TextWriter& out, std::string_view name) const {
    out.openStart(name);
    out.raw(" xsi:type=\"");
    out.raw(get_xsi_type_name(XSI_ARRAY));
    out.raw("\" SOAP-ENC:arrayType=\"xsd:ur-type[");
    out.raw(std::to_string(count_));
    out.raw("]\"");
    // An empty array is closed in its start tag and gets no item children.
    if (count_ == 0) {
        out.closeEmpty();
        return;
    }
    out.raw('>');
    forEachItem([&out](const Item& item) { item.value->writeElement(out, kItemName); });
    out.endTag(name);
}

// Adds each item's own hint, written under the name item, to the array element's hint.
std::size_t SOAPArray::elementSizeHint(std::string_view name) const {
    // ' SOAP-ENC:arrayType="xsd:ur-type[N]"' beside the element
    std::size_t size = Detail::elementHint(name, XSI_ARRAY, 35);
    forEachItem([&size](const Item& item) { size += item.value->elementSizeHint(kItemName); });
    return size;
}

std::unique_ptr<SOAPType> SOAPArray::clone() const {
    return std::make_unique<SOAPArray>(*this);
}

void SOAPArray::fromXml(const Xml::Element& element) {
    // Appends after any items already held. A child without xsi:type is read as a struct; one
    // whose type names no kind, or whose kind newValue leaves null, is skipped, so an item's
    // position can differ from its child's.
    for (std::size_t i = 0;; ++i) {
        const Xml::Element* child = element.getElement(i);
        if (child == nullptr) break;
        const Xml::Attribute* type = child->getAttribute("xsi:type");
        xsi_type kind = XSI_DICTIONARY;
        if (type != nullptr && !Detail::kindFromTypeName(type->getValue(), kind)) continue;
        std::unique_ptr<SOAPType> value = Detail::newValue(kind);
        if (!value) continue;
        value->fromXml(*child);
        append(kind, std::move(value));
    }
}

}  // namespace KelSOAP
