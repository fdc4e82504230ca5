/*
 * Checks MimeParser, which reads a header and then picks the content object from the content type:
 * text, nested message, multipart, or none for unsupported types. ParseMessage returns an owning
 * pointer, or null after a debug-log entry when parsing fails. The stream operators on messages
 * and contents throw ErrorException instead. Clone copies the whole content tree, the writer puts
 * the real Content-Length on the text it writes, and very deep nesting is refused.
 */
#include <KelNet/Exception.h>
#include <KelNet/MimeMessage.h>
#include <KelNet/MimeParser.h>
#include <KelSys/DebugLog.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace KelNet;

namespace {

// ParseMessage hands over ownership or returns null, so the unique_ptr both frees the message and
// lets checks test for failure.
std::unique_ptr<MimeMessage> Parse(const std::string& text) {
    return std::unique_ptr<MimeMessage>(MimeParser().ParseMessage(text));
}

// Collects the text of every leaf content in order. A message without content yields an empty
// list.
std::vector<std::string> Texts(const MimeMessage& m) {
    std::vector<std::string> texts;
    if (m.GetContent() != nullptr) m.GetContent()->GetContentRecursively(texts);
    return texts;
}

std::string Render(const MimeMessage& m) {
    std::ostringstream os;
    os << m;
    return os.str();
}

TEST(MimeMessageTest, TextContentAgainstContentLength) {
    // A Content-Length shorter than the body cuts the text to that many bytes: 5 of "abcdefgh"
    // gives "abcde". A longer one makes the parse fail, log the mismatch at level 1 under
    // "KelNet", and return null.
    auto cut = Parse("Content-Type: text/xml\r\nContent-Length: 5\r\n\r\nabcdefgh");
    ASSERT_TRUE(cut);
    EXPECT_EQ(Texts(*cut), std::vector<std::string>{"abcde"});
    EXPECT_EQ(cut->GetHeader().GetContentLength(), 5);

    KelSys::DebugLogCapture log(1);
    EXPECT_FALSE(Parse("Content-Type: text/xml\r\nContent-Length: 9\r\n\r\nabcdefgh"));
    EXPECT_TRUE(log.Contains("Content-Length and content's length don't match!"));
    const auto entries = log.GetEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().category, "KelNet");
    EXPECT_EQ(entries.back().unit, "KelNet/Private/Source/KNMimeParser");
    EXPECT_EQ(entries.back().level, 1);
}

TEST(MimeMessageTest, NoContentTypeReadsTheRest) {
    // With no Content-Type the body is taken as text up to the end of the input. The parsed
    // header's Content-Length then becomes that byte count: "all of\r\nthis" is 12 bytes.
    auto m = Parse("X-A: 1\r\n\r\nall of\r\nthis");
    ASSERT_TRUE(m);
    EXPECT_EQ(Texts(*m), std::vector<std::string>{"all of\r\nthis"});
    EXPECT_EQ(m->GetHeader().GetContentLength(), 12);
}

TEST(MimeMessageTest, UnsupportedTypeGivesMessageWithoutContent) {
    KelSys::DebugLogCapture log(1);
    // An unlisted main type still yields a message that has its header but no content, and the
    // offending value is logged.
    auto m = Parse("Content-Type: chemical/x-pdb\r\n\r\ndata");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->HasContent());
    EXPECT_TRUE(log.Contains("Invalid content type while parsing MIME message: chemical/x-pdb"));
}

TEST(MimeMessageTest, WriterSetsLengthOnACopy) {
    MimeMessage m;
    m.GetHeader().SetField("content-length", "99");
    auto* text = new MimeTextContent(m.GetHeader());
    m.SetContent(text);
    text->SetContent("hello");
    m.GetHeader().SetField("content-length", "99");
    // The written text carries Content-Length 5, the size of "hello", under the key spelling
    // "content-length". The message's own header keeps "99". An empty message writes only the
    // closing CRLF.
    EXPECT_EQ(Render(m), "content-length: 5\r\n\r\nhello");
    EXPECT_EQ(m.GetHeader().GetField("Content-Length").GetValue(), "99");
    MimeMessage empty;
    EXPECT_EQ(Render(empty), "\r\n");
}

