/*
 * Streams over memory for the tests: StringInStream hands a string over one character at a time,
 * and StringOutStream collects everything written. write() turns any object into the text it
 * writes.
 */
#pragma once

#include <KelXml/InStream.h>
#include <KelXml/Object.h>
#include <KelXml/OutStream.h>

#include <string>

namespace XmlTest {

class StringInStream : public Xml::InStream {
public:
    explicit StringInStream(std::string text) : text_(std::move(text)) {}
    // At the end, c is left untouched and false is returned.
    bool getChar(char& c) override {
        if (position_ >= text_.size()) return false;
        c = text_[position_++];
        return true;
    }
    int getPosition() const override { return static_cast<int>(position_); }
    // A position past the end makes eof true, and getChar then returns false.
    void setPosition(int position) override { position_ = static_cast<std::size_t>(position); }
    bool eof() const override { return position_ >= text_.size(); }

private:
    std::string text_;
    std::size_t position_ = 0;
};

class StringOutStream : public Xml::OutStream {
public:
    void putChar(char c) override { text += c; }
    int getPosition() const override { return static_cast<int>(text.size()); }
    // Ignored: the collected text only grows.
    void setPosition(int) override {}
    std::string text;
};

// What the object writes, as text.
inline std::string write(const Xml::Object& object) {
    StringOutStream out;
    object.toStream(out);
    return out.text;
}

}  // namespace XmlTest
