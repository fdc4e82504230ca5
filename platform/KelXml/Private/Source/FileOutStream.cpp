/*
 * Hands blocks to std::ostream::write and maps positions onto the stream's put position.
 */
#include <KelXml/FileOutStream.h>

namespace Xml {

void FileOutStream::putChars(const char* data, std::size_t length) {
    out_.write(data, static_cast<std::streamsize>(length));
}

// Reads the put position without moving it; with no buffer or a failed seek the result is -1.
int FileOutStream::getPosition() const {
    const auto position = out_.rdbuf() != nullptr
                              ? out_.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::out)
                              : std::streampos(-1);
    return static_cast<int>(static_cast<std::streamoff>(position));
}

// Negative positions, such as -1 from getPosition, are ignored.
void FileOutStream::setPosition(int position) {
    if (position >= 0) out_.seekp(position);
}

}  // namespace Xml
