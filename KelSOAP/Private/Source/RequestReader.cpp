#include "RequestReader.h"

#include "DataTypesUnit.h"

#include <KelSOAP/SOAPArray.h>
#include <KelXml/CharData.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace KelSOAP::Detail {

namespace {

constexpr const char kBodyName[] = "SOAP-ENV:Body";
constexpr const char kFaultName[] = "SOAP-ENV:Fault";
constexpr const char kTypeAttribute[] = "xsi:type";
constexpr const char kStringType[] = "xsd:string";

// What the allocator hands out for a block of n bytes: a header word, 16-byte steps, at least
// 32 (glibc's on 64 bits).
constexpr std::size_t heapBlock(std::size_t bytes) {
    return std::max<std::size_t>(32, (bytes + 8 + 15) & ~std::size_t{15});
}

// A string's own block, none while it fits in the string itself.
constexpr std::size_t stringBlock(std::size_t length) {
    return length < 16 ? 0 : heapBlock(length + 1);
}

// A slot of a vector of pointers or small items, with the room the vector grows into.
constexpr std::size_t kSlot = 2 * 16;
// A node of a struct's member map beside the value it holds: the tree links and the key.
constexpr std::size_t kMapNode = 32 + sizeof(std::string);

// The size of a value of the kind, as it stands in an array's slot or a struct's map.
std::size_t valueSize(xsi_type kind) {
    switch (kind) {
        case XSI_STRING:
            return sizeof(SOAPString);
        case XSI_INT:
            return sizeof(SOAPInt);
        case XSI_BOOLEAN:
            return sizeof(SOAPBoolean);
        case XSI_FLOAT:
            return sizeof(SOAPFloat);
        case XSI_DOUBLE:
            return sizeof(SOAPDouble);
        case XSI_BASE64:
            return sizeof(SOAPBase64);
        case XSI_DICTIONARY:
            return sizeof(SOAPStruct);
        case XSI_ARRAY:
            return sizeof(SOAPArray);
        case XSI_TIME_INSTANT:
            break;
    }
    return 0;
}

// A value made on its own, as an array's element or before it joins its struct.
std::size_t valueBlock(xsi_type kind) {
    return heapBlock(valueSize(kind));
}

// A struct's map of one kind of members, made with the first of them.
constexpr std::size_t kMemberMap = heapBlock(sizeof(std::map<std::string, int>));

// What a member of the kind takes in its struct's map.
std::size_t memberBlock(xsi_type kind, const std::string& name) {
    return heapBlock(kMapNode + valueSize(kind)) + stringBlock(name.size());
}

// Whether the name is a body's: "Body" after its last ':', or "Body" alone.
bool isBodyName(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return std::strcmp(colon != nullptr ? colon + 1 : name, "Body") == 0;
}

// The types whose text a call's one-line summary shows.
bool isSummaryType(const char* type) {
    for (const char* name : {"xsd:string", "xsd:int", "xsd:float", "xsd:double", "xsd:boolean"}) {
        if (std::strcmp(type, name) == 0) return true;
    }
    return false;
}

const char* attributeValue(const char* const* attributes, const char* name) {
    for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
        if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
    }
    return nullptr;
}

// As a struct member's type is found: the first attribute whose name holds ":type".
const char* memberTypeOf(const char* const* attributes) {
    for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
        if (std::strstr(attributes[i], ":type") != nullptr) return attributes[i + 1];
    }
    return "xsd:string";
}

// A scalar takes its own text, as fromXml reads it from an element's character data.
void readText(xsi_type kind, SOAPType& value, std::string&& text) {
    switch (kind) {
        case XSI_STRING:
            static_cast<SOAPBasicTypeAdapter<std::string, XSI_STRING>&>(value) = std::move(text);
            break;
        case XSI_INT:
            convertFromDataHolder(static_cast<SOAPInt&>(value), Xml::DataHolder(std::move(text)));
            break;
        case XSI_BOOLEAN:
            convertFromDataHolder(static_cast<SOAPBoolean&>(value),
                                  Xml::DataHolder(std::move(text)));
            break;
        case XSI_FLOAT:
            convertFromDataHolder(static_cast<SOAPFloat&>(value), Xml::DataHolder(std::move(text)));
            break;
        case XSI_DOUBLE:
            convertFromDataHolder(static_cast<SOAPDouble&>(value),
                                  Xml::DataHolder(std::move(text)));
            break;
        case XSI_BASE64:
            convertFromDataHolder(static_cast<SOAPBase64&>(value),
                                  Xml::DataHolder(std::move(text)));
            break;
        case XSI_DICTIONARY:
        case XSI_ARRAY:
        case XSI_TIME_INSTANT:
            break;
    }
}

