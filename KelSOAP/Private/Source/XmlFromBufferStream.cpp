#include <KelSOAP/XmlFromBufferStream.h>

namespace KelSOAP {

bool XmlFromBufferStream::getChar(char& c) {
    if (eof()) return false;
    c = (*source_)[static_cast<std::size_t>(static_cast<unsigned int>(position_))];
    ++position_;
    return true;
}

bool XmlFromBufferStream::eof() const {
    // Positions compare with sizes as unsigned numbers, so a negative one is past the end.
    return static_cast<std::size_t>(static_cast<unsigned int>(position_)) >= source_->size();
}

}  // namespace KelSOAP
