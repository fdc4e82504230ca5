/*
 * Collects written XML bytes in a zero-filled vector that doubles as needed, up to kMaxSize.
 * position_ is the write cursor and size_ the furthest byte ever written. Moving the cursor back
 * with setPosition therefore overwrites bytes without shortening the output.
 */
#include <KelSOAP/XmlToBufferStream.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace KelSOAP {

XmlToBufferStream::XmlToBufferStream() : buffer_(kInitialSize, 0) {}

XmlToBufferStream::XmlToBufferStream(const XmlToBufferStream& other) = default;

XmlToBufferStream& XmlToBufferStream::operator=(const XmlToBufferStream& other) = default;

XmlToBufferStream::~XmlToBufferStream() = default;

void XmlToBufferStream::reserveFor(std::size_t end) {
    // The limit is checked before anything changes, so an oversized write leaves the stream as it
    // was. Doubling starts from at least 1 and is capped at kMaxSize, which ends the loop because
    // end is no larger. For example, an 8-byte buffer asked for end 20 grows to 32.
    if (end > kMaxSize) throw std::length_error("XML output buffer limit reached");
    if (end <= buffer_.size()) return;
    std::size_t size = std::max<std::size_t>(buffer_.size(), 1);
    while (size < end) size = std::min(size * 2, kMaxSize);
    buffer_.resize(size, 0);
}

void XmlToBufferStream::putChar(char c) {
    const auto position = static_cast<std::size_t>(position_);
    reserveFor(position + 1);
    buffer_[position] = c;
    ++position_;
    size_ = std::max(size_, position_);
}

void XmlToBufferStream::putChars(const char* data, std::size_t length) {
    if (length == 0) return;
    const auto position = static_cast<std::size_t>(position_);
    reserveFor(position + length);
    std::memcpy(buffer_.data() + position, data, length);
    position_ = static_cast<int>(position + length);
    size_ = std::max(size_, position_);
}

void XmlToBufferStream::setPosition(int position) {
    // A negative position is ignored and the cursor stays where it was.
    if (position >= 0) position_ = position;
}

}  // namespace KelSOAP
