/*
 * An element keeps its name, its attributes in insertion order, children_ owning every child node
 * in document order, and elements_, a non-owning list of the children that are elements, in the
 * same order. Each method that adds or removes children keeps elements_ in step, so lookups by
 * element index or name scan only elements. Copies are deep: every child is cloned. Writing emits
 * a start tag with cleaned names and escaped values, then the children and an end tag.
 */
#include <KelXml/Element.h>
#include <KelXml/OutStream.h>

#include "XmlText.h"

#include <algorithm>

namespace Xml {

Element::Element(std::string name) : name_(std::move(name)) {}

Element::Element(std::string name, std::vector<Attribute> attributes)
    : name_(std::move(name)), attributes_(std::move(attributes)) {}

Element::Element(const Element& other)
    : Object(other), name_(other.name_), attributes_(other.attributes_) {
    copyChildrenFrom(other);
}

// The copy is built first, so a throw while cloning leaves this element unchanged; only then are
// its parts moved in.
Element& Element::operator=(const Element& other) {
    if (this == &other) return *this;
    Element copy(other);
    name_ = std::move(copy.name_);
    attributes_ = std::move(copy.attributes_);
    clearChildren();
    children_ = std::move(copy.children_);
    elements_ = std::move(copy.elements_);
    return *this;
}

// elements_ is cleared before children_, so it never points at destroyed children.
Element::~Element() {
    clearChildren();
}

void Element::clearChildren() noexcept {
    elements_.clear();
    children_.clear();
}

// Cloned children go through addChild, so elements_ points at the new copies, not at other's.
void Element::copyChildrenFrom(const Element& other) {
    children_.reserve(other.children_.size());
    elements_.reserve(other.elements_.size());
    for (const auto& child : other.children_) addChild(child->cloneObject());
}

std::unique_ptr<Element> Element::clone() const {
    return std::make_unique<Element>(*this);
}

std::unique_ptr<Object> Element::cloneObject() const {
    return clone();
}

// An attribute of that name keeps its place and takes the new value; otherwise one is appended.
void Element::setAttribute(const std::string& name, const std::string& value) {
    for (auto& attribute : attributes_) {
        if (attribute.getName() == name) {
            attribute.setValue(value);
            return;
        }
    }
    attributes_.emplace_back(name, value);
}

const Attribute* Element::getAttribute(const std::string& name) const {
    for (const auto& attribute : attributes_) {
        if (attribute.getName() == name) return &attribute;
    }
    return nullptr;
}

const Attribute* Element::getAttribute(std::size_t index) const {
    return index < attributes_.size() ? &attributes_[index] : nullptr;
}

Element* Element::getElement(const std::string& name, std::size_t index) {
    return const_cast<Element*>(static_cast<const Element*>(this)->getElement(name, index));
}

// index counts only elements with that name: for children b, a, b, getElement("b", 1) returns the
// second b.
const Element* Element::getElement(const std::string& name, std::size_t index) const {
    for (const Element* element : elements_) {
        if (element->name_ == name) {
            if (index == 0) return element;
            --index;
        }
    }
    return nullptr;
}

Element* Element::getElement(std::size_t index) {
    return index < elements_.size() ? elements_[index] : nullptr;
}

const Element* Element::getElement(std::size_t index) const {
    return index < elements_.size() ? elements_[index] : nullptr;
}

Object* Element::getChild(std::size_t index) {
    return index < children_.size() ? children_[index].get() : nullptr;
}

const Object* Element::getChild(std::size_t index) const {
    return index < children_.size() ? children_[index].get() : nullptr;
}

// A null child is refused. Each element child is also listed in elements_; if that fails, the
// child is taken off children_ again and the exception passes on.
Object* Element::addChild(std::unique_ptr<Object> child) {
    if (!child) return nullptr;
    Object* raw = child.get();
    children_.push_back(std::move(child));
    if (Element* element = raw->asElement()) {
        try {
            elements_.push_back(element);
        } catch (...) {
            children_.back().release();
            children_.pop_back();
            throw;
        }
    }
    return raw;
}

Element* Element::addChild(std::unique_ptr<Element> child) {
    Element* raw = child.get();
    addChild(std::unique_ptr<Object>(std::move(child)));
    return raw;
}

// Null when child is not a direct child; an extracted element leaves elements_ too, where it is
// always listed.
std::unique_ptr<Object> Element::extractChild(Object* child) {
    auto it = std::find_if(children_.begin(), children_.end(),
                           [child](const std::unique_ptr<Object>& c) { return c.get() == child; });
    if (it == children_.end()) return nullptr;
    std::unique_ptr<Object> taken = std::move(*it);
    children_.erase(it);
    if (Element* element = taken->asElement()) {
        elements_.erase(std::find(elements_.begin(), elements_.end(), element));
    }
    return taken;
}

// Every CharData child is removed wherever it stands, and non-empty data is appended as one node
// after the rest; elements_ is untouched.
void Element::setCharData(const DataHolder& data) {
    children_.erase(
        std::remove_if(children_.begin(), children_.end(),
                       [](const std::unique_ptr<Object>& c) { return c->asCharData() != nullptr; }),
        children_.end());
    if (!data.empty()) children_.push_back(std::make_unique<CharData>(data));
}

// A single text node is returned as it is; several are joined in document order, so "a", <x/>, "b"
// gives "ab".
DataHolder Element::getCharData() const {
    const CharData* only = nullptr;
    std::size_t count = 0;
    for (const auto& child : children_) {
        if (const CharData* text = child->asCharData()) {
            only = text;
            ++count;
        }
    }
    if (count == 0) return DataHolder();
    if (count == 1) return only->getData();
    std::string all;
    for (const auto& child : children_) {
        if (const CharData* text = child->asCharData()) all += text->getData().toString();
    }
    return DataHolder(std::move(all));
}

void Element::toStream(OutStream& out) const {
    out.putChar('<');
    Text::writeName(out, name_);
    for (const auto& attribute : attributes_) {
        out.putChar(' ');
        Text::writeName(out, attribute.getName());
        out.putChars("=\"", 2);
        Text::writeAttributeValue(out, attribute.getValue());
        out.putChar('"');
    }
    // Only an element with no children at all becomes an empty-element tag such as <a x="1"/>.
    if (children_.empty()) {
        out.putChars("/>", 2);
        return;
    }
    out.putChar('>');
    for (const auto& child : children_) child->toStream(out);
    out.putChars("</", 2);
    Text::writeName(out, name_);
    out.putChar('>');
}

}  // namespace Xml
