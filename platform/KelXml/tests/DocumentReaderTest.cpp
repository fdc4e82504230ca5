/*
 * Tests DocumentReader in both of its modes: building a Document tree, and handing events to a
 * ContentHandler. Most tests go through parse(), which reads a string one character at a time and
 * collects the outcome, document and message from one reader. Other tests use BlockInStream, which
 * hands text over in blocks, to check that block reads give the same result and how block sizes
 * change. The tests cover the limits a read enforces: depth, DOCTYPE, duplicate attributes and a
 * ReadAllowance. A refused read must leave no document and give a message with a line and column,
 * and a reader must be reusable after any outcome.
 */
#include <KelXml/DocumentReader.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "TestStreams.h"

using Xml::DocumentReader;
using Xml::Element;
using XmlTest::write;

namespace {

// Everything one read leaves behind. The document is null whenever ok is false, as
// RefusesBadDocumentsWithPosition checks.
struct Parsed {
    bool ok = false;
    std::string error;
    std::unique_ptr<Xml::Document> document;
};

// The message is taken before extractDocument and kept even on success, so a failed assertion can
// print it. After a successful read it is empty, as ReaderCanBeReused shows.
Parsed parse(const std::string& text) {
    XmlTest::StringInStream in(text);
    DocumentReader reader;
    Parsed result;
    result.ok = reader.parse(in);
    result.error = reader.getErrorMessage();
    result.document = reader.extractDocument();
    return result;
}

// depth elements, each inside the last. For example, nested(3) is "<a><a><a></a></a></a>", which
// is 7 * depth characters. This puts a document exactly at kMaxDepth or one past it.
std::string nested(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "<a>";
    for (std::size_t i = 0; i < depth; ++i) text += "</a>";
    return text;
}

}  // namespace

TEST(DocumentReader, KeepsNamesAttributesAndWhitespaceAsWritten) {
    // Prefixed names such as "E:Env" and "xmlns:E" are kept whole, and attributes stay in source
    // order (z, xmlns:E, a). No namespace processing reorders or renames them.
    Parsed p = parse(
        "<?xml version=\"1.0\"?>\n<!-- note --><E:Env z=\"1\" xmlns:E=\"urn:e\" a=\"2\">"
        "<?pi data?><m:Do xmlns:m=\"urn:m\"><v>  </v><w>a<!-- c "
        "-->b<![CDATA[<&>]]>&#65;&amp;</w></m:Do>"
        "</E:Env>");
    ASSERT_TRUE(p.ok) << p.error;
    Element* root = p.document->getRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getName(), "E:Env");
    ASSERT_EQ(root->getAttributeCount(), 3u);
    EXPECT_EQ(root->getAttribute(std::size_t{0})->getName(), "z");
    EXPECT_EQ(root->getAttribute(std::size_t{1})->getName(), "xmlns:E");
    EXPECT_EQ(root->getAttribute(std::size_t{2})->getName(), "a");
    Element* method = root->getElement("m:Do", 0);
    ASSERT_NE(method, nullptr);
    // Text made only of whitespace is kept as written, not dropped.
    EXPECT_EQ(method->getElement("v", 0)->getCharData().toString(), "  ");
    Element* w = method->getElement("w", 0);
    // The CDATA section, character reference and entity are decoded, and the text on both sides of
    // the dropped comment joins into one run. That is why w has a single child.
    EXPECT_EQ(w->getCharData().toString(), "ab<&>A&");
    EXPECT_EQ(w->getChildCount(), 1u);     // comment dropped, text merged
    EXPECT_EQ(root->getChildCount(), 1u);  // the processing instruction is gone
    // extractRoot hands over the very object getRoot returned and leaves the document without a
    // root.
    auto taken = p.document->extractRoot();
    EXPECT_EQ(p.document->getRoot(), nullptr);
    EXPECT_EQ(taken.get(), root);
}

