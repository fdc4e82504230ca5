/*
 * Holds one SOAP call's method element and its parameters, both for a call being built and for one
 * received. A setter keeps the value for a new name in pending_ until the tree or the text is
 * needed. Setting a name the method already has first writes out the received values and the
 * pending ones, then writes the value into that name's element. takeReceived keeps a received
 * body's first element as method_ and either reads the parameter struct from it or accepts one
 * already read, whose values then stand for the first valueOnlyParameters_ children. The typed
 * getters read only that struct; toString and the std::string conversion place pending parameters
 * after the method's children.
 */
#include <KelSOAP/SOAPBody.h>

#include <KelSOAP/SOAPExceptions.h>
#include <KelSys/NumberText.h>
#include <KelXml/Document.h>
#include <KelXml/OutStream.h>
#include <KelXml/TextWriter.h>

#include "DataTypesUnit.h"

#include <new>
#include <string_view>

namespace KelSOAP {

namespace {

using Exceptions::SOAPGenericEx;

// The unit name every exception thrown here carries.
constexpr const char kUnit[] = "KelSOAP/Private/Source/SOAPBody";
constexpr const char kEnvelopeName[] = "SOAP-ENV:Envelope";
constexpr const char kBodyName[] = "SOAP-ENV:Body";
constexpr const char kFaultName[] = "SOAP-ENV:Fault";
// The summary leaves out a parameter of exactly this name.
constexpr const char kHiddenParameter[] = "authcredentials";
// Room reserved by toString when the method has tree children, whose written size is not
// estimated.
constexpr std::size_t kTextReserve = 64 * 1024;

// The library reports a failed element allocation as its own out-of-memory exception.
std::unique_ptr<Xml::Element> newElement(const std::string& name, int line) {
    // bad_alloc becomes SOAPOutOfMemoryEx with the caller's line; other exceptions pass through
    // unchanged.
    try {
        return std::make_unique<Xml::Element>(name);
    } catch (const std::bad_alloc&) {
        throw Exceptions::SOAPOutOfMemoryEx(kUnit, line);
    }
}

std::unique_ptr<Xml::Element> cloneOrNull(const std::unique_ptr<Xml::Element>& element) {
    return element ? element->clone() : nullptr;
}

std::unique_ptr<SOAPStruct> cloneOrNull(const std::unique_ptr<SOAPStruct>& parameters) {
    return parameters ? std::make_unique<SOAPStruct>(*parameters) : nullptr;
}

// The text after the last ':' of a qualified name, or the whole name.
std::string localName(const std::string& name) {
    // rfind takes the last colon: "SOAP-ENV:Body" and "a:b:Body" give "Body", and "Body" stays
    // "Body".
    const std::size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Appends what the writer produces to a string.
class StringOutStream : public Xml::OutStream {
public:
    explicit StringOutStream(std::string& text) : text_(text) {}
    void putChar(char c) override { text_ += c; }
    void putChars(const char* data, std::size_t length) override { text_.append(data, length); }
    // The position is the string's length cast to int; setPosition does nothing, so the stream
    // only ever grows.
    int getPosition() const override { return static_cast<int>(text_.size()); }
    void setPosition(int) override {}

private:
    std::string& text_;
};

// Untyped children and types outside the five handled here show as "...". An int is read and
// formatted again, float and double with 6 as FormatDouble's second argument, and a boolean as "1"
// or "0". A string shows its text as it stands, so s of type xsd:string with text hi shows hi.
std::string summaryValue(const Xml::Element& child) {
    const Xml::Attribute* type = child.getAttribute("xsi:type");
    if (type == nullptr) return "...";
    const std::string text = child.getCharData().toString();
    const std::string& name = type->getValue();
    if (name == "xsd:string") return text;
    if (name == "xsd:int")
        return KelSys::NumberText::FormatInt(KelSys::NumberText::ReadInt32(text));
    if (name == "xsd:float" || name == "xsd:double") {
        return KelSys::NumberText::FormatDouble(KelSys::NumberText::ReadDouble(text), 6);
    }
    if (name == "xsd:boolean") {
        SOAPBoolean value(false);
        convertFromDataHolder(value, Xml::DataHolder(text));
        return value.getValue() ? "1" : "0";
    }
    return "...";
}

// A parameter's kind, as SOAPStruct::fromXml finds it; false for a type no value class has.
bool memberKind(const Xml::Element& child, xsi_type& kind) {
    return Detail::kindFromTypeName(Detail::memberType(child), kind);
}

// The parameter struct the typed getters read.
const SOAPStruct& prepared(const std::unique_ptr<SOAPStruct>& parameters, int line) {
    // Throws unless takeReceived or initBodyStruct has set the struct.
    if (!parameters) throw SOAPGenericEx(kUnit, line, "not prepared for reading");
    return *parameters;
}

}  // namespace

void SOAPEnvelope(Xml::Element& envelope) {
    envelope.setAttribute("SOAP-ENV:encodingStyle", kSOAPEncodingURI);
    envelope.setAttribute("xmlns:SOAP-ENC", kSOAPEncodingURI);
    envelope.setAttribute("xmlns:SOAP-ENV", kSOAPEnvelopeURI);
    envelope.setAttribute("xmlns:xsd", kXMLSchemaURI);
    envelope.setAttribute("xmlns:xsi", kXMLSchemaInstanceURI);
}

SOAPBody::SOAPBody() = default;

// The method is named "m:" plus action, and its xmlns:m is base and uri joined: base "urn:" with
// uri "calc" gives "urn:calc".
SOAPBody::SOAPBody(const std::string& base, const std::string& uri, const std::string& action)
    : uri_(uri), action_(action) {
    method_ = newElement("m:" + action, __LINE__);
    method_->setAttribute("xmlns:m", base + uri);
}

// Deep copy: elements, pending values and the struct are all cloned, and a null member stays null.
SOAPBody::SOAPBody(const SOAPBody& other)
    : envelope_(cloneOrNull(other.envelope_)),
      uri_(other.uri_),
      action_(other.action_),
      faulty_(other.faulty_),
      method_(cloneOrNull(other.method_)),
      pending_(clonePending(other.pending_)),
      parameters_(cloneOrNull(other.parameters_)),
      valueOnlyParameters_(other.valueOnlyParameters_) {}

SOAPBody& SOAPBody::operator=(const SOAPBody& other) {
    if (this == &other) return *this;
    // Clones everything before assigning anything, so a clone that throws leaves this body
    // unchanged.
    auto envelope = cloneOrNull(other.envelope_);
    auto method = cloneOrNull(other.method_);
    auto pending = clonePending(other.pending_);
    auto parameters = cloneOrNull(other.parameters_);
    envelope_ = std::move(envelope);
    method_ = std::move(method);
    pending_ = std::move(pending);
    parameters_ = std::move(parameters);
    valueOnlyParameters_ = other.valueOnlyParameters_;
    return *this;
}

std::vector<SOAPBody::PendingParameter> SOAPBody::clonePending(
    const std::vector<PendingParameter>& pending) {
    std::vector<PendingParameter> copy;
    copy.reserve(pending.size());
    for (const PendingParameter& parameter : pending)
        copy.push_back({parameter.name, parameter.value->clone()});
    return copy;
}

SOAPBody::~SOAPBody() = default;

// "m:add" gives prefix "m" and name "add". A name with no colon is left as it is and is also
// copied into prefix. An empty name clears prefix.
void SOAPBody::stripNameSpace(std::string& prefix, std::string& name) {
    if (name.empty()) {
        prefix.clear();
        return;
    }
    const std::size_t colon = name.find(':');
    if (colon == std::string::npos) {
        prefix = name;
        return;
    }
    prefix = name.substr(0, colon);
    name = name.substr(colon + 1);
}

void SOAPBody::getMethod(std::string& name, std::string& nameSpace) const {
    if (!method_) throw SOAPGenericEx(kUnit, __LINE__, "Cannot get the method");
    std::string prefix;
    std::string local = method_->getName();
    stripNameSpace(prefix, local);
    const std::string declaration = "xmlns:" + prefix;
    // The prefix's declaration is looked up on the method, then on the received envelope. For
    // "m:add" with xmlns:m="urn:calc" this gives add and urn:calc; an unprefixed "add" looks for
    // "xmlns:add".
    const Xml::Attribute* attribute = method_->getAttribute(declaration);
    if (attribute == nullptr && envelope_) attribute = envelope_->getAttribute(declaration);
    if (attribute == nullptr) throw SOAPGenericEx(kUnit, __LINE__, "Method has no namespace");
    name = local;
    nameSpace = attribute->getValue();
}

// Drops pending values and the value-only count; parameters_ is left as it was.
void SOAPBody::setMethod(const std::string& name, const std::string& nameSpace) {
    auto method = std::make_unique<Xml::Element>("m:" + name);
    method->setAttribute("xmlns:m", nameSpace);
    method_ = std::move(method);
    pending_.clear();
    valueOnlyParameters_ = 0;
}

bool SOAPBody::isPending(const std::string& name) const {
    for (const PendingParameter& parameter : pending_) {
        if (parameter.name == name) return true;
    }
    return false;
}

void SOAPBody::writePendingParameters() {
    // Appends pending values in the order they were set, then empties the list, so each value is
    // written once.
    for (PendingParameter& parameter : pending_) {
        Xml::Element* child = method_->addChild(std::make_unique<Xml::Element>(parameter.name));
        parameter.value->toXml(*child);
    }
    pending_.clear();
}

void SOAPBody::setParameter(const std::string& name, const SOAPType& value) {
    if (!method_) throw SOAPGenericEx(kUnit, __LINE__, "there is no method in the SOAP body");
    setParameter(name, value.clone());
}

// A name already written (or kept) is written again into its element, as the tree does it;
// a new one keeps the value until the text or the tree is asked for.
void SOAPBody::setParameter(const std::string& name, std::unique_ptr<SOAPType> value) {
    if (!method_) throw SOAPGenericEx(kUnit, __LINE__, "there is no method in the SOAP body");
    // A new name only joins pending_, so writing its value waits until the text or tree is needed.
    // A name already in the tree or pending takes the other branch.
    if (method_->getElement(name, 0) == nullptr && !isPending(name)) {
        pending_.push_back({name, std::move(value)});
        return;
    }
    // Received values go in first, before the tree changes. Pending values are written next, so
    // that a pending name has its element for getElement to find.
    writeReceivedValues();
    writePendingParameters();
    value->toXml(*method_->getElement(name, 0));
}

// A parameter that kept its own text holds its value already; the others get the value read
// for their name and kind (the last of them, as a whole tree read answers too).
void SOAPBody::writeReceivedValues() {
    // Checks parameters_ on each pass. A child that kept its own text already shows its value, and
    // a child of unknown kind has no value to write. Resetting the count afterwards makes this run
    // once per received call.
    for (std::size_t i = 0; i < valueOnlyParameters_ && parameters_; ++i) {
        Xml::Element* child = method_->getElement(i);
        if (child->getChildCount() > 0) continue;
        xsi_type kind = XSI_STRING;
        if (!memberKind(*child, kind)) continue;
        if (const SOAPType* value = parameters_->findMember(child->getName(), kind))
            value->toXml(*child);
    }
    valueOnlyParameters_ = 0;
}

bool SOAPBody::isParameterPresent(const std::string& name) const {
    if (!method_) throw SOAPGenericEx(kUnit, __LINE__, "there is no method in the SOAP body");
    // True for a name in the tree or still pending, so a parameter just set counts before it is
    // written.
    return method_->getElement(name, 0) != nullptr || isPending(name);
}

void SOAPBody::setString(const std::string& name, const std::string& value) {
    setParameter(name, std::make_unique<SOAPString>(value));
}

void SOAPBody::setUni16String(const std::string& name, const KelSys::uni16string& value) {
    setParameter(name, std::make_unique<SOAPString>(value));
}

void SOAPBody::setInt(const std::string& name, const int& value) {
    setParameter(name, std::make_unique<SOAPInt>(value));
}

void SOAPBody::setBoolean(const std::string& name, const bool& value) {
    setParameter(name, std::make_unique<SOAPBoolean>(value));
}

void SOAPBody::setFloat(const std::string& name, const float& value) {
    // The float is widened to double for SOAPFloat's constructor.
    setParameter(name, std::make_unique<SOAPFloat>(static_cast<double>(value)));
}

void SOAPBody::setDouble(const std::string& name, const double& value) {
    setParameter(name, std::make_unique<SOAPDouble>(value));
}

void SOAPBody::setStruct(const std::string& name, const SOAPStruct& value) {
    setParameter(name, std::make_unique<SOAPStruct>(value));
}

void SOAPBody::setArray(const std::string& name, const SOAPArray& value) {
    setParameter(name, std::make_unique<SOAPArray>(value));
}

void SOAPBody::setBase64(const std::string& name, const SOAPBase64& value) {
    setParameter(name, std::make_unique<SOAPBase64>(value));
}

void SOAPBody::setStruct(const std::string& name, SOAPStruct&& value) {
    setParameter(name, std::make_unique<SOAPStruct>(std::move(value)));
}

void SOAPBody::setArray(const std::string& name, SOAPArray&& value) {
    setParameter(name, std::make_unique<SOAPArray>(std::move(value)));
}

// Each getter first throws "not prepared for reading" when there is no struct; past that, the
// struct getter's own errors apply.
const std::string SOAPBody::getString(const std::string& name) const {
    return prepared(parameters_, __LINE__).getString(name);
}

const KelSys::uni16string SOAPBody::getUni16String(const std::string& name) const {
    return prepared(parameters_, __LINE__).getUni16String(name);
}

int SOAPBody::getInt(const std::string& name) const {
    return prepared(parameters_, __LINE__).getInt(name);
}

bool SOAPBody::getBoolean(const std::string& name) const {
    return prepared(parameters_, __LINE__).getBoolean(name);
}

float SOAPBody::getFloat(const std::string& name) const {
    return prepared(parameters_, __LINE__).getFloat(name);
}

double SOAPBody::getDouble(const std::string& name) const {
    return prepared(parameters_, __LINE__).getDouble(name);
}

const SOAPStruct& SOAPBody::getStruct(const std::string& name) const {
    return prepared(parameters_, __LINE__).getStruct(name);
}

const SOAPArray& SOAPBody::getArray(const std::string& name) const {
    return prepared(parameters_, __LINE__).getArray(name);
}

const SOAPBase64& SOAPBody::getBase64(const std::string& name) const {
    return prepared(parameters_, __LINE__).getBase64(name);
}

void SOAPBody::initBodyStruct() {
    if (!method_) throw SOAPGenericEx(kUnit, __LINE__, "Cannot get the method");
    // Pending values are flushed so that the tree holds every parameter before it is read.
    writePendingParameters();
    auto parameters = std::make_unique<SOAPStruct>();
    // The received values keep their place, and only children written after them are read anew on
    // top of a copy. With three value-only children and five element children, children 3 and 4
    // are cloned into a scratch element and read over the copy.
    if (valueOnlyParameters_ > 0 && parameters_) {
        // The values read stand for the first children; what was written since is read anew.
        *parameters = *parameters_;
        Xml::Element later(method_->getName());
        for (std::size_t i = valueOnlyParameters_; i < method_->getElementCount(); ++i)
            later.addChild(method_->getElement(i)->clone());
        parameters->fromXml(later);
    } else {
        parameters->fromXml(*method_);
    }
    parameters_ = std::move(parameters);
}

void SOAPBody::readFromXml(std::unique_ptr<Xml::Element> envelope) {
    // With no method and no struct given, the struct is always read from the tree.
    takeReceived(std::move(envelope), nullptr, nullptr);
}

void SOAPBody::takeReceived(std::unique_ptr<Xml::Element> envelope, const Xml::Element* method,
                            std::unique_ptr<SOAPStruct> parameters) {
    // envelope_ is replaced before any check, so a call that throws still holds the new envelope,
    // with method_ and parameters_ left as before.
    envelope_ = std::move(envelope);
    if (!envelope_) throw SOAPGenericEx(kUnit, __LINE__, "Cannot read SOAP-ENV:Body");
    // An exact SOAP-ENV:Body is found even when a body of another prefix comes first; only without
    // one does the loop take the first child whose local name is Body.
    Xml::Element* body = envelope_->getElement(kBodyName, 0);
    for (std::size_t i = 0; body == nullptr; ++i) {
        Xml::Element* child = envelope_->getElement(i);
        if (child == nullptr) break;
        if (localName(child->getName()) == "Body") body = child;
    }
    if (body == nullptr) throw SOAPGenericEx(kUnit, __LINE__, "Cannot read SOAP-ENV:Body");
    // A Fault child becomes an exception carrying its faultstring text, or the fixed text "SOAP
    // Exception" when it has none.
    if (const Xml::Element* fault = body->getElement(kFaultName, 0)) {
        const Xml::Element* faultString = fault->getElement("faultstring", 0);
        throw SOAPGenericEx(
            kUnit, __LINE__,
            faultString != nullptr ? faultString->getCharData().toString() : "SOAP Exception");
    }
    Xml::Element* first = body->getElement(std::size_t{0});
    if (first == nullptr) throw SOAPGenericEx(kUnit, __LINE__, "Cannot get the method");
    std::size_t valueOnly = 0;
    // Values read on the way in are taken only for the very element the reader chose as method;
    // then all of its element children count as value-only. Any other case reads the struct from
    // the tree.
    if (method != nullptr && first == method && parameters) {
        valueOnly = first->getElementCount();
    } else {
        parameters = std::make_unique<SOAPStruct>();
        parameters->fromXml(*first);
    }
    // extractChild hands the child back as an Xml::Object; that ownership is dropped and taken
    // again through first, so method_ owns it without casting the smart pointer.
    std::unique_ptr<Xml::Object> taken = body->extractChild(first);
    taken.release();  // it is `first`, owned from here on by method_
    method_.reset(first);
    pending_.clear();
    parameters_ = std::move(parameters);
    valueOnlyParameters_ = valueOnly;
}

// A received string parameter without text of its own is shown by the value read for it.
const std::string* SOAPBody::receivedString(const Xml::Element& child) const {
    // Only a childless child typed exactly xsd:string, whose member kind is string, is shown by
    // its read value. The pointer points into parameters_ and holds while that struct is
    // unchanged.
    const Xml::Attribute* type = child.getAttribute("xsi:type");
    xsi_type kind = XSI_STRING;
    if (child.getChildCount() > 0 || type == nullptr || type->getValue() != "xsd:string" ||
        !memberKind(child, kind) || kind != XSI_STRING || !parameters_) {
        return nullptr;
    }
    const SOAPType* value = parameters_->findMember(child.getName(), XSI_STRING);
    return value != nullptr ? &static_cast<const SOAPString*>(value)->getValueRef() : nullptr;
}

void SOAPBody::writeToXml(Xml::Element& envelope) const {
    Xml::Element* body = envelope.addChild(newElement(kBodyName, __LINE__));
    if (!method_) throw SOAPGenericEx(kUnit, __LINE__, "Cannot get the method");
    // Pending values are written into a copy, so this const body keeps them pending.
    std::unique_ptr<Xml::Element> copy = method_->clone();
    if (!copy) throw SOAPGenericEx(kUnit, __LINE__, "Cannot clone method");
    for (const PendingParameter& parameter : pending_) {
        Xml::Element* child = copy->addChild(std::make_unique<Xml::Element>(parameter.name));
        parameter.value->toXml(*child);
    }
    body->addChild(std::move(copy));
}

std::string SOAPBody::toString() const {
    std::string name;
    std::string nameSpace;
    // getMethod throws when there is no method or its prefix has no declaration, so no text is
    // written for such a body.
    getMethod(name, nameSpace);

    auto envelope = std::make_unique<Xml::Element>(kEnvelopeName);
    SOAPEnvelope(*envelope);
    Xml::Element* body = envelope->addChild(std::make_unique<Xml::Element>(kBodyName));
    Xml::Element* method = body->addChild(std::make_unique<Xml::Element>(name));
    for (std::size_t i = 0; i < method_->getAttributeCount(); ++i) {
        const Xml::Attribute* attribute = method_->getAttribute(i);
        method->setAttribute(attribute->getName(), attribute->getValue());
    }
    const bool hasParameters = method_->getElement(std::size_t{0}) != nullptr || !pending_.empty();
    // An empty text child makes the writer close the method with its own tag, so the
    // parameters can be written in between straight from the method element, uncopied.
    if (hasParameters) method->addChild(std::make_unique<Xml::CharData>(Xml::DataHolder()));

    std::string shell;
    StringOutStream shellOut(shell);
    Xml::Document(std::move(envelope)).toStream(shellOut);
    if (!hasParameters) return shell;

    // Written names never hold '<', so the last "</" before the body's end tag opens the
    // method's end tag.
    static constexpr std::string_view kTail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const std::size_t split = shell.rfind("</", shell.size() - kTail.size() - 1);
    // Kept values say about how much they write (escaping may add a little); the children
    // of the tree get a fixed allowance.
    std::size_t size = shell.size();
    if (method_->getElement(std::size_t{0}) != nullptr) size += kTextReserve;
    for (const PendingParameter& parameter : pending_)
        size += parameter.value->elementSizeHint(parameter.name);
    // One sixty-fourth more for escaping: an estimate of 6400 bytes becomes 6500.
    size += size / 64;
    std::string text;
    text.reserve(size);
    // The text is the shell up to the method's end tag, then the tree children, then the pending
    // values written straight from their value classes, then the rest of the shell from that end
    // tag on.
    text.append(shell, 0, split);
    StringOutStream out(text);
    for (std::size_t i = 0;; ++i) {
        const Xml::Element* child = method_->getElement(i);
        if (child == nullptr) break;
        child->toStream(out);
    }
    Xml::TextWriter writer(text);
    for (const PendingParameter& parameter : pending_)
        parameter.value->writeElement(writer, parameter.name);
    text.append(shell, split, std::string::npos);
    return text;
}

SOAPBody::operator std::string() const {
    std::string name;
    std::string nameSpace;
    getMethod(name, nameSpace);
    std::string summary = name + "<";
    // Items are joined as name:value with ", " between them, so parameters a and b give add<a:...,
    // b:...>.
    auto addItem = [&summary](std::size_t position, const Xml::Element& child,
                              const std::string* value = nullptr) {
        if (child.getName() == kHiddenParameter) return;
        if (position > 0) summary += ", ";
        summary += child.getName();
        summary += ":";
        summary += value != nullptr ? *value : summaryValue(child);
    };
    const std::size_t count = method_->getChildCount();
    std::size_t elements = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Xml::Element* child = method_->getChild(i)->asElement();
        if (child == nullptr) continue;
        // Only the first valueOnlyParameters_ element children may be shown by their read value.
        // Counting elements rather than children skips text nodes.
        addItem(i, *child, elements++ < valueOnlyParameters_ ? receivedString(*child) : nullptr);
    }
    // Kept parameters follow the children, as they will once written.
    for (std::size_t k = 0; k < pending_.size(); ++k) {
        // A pending value is written into a scratch element so that summaryValue reads it as it
        // would a received parameter.
        Xml::Element child(pending_[k].name);
        pending_[k].value->toXml(child);
        addItem(count + k, child);
    }
    summary += ">";
    return summary;
}

}  // namespace KelSOAP
