/*
 * Test helpers that round-trip XML through text: write renders any Xml::Object into a string, and
 * parse reads text back through a DocumentReader, failing the test with the reader's message and
 * the input when parsing fails.
 */
#pragma once

#include <KelSOAP/XmlFromBufferStream.h>
#include <KelXml/DocumentReader.h>
#include <KelXml/Element.h>
#include <KelXml/OutStream.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace KelSOAPTest {

class StringOutStream : public Xml::OutStream {
public:
    void putChar(char c) override { text += c; }
    int getPosition() const override { return static_cast<int>(text.size()); }
    void setPosition(int) override {}
    std::string text;
};

inline std::string write(const Xml::Object& object) {
    StringOutStream out;
    object.toStream(out);
    return out.text;
}

inline std::unique_ptr<Xml::Element> parse(const std::string& text) {
    KelSOAP::XmlFromBufferStream in(text);
    Xml::DocumentReader reader;
    EXPECT_TRUE(reader.parse(in)) << reader.getErrorMessage() << "\n" << text;
    auto document = reader.extractDocument();
    // Without a document the result is a fresh element named none, so callers never get null.
    return document ? document->extractRoot() : std::make_unique<Xml::Element>("none");
}

}  // namespace KelSOAPTest
