#pragma once

#include <KelXml/OutStream.h>

#include <string>
#include <string_view>

namespace Xml::Text {

// Character data: & < > escaped, CR as a reference so that it survives reading back.
void writeCharData(OutStream& out, std::string_view text);
// Attribute values: & < > " escaped, TAB, LF and CR as references.
void writeAttributeValue(OutStream& out, std::string_view text);
// Element and attribute names: written unchanged when they are XML names; otherwise each
// offending byte becomes '_' (and an empty name "_"), so the document stays well-formed.
void writeName(OutStream& out, std::string_view name);

// The same, appended to a string.
void appendCharData(std::string& out, std::string_view text);
void appendAttributeValue(std::string& out, std::string_view text);
void appendName(std::string& out, std::string_view name);

}  // namespace Xml::Text
