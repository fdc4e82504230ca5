#pragma once

#include <KelXml/Element.h>
#include <KelXml/Object.h>

#include <memory>

namespace Xml {

class DTD;  // documents of this system never carry one

// A whole XML document: the declaration and its root element.
class Document : public Object {
public:
    explicit Document(std::unique_ptr<Element> root, const DTD* dtd = nullptr);
    Document(const Document& other);
    Document& operator=(const Document& other);
    ~Document() override;

    void toStream(OutStream& out) const override;
    std::unique_ptr<Object> cloneObject() const override;

    Element* getRoot() { return root_.get(); }
    const Element* getRoot() const { return root_.get(); }
    std::unique_ptr<Element> extractRoot() { return std::move(root_); }

private:
    std::unique_ptr<Element> root_;
};

}  // namespace Xml
