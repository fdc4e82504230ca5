#include "RequestReader.h"

#include "DataTypesUnit.h"

#include <KelSOAP/SOAPArray.h>
#include <KelXml/CharData.h>

#include <cstring>
#include <utility>

namespace KelSOAP::Detail {

namespace {

constexpr const char kBodyName[] = "SOAP-ENV:Body";
constexpr const char kFaultName[] = "SOAP-ENV:Fault";
constexpr const char kTypeAttribute[] = "xsi:type";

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

RequestReader::RequestReader() = default;
RequestReader::~RequestReader() = default;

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
    std::vector<Xml::Attribute> list;
    std::size_t count = 0;
    while (attributes[2 * count] != nullptr) ++count;
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        list.emplace_back(attributes[2 * i], attributes[2 * i + 1]);
    auto element = std::make_unique<Xml::Element>(name, std::move(list));
    Xml::Element* raw = element.get();
    if (open_.empty()) {
        root_ = std::move(element);
    } else {
        open_.back()->addChild(std::move(element));
    }
    open_.push_back(raw);
    if (depth_ == 2 && !bodySeen_ && std::strcmp(name, kBodyName) == 0) {
        bodySeen_ = true;
        body_ = raw;
    } else if (depth_ == 3 && body_ != nullptr && open_[1] == body_ && method_ == nullptr &&
               body_->getElementCount() == 1 && std::strcmp(name, kFaultName) != 0) {
        method_ = raw;
        methodDepth_ = depth_;
        inMethod_ = true;
        parameters_ = std::make_unique<SOAPStruct>();
    }
}

void RequestReader::startParameter(const char* name, const char* const* attributes) {
    std::vector<Xml::Attribute> list;
    std::size_t count = 0;
    while (attributes[2 * count] != nullptr) ++count;
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        list.emplace_back(attributes[2 * i], attributes[2 * i + 1]);
    parameter_ = method_->addChild(std::make_unique<Xml::Element>(name, std::move(list)));
    const char* type = attributeValue(attributes, kTypeAttribute);
    keepText_ = type != nullptr && isSummaryType(type);
    parameterText_.clear();
    xsi_type kind = XSI_STRING;
    const bool known = kindFromTypeName(memberTypeOf(attributes), kind);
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
    if (!isScalar(kind)) frame.value = newValue(kind);
}

void RequestReader::endValue() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.ignored) return;
    if (!frames_.empty() && frames_.back().kind == XSI_ARRAY) {
        if (isScalar(frame.kind)) {
            frame.value = newValue(frame.kind);
            readText(frame.kind, *frame.value, std::move(frame.text));
        }
        static_cast<SOAPArray&>(*frames_.back().value).append(frame.kind, std::move(frame.value));
        return;
    }
    SOAPStruct& holder =
        frames_.empty() ? *parameters_ : static_cast<SOAPStruct&>(*frames_.back().value);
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
        if (depth_ == methodDepth_ + 1 && keepText_) parameterText_.append(data, length);
        Frame& frame = frames_.back();
        if (!frame.ignored && isScalar(frame.kind)) frame.text.append(data, length);
        return;
    }
    if (open_.empty() || length == 0) return;
    Xml::Element* parent = open_.back();
    const std::size_t count = parent->getChildCount();
    if (count > 0) {
        if (Xml::CharData* last = parent->getChild(count - 1)->asCharData()) {
            last->append(data, length);
            return;
        }
    }
    parent->addChild(std::make_unique<Xml::CharData>(Xml::DataHolder(data, length)));
}

}  // namespace KelSOAP::Detail
