/*
 * Default block write: each byte goes to putChar in order.
 */
#include <KelXml/OutStream.h>

namespace Xml {

void OutStream::putChars(const char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) putChar(data[i]);
}

}  // namespace Xml
