#pragma once

#include <cstddef>

namespace Xml {

// Where the writer puts XML text, one character at a time.
class OutStream {
public:
    virtual ~OutStream() = default;
    virtual bool isValid() const { return true; }
    virtual void putChar(char c) = 0;
    virtual int getPosition() const = 0;
    virtual void setPosition(int position) = 0;
    // Writers hand over runs of text here; streams that can take a block at once override it.
    virtual void putChars(const char* data, std::size_t length);
};

}  // namespace Xml