TEST(MimeMessageTest, HugeContentLengthDoesNotReserveIt) {
    // Only what arrives is kept; the claim merely makes the length check fail.
    KelSys::DebugLogCapture log(1);
    EXPECT_FALSE(Parse("Content-Length: 2000000000\r\n\r\nsmall"));
    MimeHeader header;
    header.SetField("Content-Length", "2000000000");
    // Building text content from a header that claims 2000000000 bytes reserves less than 1 MiB (1
    // << 20) up front.
    MimeTextContent content(header);
    EXPECT_LT(content.GetContent().capacity(), 1u << 20);
}

// With boundary "b", the "pre\r\n" before the first delimiter is the preamble. The second part has
// an empty header, so it has no Content-Type and is read as text. The CRLF before each delimiter
// belongs to the delimiter, not to the part.
const char kMultipart[] =
    "Content-Type: multipart/related; boundary=b\r\n\r\n"
    "pre\r\n--b\r\nContent-Type: text/plain\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b--\r\nepilogue";

TEST(MimeMessageTest, MultipartReader) {
    std::istringstream in(kMultipart);
    std::unique_ptr<MimeMessage> m(MimeParser().ParseMessage(in));
    ASSERT_TRUE(m);
    auto* multi = dynamic_cast<MimeMultiPartContent*>(m->GetContent());
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(multi->GetPreamble(), "pre\r\n");
    EXPECT_EQ(multi->GetParts().size(), 2u);
    EXPECT_EQ(Texts(*m), (std::vector<std::string>{"one", "two"}));
    // Reading stops right after "--b--", so the CRLF and the epilogue stay in the stream.
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, "\r\nepilogue");
    EXPECT_EQ(m->GetHeader().GetField("Content-Type").GetValue(),
              "multipart/mixed; boundary=\"b\"");
}

TEST(MimeMessageTest, MultipartErrors) {
    struct Case {
        std::string body;
        const char* error;  // null: parses
        std::vector<std::string> texts;
    };
    // A line that starts with the delimiter but goes on ("--bx") throws. A foreign delimiter
    // inside a part ("--c") stays part of the text. A first delimiter other than "--b" throws
    // "Wrong boundary", and input that ends inside a part throws as well. "--b--" alone gives no
    // parts. These errors carry code 0, not the -1 of header errors.
    const Case cases[] = {
        {"--b\r\n\r\none\r\n--bx\r\n", "Invalid MIME: Invalid boundary", {}},
        {"--b\r\n\r\none\r\n--c\r\n--b--", nullptr, {"one\r\n--c"}},
        {"--x\r\n", "Invalid MIME: Wrong boundary", {}},
        {"--b\r\n\r\nunfinished", "Invalid MIME message", {}},
        {"--b--", nullptr, {}},
    };
    for (const Case& c : cases) {
        MimeHeader header;
        header.SetField("Content-Type", "multipart/mixed; boundary=b");
        MimeMultiPartContent content(header);
        std::istringstream in(c.body);
        if (c.error != nullptr) {
            try {
                in >> content;
                ADD_FAILURE() << c.body;
            } catch (const ErrorException& e) {
                EXPECT_STREQ(e.what(), c.error) << c.body;
                EXPECT_EQ(e.error(), 0);
            }
        } else {
            in >> content;
            std::vector<std::string> texts;
            content.GetContentRecursively(texts);
            EXPECT_EQ(texts, c.texts) << c.body;
        }
    }
}

