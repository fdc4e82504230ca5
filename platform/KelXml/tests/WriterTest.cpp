/*
 * Tests what the writer produces: escaping, replacing bytes XML cannot carry, repairing names, and
 * the declaration Document writes. Most cases read the output back through reread with
 * DocumentReader, so every result must also be well-formed. The last test checks that TextWriter,
 * which writes without building a tree, gives byte for byte what Element writes.
 */
#include <KelXml/Document.h>
#include <KelXml/DocumentReader.h>
#include <KelXml/FileOutStream.h>
#include <KelXml/TextWriter.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "TestStreams.h"

using Xml::DataHolder;
using Xml::Element;
using XmlTest::write;

namespace {

// The sequence each byte that XML cannot carry is expected to become.
const std::string kFFFD = "\xEF\xBF\xBD";

// A failed read is recorded as a test failure with the text, and the document returned is then
// null.
std::unique_ptr<Xml::Document> reread(const std::string& text) {
    XmlTest::StringInStream in(text);
    Xml::DocumentReader reader;
    EXPECT_TRUE(reader.parse(in)) << reader.getErrorMessage() << "\n" << text;
    return reader.extractDocument();
}

}  // namespace

// In attribute values, tab, newline and CR become character references so a reader keeps them,
// while the apostrophe stays because values are quoted with ". In text, only CR is escaped among
// the whitespace, and > is always written as "&gt;".
TEST(Writer, EscapesTextAndAttributes) {
    Element e("e");
    e.setAttribute("v", "a&b<c>d\"e\tf\ng\rh'");
    e.setCharData(DataHolder("1&2<3>4\"5\t6\n7\r8]]>9'"));
    EXPECT_EQ(write(e),
              "<e v=\"a&amp;b&lt;c&gt;d&quot;e&#9;f&#10;g&#13;h'\">"
              "1&amp;2&lt;3&gt;4\"5\t6\n7&#13;8]]&gt;9'</e>");
}

TEST(Writer, ReplacesWhatXmlCannotCarry) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Replacement is per byte that fails, as the expected counts show: "ab\xE2\x82" loses its
    // unfinished sequence as two replacements. The last case shows that valid sequences and 0x7F
    // pass through unchanged.
    const Case cases[] = {
        {"control",
         std::string("a\x01"
                     "b\x1B"
                     "c\0d",
                     7),
         "a" + kFFFD + "b" + kFFFD + "c" + kFFFD + "d"},
        {"lone continuation", "x\x80y", "x" + kFFFD + "y"},
        {"latin1 byte", "caf\xE9!", "caf" + kFFFD + "!"},
        {"truncated at end", "ab\xE2\x82", "ab" + kFFFD + kFFFD},
        {"overlong", "\xC0\xAF", kFFFD + kFFFD},
        {"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
        {"noncharacter FFFE", "\xEF\xBF\xBE", kFFFD},
        {"beyond 10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        {"valid stays", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F"},
    };
    // Text and attribute value must get the same replacement.
    for (const Case& c : cases) {
        Element e("e");
        e.setAttribute("a", c.in);
        e.setCharData(DataHolder(c.in));
        auto doc = reread(write(e));
        ASSERT_NE(doc, nullptr) << c.name;
        EXPECT_EQ(doc->getRoot()->getCharData().toString(), c.out) << c.name;
        EXPECT_EQ(doc->getRoot()->getAttribute("a")->getValue(), c.out) << c.name;
    }
}

// Reading back gives the exact input, including CR, which only survives because it was written as
// "&#13;".
TEST(Writer, SpecialCharactersRoundTripUnchanged) {
    const std::string text = "a & b < c > d \" e \r\n f \t g ]]> h";
    Element e("e");
    e.setAttribute("a", text);
    e.setCharData(DataHolder(text));
    auto doc = reread(write(e));
    EXPECT_EQ(doc->getRoot()->getCharData().toString(), text);
    EXPECT_EQ(doc->getRoot()->getAttribute("a")->getValue(), text);
}

// An empty name becomes "_", and each character not allowed at its place becomes one "_". So "1st
// item" gives "_st_item", and the two-byte middle dot that leads becomes a single "_".
TEST(Writer, NamesThatAreNotXmlNamesAreMadeWellFormed) {
    Element root("r");
    root.addChild(std::make_unique<Element>(""));
    root.addChild(std::make_unique<Element>("1st item"));
    root.addChild(std::make_unique<Element>("ns:ok-name.2"));
    root.addChild(std::make_unique<Element>("\xC3\xA9t\xC3\xA9"));
    root.addChild(std::make_unique<Element>("bad\xFF"));
    root.addChild(std::make_unique<Element>("x\xC2\xB7"));  // a middle dot may follow, not lead
    root.addChild(std::make_unique<Element>("\xC2\xB7x"));
    EXPECT_EQ(write(root),
              "<r><_/><_st_item/><ns:ok-name.2/><\xC3\xA9t\xC3\xA9/><bad_/><x\xC2\xB7/><_x/></r>");
    EXPECT_NE(reread(write(root)), nullptr);
}

// FileOutStream writes to a std::ostream, and the document puts the declaration before the root. A
// copied Document writes the same text.
TEST(Writer, DocumentWritesDeclarationThroughFileOutStream) {
    auto root = std::make_unique<Element>("SOAP-ENV:Envelope");
    root->setAttribute("xmlns:SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/");
    root->addChild(std::make_unique<Element>("SOAP-ENV:Body"))->setCharData(DataHolder("x"));
    Xml::Document document(std::move(root));
    std::ostringstream text;
    Xml::FileOutStream out(text);
    document.toStream(out);
    EXPECT_TRUE(out.isValid());
    EXPECT_EQ(text.str(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
              "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>x</"
              "SOAP-ENV:Body>"
              "</SOAP-ENV:Envelope>");
    Xml::Document copy(document);
    EXPECT_EQ(write(copy), text.str());
}

// The text writer writes names, text and attribute values exactly as the tree does.
TEST(Writer, TextWriterWritesWhatTheTreeWrites) {
    const std::vector<std::string> names = {
        "e",       "",          "1st item",  "ns:ok-name.2", "\xC3\xA9t\xC3\xA9",
        "bad\xFF", "x\xC2\xB7", "\xC2\xB7x", "a b"};
    const std::vector<std::string> texts = {"",
                                            "plain",
                                            "1&2<3>4\"5\t6\n7\r8]]>9'",
                                            "caf\xC3\xA9 \xF0\x9F\x98\x80",
                                            std::string("a\x01z\0y", 5),
                                            "x\x80y",
                                            "ab\xE2\x82",
                                            "\xED\xA0\x80",
                                            "\xEF\xBF\xBE",
                                            "\x7F"};
    for (const std::string& name : names) {
        for (const std::string& text : texts) {
            Element e(name);
            e.setAttribute(name, text);
            e.setCharData(DataHolder(text));
            std::string written;
            Xml::TextWriter out(written);
            out.openStart(name);
            out.attribute(name, text);
            if (text.empty()) {
                out.closeEmpty();
            } else {
                out.raw('>');
                out.charData(text);
                out.endTag(name);
            }
            EXPECT_EQ(written, write(e)) << name << " / " << text;
        }
    }
}
