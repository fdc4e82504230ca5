#pragma once

#include <memory>

namespace Xml {

class OutStream;
class Element;
class CharData;

// A node of the XML tree: an element, character data or a whole document.
class Object {
public:
    virtual ~Object() = default;
    virtual void toStream(OutStream& out) const = 0;
    virtual std::unique_ptr<Object> cloneObject() const = 0;
    virtual Element* asElement() { return nullptr; }
    virtual const Element* asElement() const { return nullptr; }
    virtual CharData* asCharData() { return nullptr; }
    virtual const CharData* asCharData() const { return nullptr; }

protected:
    Object() = default;
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;
};

}  // namespace Xml
