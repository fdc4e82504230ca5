/*
 * Appends escaped names, character data and attribute values to the writer's string out_, by the
 * shared XmlText rules.
 */
#include <KelXml/TextWriter.h>

#include "XmlText.h"

namespace Xml {

void TextWriter::name(std::string_view name) {
    Text::appendName(out_, name);
}

void TextWriter::charData(std::string_view text) {
    Text::appendCharData(out_, text);
}

void TextWriter::attributeValue(std::string_view text) {
    Text::appendAttributeValue(out_, text);
}

}  // namespace Xml
