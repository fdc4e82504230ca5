#pragma once

#include <KelXml/OutStream.h>

#include <cstddef>
#include <vector>

namespace KelSOAP {

// Collects serialised XML in memory. The buffer starts zero-filled at kInitialSize bytes
// and doubles whenever a character lands beyond it.
class XmlToBufferStream : public Xml::OutStream {
public:
    static constexpr std::size_t kInitialSize = 5242880;
    // Positions at or beyond this are refused, so the buffer can never outgrow an int.
    static constexpr std::size_t kMaxSize = 0x7FFFFFFF;

    XmlToBufferStream();
    XmlToBufferStream(const XmlToBufferStream& other);
    XmlToBufferStream& operator=(const XmlToBufferStream& other);
    ~XmlToBufferStream() override;

    // Throws std::length_error when the position is at or beyond kMaxSize.
    void putChar(char c) override;
    void putChars(const char* data, std::size_t length) override;
    int getPosition() const override { return position_; }
    // A negative position is ignored.
    void setPosition(int position) override;

    // The whole buffer; only the first getSize() bytes are text.
    const std::vector<char>& getBuffer() const { return buffer_; }
    int getSize() const { return size_; }

private:
    void reserveFor(std::size_t end);

    std::vector<char> buffer_;
    int size_ = 0;
    int position_ = 0;
};

}  // namespace KelSOAP