bool isScalar(xsi_type kind) {
    return kind != XSI_DICTIONARY && kind != XSI_ARRAY;
}

}  // namespace

RequestReader::RequestReader(Xml::ReadAllowance& allowance) : allowance_(allowance) {}
RequestReader::~RequestReader() = default;

std::unique_ptr<Xml::Element> RequestReader::newElement(const char* name,
                                                        const char* const* attributes) {
    std::size_t count = 0;
    std::size_t cost = heapBlock(sizeof(Xml::Element)) + stringBlock(std::strlen(name)) + kSlot;
    while (attributes[2 * count] != nullptr) {
        cost += stringBlock(std::strlen(attributes[2 * count])) +
                stringBlock(std::strlen(attributes[2 * count + 1]));
        ++count;
    }
    if (count > 0) cost += heapBlock(count * sizeof(Xml::Attribute));
    charge(cost);
    std::vector<Xml::Attribute> list;
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        list.emplace_back(attributes[2 * i], attributes[2 * i + 1]);
    return std::make_unique<Xml::Element>(name, std::move(list));
}

void RequestReader::startElement(const char* name, const char* const* attributes) {
    ++depth_;
    if (inMethod_) {
        if (depth_ == methodDepth_ + 1) {
            startParameter(name, attributes);
        } else {
            startValue(name, attributes);
        }
        return;
    }
    startTreeElement(name, attributes);
}

void RequestReader::startTreeElement(const char* name, const char* const* attributes) {
    auto element = newElement(name, attributes);
    Xml::Element* raw = element.get();
    if (open_.empty()) {
        root_ = std::move(element);
    } else {
        open_.back()->addChild(std::move(element));
    }
    open_.push_back(raw);
    if (depth_ == 2 && isBodyName(name)) {
        const bool exact = std::strcmp(name, kBodyName) == 0;
        if (!bodySeen_ || (exact && !exactBodySeen_)) {
            // An exact body takes over from one of another prefix read before it.
            bodySeen_ = true;
            exactBodySeen_ = exact;
            body_ = raw;
            method_ = nullptr;
            parameters_.reset();
            stringHolders_.clear();
        }
    } else if (depth_ == 3 && body_ != nullptr && open_[1] == body_ && method_ == nullptr &&
               body_->getElementCount() == 1 && std::strcmp(name, kFaultName) != 0) {
        method_ = raw;
        methodDepth_ = depth_;
        inMethod_ = true;
        charge(valueBlock(XSI_DICTIONARY));
        parameters_ = std::make_unique<SOAPStruct>();
    }
}

void RequestReader::startParameter(const char* name, const char* const* attributes) {
    parameter_ = method_->addChild(newElement(name, attributes));
    const char* type = attributeValue(attributes, kTypeAttribute);
    xsi_type kind = XSI_STRING;
    const bool known = kindFromTypeName(memberTypeOf(attributes), kind);
    // A string the summary shows is read from the value, not kept twice.
    summaryFromValue_ =
        known && kind == XSI_STRING && type != nullptr && std::strcmp(type, kStringType) == 0;
    keepText_ = type != nullptr && isSummaryType(type) && !summaryFromValue_;
    parameterText_.clear();
    pushFrame(name, kind, known);
}

void RequestReader::startValue(const char* name, const char* const* attributes) {
    const Frame& parent = frames_.back();
    if (parent.ignored || isScalar(parent.kind)) {
        pushFrame(name, XSI_STRING, false);
        return;
    }
    xsi_type kind = XSI_DICTIONARY;
    bool known = true;
    if (parent.kind == XSI_DICTIONARY) {
        kind = XSI_STRING;
        known = kindFromTypeName(memberTypeOf(attributes), kind);
    } else if (const char* type = attributeValue(attributes, kTypeAttribute)) {
        known = kindFromTypeName(type, kind);
    }
    pushFrame(name, kind, known);
}

