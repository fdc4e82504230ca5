#include <KelSOAP/XmlFromBufferStream.h>

#include <algorithm>
#include <cstring>

namespace KelSOAP {

bool XmlFromBufferStream::getChar(char& c) {
    if (eof()) return false;
    c = (*source_)[static_cast<std::size_t>(static_cast<unsigned int>(position_))];
    ++position_;
    return true;
}

std::size_t XmlFromBufferStream::read(char* buffer, std::size_t size) {
    if (eof()) return 0;
    const std::size_t position = static_cast<unsigned int>(position_);
    const std::size_t length = std::min(size, source_->size() - position);
    std::memcpy(buffer, source_->data() + position, length);
    position_ += static_cast<int>(length);
    return length;
}

bool XmlFromBufferStream::eof() const {
    // Positions compare with sizes as unsigned numbers, so a negative one is past the end.
    return static_cast<std::size_t>(static_cast<unsigned int>(position_)) >= source_->size();
}

}  // namespace KelSOAP
