#pragma once

#include <cstddef>

namespace Xml {

// Where the reader pulls XML text from.
class InStream {
public:
    virtual bool getChar(char& c) = 0;  // false at the end
    virtual int getPosition() const = 0;
    virtual void setPosition(int position) = 0;
    virtual bool eof() const = 0;
    // Up to `size` characters into `buffer`; fewer only at the end. Streams over memory
    // copy them at once instead of one call per character.
    virtual std::size_t read(char* buffer, std::size_t size) {
        std::size_t length = 0;
        while (length < size && getChar(buffer[length])) ++length;
        return length;
    }
    virtual ~InStream() = default;
};

}  // namespace Xml
