/*
 * Writes the held text escaped by the shared character-data rules, and clones by copying that
 * text.
 */
#include <KelXml/CharData.h>

#include "XmlText.h"

namespace Xml {

void CharData::toStream(OutStream& out) const {
    Text::writeCharData(out, data_.toString());
}

std::unique_ptr<Object> CharData::cloneObject() const {
    return std::make_unique<CharData>(data_);
}

}  // namespace Xml
