#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Xml {

// Writes XML text straight onto the end of a string, exactly as Element::toStream writes a
// tree (the same names, escaping and replacement of what XML cannot carry), for values that
// write themselves without building a tree first.
class TextWriter {
public:
    explicit TextWriter(std::string& out) : out_(out) {}
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    std::string& text() { return out_; }

    // Markup the caller knows to be well-formed, as it stands.
    void raw(std::string_view text) { out_.append(text); }
    void raw(char c) { out_.push_back(c); }
    // An element or attribute name: unchanged when it is an XML name, else made one.
    void name(std::string_view name);
    void charData(std::string_view text);
    void attributeValue(std::string_view text);

    // "<name"
    void openStart(std::string_view elementName) {
        raw('<');
        name(elementName);
    }
    // ' name="value"'
    void attribute(std::string_view attributeName, std::string_view value) {
        raw(' ');
        name(attributeName);
        raw("=\"");
        attributeValue(value);
        raw('"');
    }
    // "/>": the element has no children.
    void closeEmpty() { raw("/>"); }
    // "</name>"
    void endTag(std::string_view elementName) {
        raw("</");
        name(elementName);
        raw('>');
    }

private:
    std::string& out_;
};

}  // namespace Xml
