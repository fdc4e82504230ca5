#pragma once

#include <KelXml/Attribute.h>
#include <KelXml/CharData.h>
#include <KelXml/DataHolder.h>
#include <KelXml/Object.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Xml {

// An element: its qualified name exactly as written (no namespace processing), its
// attributes in the order they were first set, and its owned children in order.
class Element : public Object {
public:
    explicit Element(std::string name);
    // With attributes whose names all differ, as a parser delivers them.
    Element(std::string name, std::vector<Attribute> attributes);
    Element(const Element& other);  // deep copy
    Element& operator=(const Element& other);
    ~Element() override;

    std::unique_ptr<Element> clone() const;
    std::unique_ptr<Object> cloneObject() const override;
    Element* asElement() override { return this; }
    const Element* asElement() const override { return this; }
    void toStream(OutStream& out) const override;

    const std::string& getName() const { return name_; }

    // Replaces the value of an attribute in place, or appends a new one.
    void setAttribute(const std::string& name, const std::string& value);
    const Attribute* getAttribute(const std::string& name) const;
    const Attribute* getAttribute(std::size_t index) const;
    std::size_t getAttributeCount() const { return attributes_.size(); }

    // Child elements only: character data is not counted.
    Element* getElement(const std::string& name, std::size_t index);
    const Element* getElement(const std::string& name, std::size_t index) const;
    Element* getElement(std::size_t index);
    const Element* getElement(std::size_t index) const;
    std::size_t getElementCount() const { return elements_.size(); }

    // Every child, elements and character data alike.
    Object* getChild(std::size_t index);
    const Object* getChild(std::size_t index) const;
    std::size_t getChildCount() const { return children_.size(); }

    // Appends the child and takes it over; returns it for convenience.
    Object* addChild(std::unique_ptr<Object> child);
    Element* addChild(std::unique_ptr<Element> child);
    // Removes the child without deleting it; null when it is not a child of this element.
    std::unique_ptr<Object> extractChild(Object* child);

    // Replaces every character-data child by one holding the text (none for an empty text).
    void setCharData(const DataHolder& data);
    // The direct character data of the element run together; empty when there is none.
    DataHolder getCharData() const;

private:
    void copyChildrenFrom(const Element& other);
    void clearChildren() noexcept;

    std::string name_;
    std::vector<Attribute> attributes_;
    std::vector<std::unique_ptr<Object>> children_;
    std::vector<Element*> elements_;  // the element children, in order, for indexed access
};

}  // namespace Xml