TEST(DocumentReader, DecodesDeclaredEncodingsToUtf8) {
    // The declared single-byte encoding is decoded, so the final byte reaches the tree as a
    // two-byte UTF-8 sequence.
    Parsed latin =
        parse(std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>"));
    ASSERT_TRUE(latin.ok) << latin.error;
    EXPECT_EQ(latin.document->getRoot()->getCharData().toString(), "caf\xC3\xA9");

    // UTF-16 little endian with a byte-order mark: <a>é</a>
    std::string utf16("\xFF\xFE", 2);
    // The FF FE mark is followed by each UTF-16 unit, low byte first, which gives little-endian
    // input with no declaration.
    for (char16_t c : std::u16string(u"<a>\u00E9</a>")) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    Parsed wide = parse(utf16);
    ASSERT_TRUE(wide.ok) << wide.error;
    EXPECT_EQ(wide.document->getRoot()->getCharData().toString(), "\xC3\xA9");
}

TEST(DocumentReader, RefusesBadDocumentsWithPosition) {
    struct Case {
        const char* name;
        std::string text;
        const char* expected;  // part of the message
    };
    const Case cases[] = {
        {"empty", "", "line 1"},
        {"unclosed", "<a>\n<b></a>", "line 2"},
        {"duplicate attribute", "<a x=\"1\" x=\"2\"/>", "duplicate attribute"},
        {"undefined entity", "<a>&nbsp;</a>", "undefined entity"},
        {"bad utf8", "<a>\xC3\x28</a>", "invalid token"},
        {"two roots", "<a/><b/>", "junk after document element"},
        {"doctype", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "DOCTYPE is not allowed"},
        {"external entity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>",
         "DOCTYPE is not allowed"},
        {"plain doctype", "<!DOCTYPE a SYSTEM \"http://127.0.0.1:1/x.dtd\"><a/>",
         "DOCTYPE is not allowed"},
        {"too deep", nested(DocumentReader::kMaxDepth + 1), "nested too deeply"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.text);
        EXPECT_FALSE(p.ok) << c.name;
        EXPECT_EQ(p.document, nullptr) << c.name;
        // find rather than equality, because only part of each message is fixed.
        EXPECT_NE(p.error.find(c.expected), std::string::npos) << c.name << ": " << p.error;
        EXPECT_NE(p.error.find("column"), std::string::npos) << c.name << ": " << p.error;
    }
}

TEST(DocumentReader, AcceptsTheMaximumDepth) {
    // Exactly kMaxDepth levels must still be accepted, one below the refused case above.
    Parsed p = parse(nested(DocumentReader::kMaxDepth));
    ASSERT_TRUE(p.ok) << p.error;
    const Element* e = p.document->getRoot();
    std::size_t depth = 1;
    while ((e = e->getElement(std::size_t{0})) != nullptr) ++depth;
    EXPECT_EQ(depth, DocumentReader::kMaxDepth);
}

TEST(DocumentReader, HostileDocumentsFailFast) {
    // Each entity refers ten times to the one before it. The read must be refused, and in less
    // time than an ordinary read of similar size.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    laughs += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
    for (int i = 2; i <= 9; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&lol" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><lolz>&lol9;</lolz>";
    // 100,000 levels of nesting, which this test expects to be refused.
    const std::string deep = nested(100000);
    // Measured in the same run: a well-formed document as long as the deep one, read whole.
    // Refusing a hostile one takes less, however fast the machine is.
    std::string flat = "<r>";
    for (int i = 0; i < 100000; ++i) flat += "<a></a>";
    flat += "</r>";
    ASSERT_GE(flat.size(), deep.size());
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(parse(flat).ok);
    const auto whole = std::chrono::steady_clock::now() - start;
    // Each hostile text is timed against the baseline from the same run, so the bound follows the
    // machine's speed instead of a fixed duration.
    for (const std::string* text : {static_cast<const std::string*>(&laughs), &deep}) {
        start = std::chrono::steady_clock::now();
        Parsed p = parse(*text);
        EXPECT_FALSE(p.ok);
        EXPECT_LT(std::chrono::steady_clock::now() - start, whole);
    }
}

// The run of x is 2 * kReadBlockSize + 17 long, so it crosses two block ends at an uneven offset.
// The character reference then falls in a later block.
TEST(DocumentReader, ReadsAcrossBlockBoundaries) {
    std::string big = "<a>";
    big += std::string(DocumentReader::kReadBlockSize * 2 + 17, 'x');
    big += "<b>&#x20AC;</b></a>";
    Parsed p = parse(big);
    ASSERT_TRUE(p.ok) << p.error;
    // The root's text is exactly the run of x, and the text of b stays separate from it.
    EXPECT_EQ(p.document->getRoot()->getCharData().size(), DocumentReader::kReadBlockSize * 2 + 17);
    EXPECT_EQ(p.document->getRoot()->getElement("b", 0)->getCharData().toString(), "\xE2\x82\xAC");
}

// Hands its text over in blocks, as streams over memory do.
class BlockInStream : public Xml::InStream {
public:
    // Copies the text so the stream owns what it hands out.
    explicit BlockInStream(std::string text) : text_(std::move(text)) {}
    // Fails the test if called: for this stream the reader must use read() only.
    bool getChar(char&) override {
        ADD_FAILURE() << "read one character at a time";
        return false;
    }
    // Returns at most size bytes from the current position: fewer near the end, and 0 once
    // exhausted. largestRead records the size asked for, not the size delivered.
    std::size_t read(char* buffer, std::size_t size) override {
        const std::size_t length = std::min(size, text_.size() - position_);
        std::memcpy(buffer, text_.data() + position_, length);
        position_ += length;
        ++reads;
        largestRead = std::max(largestRead, size);
        return length;
    }
    int getPosition() const override { return static_cast<int>(position_); }
    void setPosition(int position) override { position_ = static_cast<std::size_t>(position); }
    // True once every byte has been handed out, even before a read returns 0.
    bool eof() const override { return position_ >= text_.size(); }
    int reads = 0;
    std::size_t largestRead = 0;

private:
    std::string text_;
    std::size_t position_ = 0;
};

// The character-by-character read serves as the reference result for each length.
TEST(DocumentReader, BlockAndCharacterStreamsReadTheSameDocument) {
    // Lengths around the ends of the first blocks (4 KB, then 8 KB): a text that ends exactly
    // at a block's end is complete only after the next, empty read.
    const std::size_t first = DocumentReader::kFirstReadBlockSize;
    // 7 is far below any block, "first" ± 1 sits around the end of the first block, and 3 * first
    // lands past it.
    for (const std::size_t length : {std::size_t{7}, first - 1, first, first + 1, 3 * first,
                                     3 * first + 1, DocumentReader::kReadBlockSize * 3}) {
        SCOPED_TRACE(length);
        std::string text = "<a x=\"1\">";
        const std::string tail = "<b>&amp;</b></a>";
        // Pads with y so the text is exactly length characters when that is at least head plus
        // tail. The head is 9 characters and the tail 16, so for length 7 the padding is 7 - 7 = 0
        // and the text stays 25 long.
        text += std::string(length - std::min(length, text.size() + tail.size()), 'y');
        text += tail;
        Parsed byCharacter = parse(text);
        ASSERT_TRUE(byCharacter.ok) << byCharacter.error;
        BlockInStream in(text);
        DocumentReader reader;
        ASSERT_TRUE(reader.parse(in)) << reader.getErrorMessage();
        // Compares the written forms, since the trees themselves cannot be compared directly.
        EXPECT_EQ(write(*reader.extractDocument()), write(*byCharacter.document));
        EXPECT_GT(in.reads, 0);

        // Without its last character the text ends in an unfinished "</a", which must be refused.
        // The same reader is used again here.
        BlockInStream cut(text.substr(0, text.size() - 1));
        EXPECT_FALSE(reader.parse(cut));
    }
}

// A failed read must not leave its message or its partial state in the next read.
TEST(DocumentReader, ReaderCanBeReused) {
    XmlTest::StringInStream bad("<a>");
    XmlTest::StringInStream good("<b/>");
    DocumentReader reader;
    EXPECT_FALSE(reader.parse(bad));
    EXPECT_FALSE(reader.getErrorMessage().empty());
    EXPECT_TRUE(reader.parse(good));
    EXPECT_TRUE(reader.getErrorMessage().empty());
    auto document = reader.extractDocument();
    ASSERT_NE(document, nullptr);
    // The written document starts with the declaration, even though the input had none.
    EXPECT_EQ(write(*document), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><b/>");
    // The document is handed over only once; a second call gives null.
    EXPECT_EQ(reader.extractDocument(), nullptr);
}

// Both attributes and children stay in the order read, with nothing lost: the last attribute is
// still at index 99999.
TEST(DocumentReader, WideElementsStayLinear) {
    // 100,000 attributes and children: a search per attribute would take minutes.
    std::string text = "<a";
    for (int i = 0; i < 100000; ++i)
        text += " n" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    text += ">";
    for (int i = 0; i < 100000; ++i) text += "<c/>";
    text += "</a>";
    Parsed p = parse(text);
    ASSERT_TRUE(p.ok) << p.error;
    const Element* root = p.document->getRoot();
    EXPECT_EQ(root->getAttributeCount(), 100000u);
    EXPECT_EQ(root->getAttribute(std::size_t{99999})->getName(), "n99999");
    EXPECT_EQ(root->getElementCount(), 100000u);
}

namespace {

// Writes what it is handed as one line of events; throws at the element named "boom".
class EventLog : public Xml::ContentHandler {
public:
    // The attributes arrive as a list of names and values, ending with nullptr.
    void startElement(const char* name, const char* const* attributes) override {
        if (std::strcmp(name, "boom") == 0) throw std::runtime_error("handler failed");
        text.append("<").append(name);
        for (std::size_t i = 0; attributes[i] != nullptr; i += 2)
            text.append(" ").append(attributes[i]).append("=").append(attributes[i + 1]);
        text += ">";
    }
    void endElement() override { text += "</>"; }
    void charData(const char* data, std::size_t length) override {
        // The data is not null-terminated, so length decides how much is appended. Text may also
        // arrive in several calls.
        text.append("[").append(data, length).append("]");
    }
    std::string text;
};

}  // namespace

// Reads through a handler: the events must come in document order, with entities already decoded.
TEST(DocumentReader, HandsTheContentOverInDocumentOrder) {
    XmlTest::StringInStream in("<a x=\"1\" y=\"&amp;\">t<b/><![CDATA[<c>]]></a>");
    DocumentReader reader;
    EventLog log;
    ASSERT_TRUE(reader.parse(in, log)) << reader.getErrorMessage();
    const std::string& text = log.text;
    // The log starts with the root, and the attribute reference arrives decoded as "&".
    EXPECT_EQ(text.find("<a x=1 y=&>"), 0u);
    EXPECT_NE(text.find("[t]<b></>"), std::string::npos);
    // The CDATA content arrives as plain character data, logged as "[<c>]".
    EXPECT_NE(text.find("<c>"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 3), "</>");
    // Reading into a handler builds no document.
    EXPECT_EQ(reader.extractDocument(), nullptr);
}

// The checks of the tree reader apply alike; a handler's exception leaves parse.
TEST(DocumentReader, HandlerReadsWithTheSameChecks) {
    // In handler mode each message must begin with the phrase itself (find returns 0), so any
    // position text follows it.
    const std::pair<std::string, std::string> refused[] = {
        {nested(DocumentReader::kMaxDepth + 1), "elements nested too deeply"},
        {"<!DOCTYPE a><a/>", "a DOCTYPE is not allowed"},
        {"<a><b></a>", "mismatched tag"},
        {"", "no element found"},
    };
    for (const auto& [text, error] : refused) {
        XmlTest::StringInStream in(text);
        DocumentReader reader;
        EventLog log;
        EXPECT_FALSE(reader.parse(in, log)) << text;
        EXPECT_EQ(reader.getErrorMessage().find(error), 0u) << reader.getErrorMessage();
    }
    XmlTest::StringInStream accepted(nested(DocumentReader::kMaxDepth));
    DocumentReader reader;
    EventLog log;
    EXPECT_TRUE(reader.parse(accepted, log)) << reader.getErrorMessage();

    // The reader that just succeeded is used again. The handler's exception must pass out of parse
    // unchanged rather than become a failed read.
    XmlTest::StringInStream failing("<a><boom/></a>");
    EXPECT_THROW(reader.parse(failing, log), std::runtime_error);
}

// A token that outlasts a block (a long start tag, a long comment) is scanned again from its
// start with every block; blocks grow while nothing ends, so that it is not scanned over and
// over, and shrink back once content flows again.
TEST(DocumentReader, LongTokensAreReadInGrowingBlocks) {
    // Sixteen blocks long, so a single token spans many blocks.
    const std::size_t length = 16 * DocumentReader::kReadBlockSize;
    std::string tag = "<r";
    // Adds attributes until the start tag alone is at least length characters.
    for (int i = 0; tag.size() < length; ++i) tag += " a" + std::to_string(i) + "=\"v\"";
    const std::string comment = "<r><!--" + std::string(length, 'c') + "--><b/></r>";
    const std::string text = "<r>" + std::string(length, 't') + "</r>";
    std::string elements = "<r>";
    while (elements.size() < length) elements += "<e a=\"1\"/>";
    elements += "</r>";
    // Only the documents with one token longer than a block (the start tag and the comment) should
    // make the reads grow. Long text and many small elements should not.
    const std::pair<std::string, bool> documents[] = {
        {tag + "><after/></r>", true},
        {comment, true},
        {text, false},
        {elements, false},
    };
    for (const auto& [document, grows] : documents) {
        BlockInStream in(document);
        DocumentReader reader;
        EventLog log;
        ASSERT_TRUE(reader.parse(in, log)) << reader.getErrorMessage();
        if (grows) {
            // A growing read must at some point have asked for more than four blocks.
            EXPECT_GT(in.largestRead, 4 * DocumentReader::kReadBlockSize);
        } else {
            // Content that flows never asks for more than one block, and asks for exactly one.
            EXPECT_EQ(in.largestRead, DocumentReader::kReadBlockSize);
        }
    }
}

namespace {

// Reads and keeps nothing; charges a fixed cost for each element to the allowance.
class Charging : public Xml::ContentHandler {
public:
    // With a null allowance the handler only counts elements.
    Charging(Xml::ReadAllowance* allowance, std::size_t perElement)
        : allowance_(allowance), perElement_(perElement) {}
    void startElement(const char*, const char* const*) override {
        ++elements;
        // Each element is charged to the same allowance the parser draws on.
        if (allowance_ != nullptr) allowance_->take(perElement_);
    }
    void endElement() override {}
    void charData(const char*, std::size_t) override {}
    std::size_t elements = 0;

private:
    Xml::ReadAllowance* allowance_;
    std::size_t perElement_;
};

}  // namespace

// The parser's own memory and what the handler charges are counted together; the read stops
// at the limit with an error that names it.
TEST(DocumentReader, AllowanceBoundsTheRead) {
    // 100,000 distinct names: the parser keeps each one for the whole read.
    std::string distinct = "<r>";
    // Names e0 to e99999 are all different, so the parser's memory grows with each one.
    for (int i = 0; i < 100000; ++i) distinct += "<e" + std::to_string(i) + "/>";
    distinct += "</r>";

    {
        Xml::ReadAllowance allowance(64 * 1024 * 1024);
        XmlTest::StringInStream in(distinct);
        DocumentReader reader;
        Charging handler(nullptr, 0);
        ASSERT_TRUE(reader.parse(in, handler, &allowance)) << reader.getErrorMessage();
        EXPECT_FALSE(reader.limitReached());
        // 100,000 children plus the root r.
        EXPECT_EQ(handler.elements, 100001u);
        // All the parser took is given back when it is done.
        EXPECT_EQ(allowance.used(), 0u);
        EXPECT_FALSE(allowance.exceeded());
    }
    {
        // 1024 * 1024 bytes, which the message below shows as 1048576.
        Xml::ReadAllowance allowance(1024 * 1024);
        XmlTest::StringInStream in(distinct);
        DocumentReader reader;
        Charging handler(nullptr, 0);
        EXPECT_FALSE(reader.parse(in, handler, &allowance));
        EXPECT_TRUE(reader.limitReached());
        EXPECT_EQ(reader.getErrorMessage().find(
                      "reading it takes more memory than the 1048576 bytes allowed at line 1"),
                  0u)
            << reader.getErrorMessage();
        // The read stopped before the last element was reached.
        EXPECT_LT(handler.elements, 100001u);
    }
    {
        // What the handler charges stops the read at the element that passes the limit.
        Xml::ReadAllowance allowance(1000 * 1000);
        XmlTest::StringInStream in(distinct);
        DocumentReader reader;
        Charging handler(&allowance, 1000);
        EXPECT_FALSE(reader.parse(in, handler, &allowance));
        EXPECT_TRUE(reader.limitReached());
        EXPECT_LT(handler.elements, 1000u);
        // A reader is used again without the limit of its last read.
        XmlTest::StringInStream again(distinct);
        Charging free(nullptr, 0);
        EXPECT_TRUE(reader.parse(again, free));
        EXPECT_FALSE(reader.limitReached());
    }
}