TEST(MimeMessageTest, MultipartWriteReadRoundTripCloneAndLookup) {
    MimeMessage m;
    m.GetHeader().SetField("Content-Type", "multipart/related; boundary=b");
    auto* multi = new MimeMultiPartContent(m.GetHeader());
    m.SetContent(multi);
    // Writing throws while the multipart still has no parts.
    EXPECT_THROW(Render(m), ErrorException);
    for (const char* text : {"one", "two"}) {
        auto* part = new MimeMessage();
        part->GetHeader().SetContentID(std::string("id-") + text);
        auto* content = new MimeTextContent(part->GetHeader());
        content->SetContent(text);
        part->SetContent(content);
        multi->AddPart(part);
    }
    // A null part never shows up as a part: both the round trip and the clone see two.
    multi->AddPart(nullptr);
    multi->SetPreamble("preamble");
    auto back = Parse(Render(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(Texts(*back), (std::vector<std::string>{"one", "two"}));
    // GetPart finds a part by its Content-ID without angle brackets and returns null when none
    // matches.
    ASSERT_NE(multi->GetPart("id-two"), nullptr);
    EXPECT_EQ(multi->GetPart("id-two")->GetHeader().GetContentID(), "id-two");
    EXPECT_EQ(multi->GetPart("id-three"), nullptr);

    // The clone copies the parts but not the preamble. The copied content refers to the copy's own
    // header, not the original's.
    std::unique_ptr<MimeMessage> copy(m.Clone());
    auto* copied = dynamic_cast<MimeMultiPartContent*>(copy->GetContent());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->GetParts().size(), 2u);
    EXPECT_EQ(copied->GetPreamble(), "");
    EXPECT_EQ(&copied->GetHeader(), &copy->GetHeader());
}

TEST(MimeMessageTest, NestedMessageContent) {
    auto m = Parse("Content-Type: message/rfc822\r\n\r\nContent-Type: text/plain\r\n\r\ninner");
    ASSERT_TRUE(m);
    EXPECT_EQ(Texts(*m), std::vector<std::string>{"inner"});
    // The clone outlives the original, so the nested message and its text were copied rather than
    // shared.
    std::unique_ptr<MimeMessage> copy(m->Clone());
    m.reset();
    EXPECT_EQ(Texts(*copy), std::vector<std::string>{"inner"});
}

TEST(MimeMessageTest, DeepNestingIsRefusedWithoutCrash) {
    KelSys::DebugLogCapture log(1);
    std::string deep;
    // Each of the 10000 headers opens another nested message. The parser refuses the input with
    // "Invalid MIME message" instead of descending through all of them.
    for (int i = 0; i < 10000; ++i) deep += "Content-Type: message/x\r\n\r\n";
    deep += "end";
    EXPECT_FALSE(Parse(deep));
    EXPECT_TRUE(log.Contains("Invalid MIME message"));

    std::string multi = "Content-Type: text/plain\r\n\r\ncore";
    for (int i = 0; i < 200; ++i) {
        // Each level gets its own boundary, "b0z", "b1z" and so on. The trailing "z" keeps one
        // boundary from being a prefix of another, as "b1" would be of "b10", which the reader
        // treats as an invalid boundary.
        const std::string b = "b" + std::to_string(i) + "z";
        multi = "Content-Type: multipart/x; boundary=" + b + "\r\n\r\n--" + b + "\r\n" + multi +
                "\r\n--" + b + "--";
    }
    // Parts that cannot be read are dropped: the innermost text is never reached.
    auto outer = Parse(multi);
    // The outer parse may succeed or fail. Only when it succeeds must no text come through.
    if (outer) {
        EXPECT_TRUE(Texts(*outer).empty());
    }

    // Below the limit nesting still works.
    std::string shallow;
    // Ten nested messages stay within what the parser accepts.
    for (int i = 0; i < 10; ++i) shallow += "Content-Type: message/x\r\n\r\n";
    shallow += "Content-Type: text/plain\r\n\r\nend";
    auto ok = Parse(shallow);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Texts(*ok), std::vector<std::string>{"end"});
}

TEST(MimeMessageTest, StreamReaderThrowsWhenNothingParses) {
    // The body is shorter than the claimed 50 bytes, so the stream reader throws. The old "Old"
    // field is gone afterwards, so the message is cleared even though reading failed.
    std::istringstream in("Content-Type: text/plain\r\nContent-Length: 50\r\n\r\nshort");
    MimeMessage m;
    m.GetHeader().SetField("Old", "x");
    KelSys::DebugLogCapture log(1);
    EXPECT_THROW(in >> m, ErrorException);
    EXPECT_FALSE(m.GetHeader().HasField("Old"));
}

TEST(MimeMessageTest, ParserTypeTableAndEmptyText) {
    // A missing content type is read as text, while an unknown one is unsupported.
    EXPECT_EQ(MimeParser::GetMessageTypeForContentType(MimeHeader::kNoContentType),
              MimeParser::kTextMessage);
    EXPECT_EQ(MimeParser::GetMessageTypeForContentType(MimeHeader::kMessage),
              MimeParser::kEncapsulatedMessage);
    EXPECT_EQ(MimeParser::GetMessageTypeForContentType(MimeHeader::kMultipart),
              MimeParser::kMultipartMessage);
    EXPECT_EQ(MimeParser::GetMessageTypeForContentType(MimeHeader::kUnknownContentType),
              MimeParser::kUnsupportedMessage);
    // Empty input parses to nothing.
    EXPECT_FALSE(Parse(""));
    EXPECT_EQ(MimeParser::CR, '\r');
    EXPECT_EQ(MimeParser::LF, '\n');
}

}  // namespace
