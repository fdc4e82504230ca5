#pragma once

#include <KelXml/InStream.h>

#include <string>

namespace KelSOAP {

// Reads XML text from a string that the caller keeps alive; it is not copied.
class XmlFromBufferStream : public Xml::InStream {
public:
    explicit XmlFromBufferStream(const std::string& source) : source_(&source) {}
    XmlFromBufferStream(const XmlFromBufferStream& other) = default;
    XmlFromBufferStream& operator=(const XmlFromBufferStream& other) = default;
    ~XmlFromBufferStream() override = default;

    bool getChar(char& c) override;
    std::size_t read(char* buffer, std::size_t size) override;
    int getPosition() const override { return position_; }
    void setPosition(int position) override { position_ = position; }
    bool eof() const override;

private:
    const std::string* source_;
    int position_ = 0;
};

}  // namespace KelSOAP
