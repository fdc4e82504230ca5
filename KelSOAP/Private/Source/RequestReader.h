#pragma once

#include <KelSOAP/SOAPStruct.h>
#include <KelXml/DocumentReader.h>
#include <KelXml/Element.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KelSOAP::Detail {

// Reads a received call as the XML reader meets it. The envelope is built as a tree, except
// under the method (the first child of the body the call takes, unless a fault): each of its
// parameters becomes an element with the parameter's name and attributes, and its value is
// read straight into the parameter struct, as SOAPStruct::fromXml would read it from the
// whole tree. So the tree of a large call never exists beside its values.
//
// The body is the one SOAPBody::readFromXml takes: the first "SOAP-ENV:Body" among the
// envelope's children, else the first "*:Body". A body of another prefix is read so until an
// exact one follows, which then takes over.
//
// What it builds is charged to the allowance, as about what the allocator gives for it.
class RequestReader : public Xml::ContentHandler {
public:
    explicit RequestReader(Xml::ReadAllowance& allowance);
    ~RequestReader() override;

    void startElement(const char* name, const char* const* attributes) override;
    void endElement() override;
    void charData(const char* data, std::size_t length) override;

    std::unique_ptr<Xml::Element> takeRoot() { return std::move(root_); }
    // The method whose parameters were read as values (null when there was none such); it
    // belongs to the root's tree.
    Xml::Element* method() const { return method_; }
    std::unique_ptr<SOAPStruct> takeParameters() { return std::move(parameters_); }

private:
    // A value being read under the method: its kind, the member name it goes under in a
    // struct, and a scalar's own text. An ignored element (unknown type, or inside a scalar)
    // reads nothing.
    struct Frame {
        xsi_type kind = XSI_STRING;
        bool ignored = false;
        std::string name;
        std::unique_ptr<SOAPType> value;
        std::string text;
    };

    void charge(std::size_t bytes) { allowance_.take(bytes); }
    std::unique_ptr<Xml::Element> newElement(const char* name, const char* const* attributes);
    void startTreeElement(const char* name, const char* const* attributes);
    void startParameter(const char* name, const char* const* attributes);
    void startValue(const char* name, const char* const* attributes);
    void pushFrame(const char* name, xsi_type kind, bool known);
    // Ends the innermost value and hands it to its holder.
    void endValue();
    // A parameter's string is about to replace the one of the same name: the element of the
    // one replaced keeps that text for the call's summary.
    void keepReplacedString(const std::string& name);

    Xml::ReadAllowance& allowance_;
    std::unique_ptr<Xml::Element> root_;
    std::vector<Xml::Element*> open_;  // the tree's open elements, innermost last
    std::size_t depth_ = 0;            // every open element, the tree's and the values'
    bool bodySeen_ = false;
    bool exactBodySeen_ = false;
    Xml::Element* body_ = nullptr;  // the body being read, while it is open
    Xml::Element* method_ = nullptr;
    bool inMethod_ = false;
    std::size_t methodDepth_ = 0;
    std::unique_ptr<SOAPStruct> parameters_;
    Xml::Element* parameter_ = nullptr;  // the open parameter's element
    bool keepText_ = false;              // whether that element keeps its own text
    bool summaryFromValue_ = false;      // whether the summary reads its string value instead
    std::string parameterText_;
    // For each name, the element of the parameter whose string the struct holds, while that
    // element keeps no text of its own.
    std::map<std::string, Xml::Element*> stringHolders_;
    std::vector<Frame> frames_;
};

}  // namespace KelSOAP::Detail
