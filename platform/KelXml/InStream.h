#pragma once

namespace Xml {

// Where the reader pulls XML text from, one character at a time.
class InStream {
public:
    virtual bool getChar(char& c) = 0;  // false at the end
    virtual int getPosition() const = 0;
    virtual void setPosition(int position) = 0;
    virtual bool eof() const = 0;
    virtual ~InStream() = default;
};

}  // namespace Xml
