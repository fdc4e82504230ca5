#pragma once

#include <KelXml/OutStream.h>

#include <ostream>

namespace Xml {

// Writes into a standard stream that the caller keeps alive and owns.
class FileOutStream : public OutStream {
public:
    explicit FileOutStream(std::ostream& out) : out_(out) {}
    bool isValid() const override { return out_.good(); }
    void putChar(char c) override { out_.put(c); }
    void putChars(const char* data, std::size_t length) override;
    int getPosition() const override;
    void setPosition(int position) override;

private:
    std::ostream& out_;
};

}  // namespace Xml