void RequestReader::pushFrame(const char* name, xsi_type kind, bool known) {
    frames_.emplace_back();
    Frame& frame = frames_.back();
    frame.kind = kind;
    frame.ignored = !known || kind == XSI_TIME_INSTANT;  // time instants are not kept
    if (frame.ignored) return;
    frame.name = name;
    // A scalar's value is made from its text at its end.
    if (!isScalar(kind)) {
        charge(valueBlock(kind));
        frame.value = newValue(kind);
    }
}

void RequestReader::keepReplacedString(const std::string& name) {
    auto holder = stringHolders_.find(name);
    if (holder == stringHolders_.end()) return;
    std::string text = parameters_->getString(name);
    charge(heapBlock(sizeof(Xml::CharData)) + stringBlock(text.size()) + kSlot);
    holder->second->addChild(std::make_unique<Xml::CharData>(Xml::DataHolder(std::move(text))));
    stringHolders_.erase(holder);
}

void RequestReader::endValue() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.ignored) return;
    if (!frames_.empty() && frames_.back().kind == XSI_ARRAY) {
        if (isScalar(frame.kind)) {
            charge(valueBlock(frame.kind));
            frame.value = newValue(frame.kind);
            readText(frame.kind, *frame.value, std::move(frame.text));
        }
        charge(sizeof(SOAPArray::Item) * 2);
        static_cast<SOAPArray&>(*frames_.back().value).append(frame.kind, std::move(frame.value));
        return;
    }
    // The member's node takes the value in; the value's own block goes.
    charge(memberBlock(frame.kind, frame.name));
    if (!isScalar(frame.kind)) allowance_.giveBack(valueBlock(frame.kind));
    if (frames_.empty() && frame.kind == XSI_STRING) {
        keepReplacedString(frame.name);
        if (summaryFromValue_) {
            charge(heapBlock(kMapNode + sizeof(void*)) + stringBlock(frame.name.size()));
            stringHolders_.insert_or_assign(frame.name, parameter_);
        }
    }
    SOAPStruct& holder =
        frames_.empty() ? *parameters_ : static_cast<SOAPStruct&>(*frames_.back().value);
    if (!holder.holdsKind(frame.kind)) charge(kMemberMap);
    if (isScalar(frame.kind)) {
        holder.adoptText(frame.name, frame.kind, std::move(frame.text));
    } else {
        holder.adopt(frame.name, frame.kind, std::move(frame.value));
    }
}

void RequestReader::endElement() {
    if (inMethod_ && depth_ > methodDepth_) {
        endValue();
        if (depth_ == methodDepth_ + 1) {
            if (keepText_ && !parameterText_.empty()) {
                parameter_->addChild(
                    std::make_unique<Xml::CharData>(Xml::DataHolder(std::move(parameterText_))));
            }
            parameterText_ = std::string();
            parameter_ = nullptr;
        }
        --depth_;
        return;
    }
    if (inMethod_ && depth_ == methodDepth_) inMethod_ = false;
    if (!open_.empty()) {
        if (open_.back() == body_) body_ = nullptr;
        open_.pop_back();
    }
    --depth_;
}

void RequestReader::charData(const char* data, std::size_t length) {
    if (inMethod_ && depth_ > methodDepth_) {
        if (depth_ == methodDepth_ + 1 && keepText_) {
            charge(length);
            parameterText_.append(data, length);
        }
        Frame& frame = frames_.back();
        if (!frame.ignored && isScalar(frame.kind)) {
            charge(length);
            frame.text.append(data, length);
        }
        return;
    }
    if (open_.empty() || length == 0) return;
    charge(length);
    Xml::Element* parent = open_.back();
    const std::size_t count = parent->getChildCount();
    if (count > 0) {
        if (Xml::CharData* last = parent->getChild(count - 1)->asCharData()) {
            last->append(data, length);
            return;
        }
    }
    charge(heapBlock(sizeof(Xml::CharData)) + kSlot);
    parent->addChild(std::make_unique<Xml::CharData>(Xml::DataHolder(data, length)));
}

}  // namespace KelSOAP::Detail
