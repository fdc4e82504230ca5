/*
 * Checks MimeHeader, an ordered set of MimeHeaderField key/value pairs that is read from and
 * written to streams in header form. Key lookup, replacement and removal ignore case. Typed
 * accessors parse and rewrite Content-Type (type, subtype, boundary), Content-Transfer-Encoding,
 * Content-Length and Content-ID. The reader stops just after the empty line that ends the header
 * and leaves the rest of the stream unread. It throws when a line starts with a newline character.
 */
#include <KelNet/Exception.h>
#include <KelNet/MimeHeader.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace KelNet;

namespace {

// Collects keys in stored order, so the checks see both the order and the stored spelling of each
// key.
std::vector<std::string> Keys(const MimeHeader& header) {
    std::vector<std::string> keys;
    for (const auto& f : header.GetFields()) keys.push_back(f.GetKey());
    return keys;
}

TEST(MimeHeaderTest, FieldWriterAndPrefixes) {
    std::ostringstream os;
    // A field writes as "key: value", then " (comment)" when a comment is given, then CRLF. A
    // default field writes nothing at all.
    os << MimeHeaderField("X-A", "1", "note") << MimeHeaderField("B", "2") << MimeHeaderField();
    EXPECT_EQ(os.str(), "X-A: 1 (note)\r\nB: 2\r\n");
    // The content and custom checks are case-sensitive, so the lower-case spellings fail, unlike
    // key lookup.
    EXPECT_TRUE(MimeHeaderField("Content-Type", "").IsContentField());
    EXPECT_FALSE(MimeHeaderField("content-type", "").IsContentField());
    EXPECT_TRUE(MimeHeaderField("X-Custom", "").IsCustomField());
    EXPECT_FALSE(MimeHeaderField("x-custom", "").IsCustomField());
}

TEST(MimeHeaderTest, SetFieldKeepsKeyAndPlace) {
    MimeHeader h;
    h.SetField("Content-Type", "a/b");
    h.SetField("Other", "x");
    // Setting an existing key in another case replaces only the value. The first spelling
    // "Content-Type" and its place before "Other" stay.
    h.SetField("content-type", "text/plain");
    EXPECT_EQ(Keys(h), (std::vector<std::string>{"Content-Type", "Other"}));
    EXPECT_EQ(h.GetField("CONTENT-TYPE").GetValue(), "text/plain");
}

TEST(MimeHeaderTest, RemoveFieldIgnoresCaseAndGetFieldThrows) {
    MimeHeader h;
    std::istringstream in("x-a: 3\r\nX-A: 4\r\nB: 2\r\n\r\n");
    h.InputFromStream(in);
    // RemoveField matches without regard to case, so the field read as "x-a"/"X-A" goes. GetField
    // on a missing key then throws NoObjectException rather than returning an empty field.
    h.RemoveField("X-A");
    EXPECT_EQ(Keys(h), std::vector<std::string>{"B"});
    EXPECT_THROW(h.GetField("X-A"), NoObjectException);
    EXPECT_FALSE(h.HasField("x-a"));
}

TEST(MimeHeaderTest, ContentTypeAccessors) {
    struct Case {
        const char* value;
        MimeHeader::ContentType type;
        const char* subtype;
        const char* boundary;
    };
    // The main type before the slash is compared without case. No slash, an empty main type, or an
    // unlisted one gives kUnknownContentType. The subtype is all text after the first slash,
    // parameters included, or the whole value when there is no slash. The boundary comes from
    // "boundary=" with any quotes removed; it is empty for every non-multipart value here.
    const Case cases[] = {
        {"text/xml; charset=utf-8", MimeHeader::kText, "xml; charset=utf-8", ""},
        {"TEXT/plain", MimeHeader::kText, "plain", ""},
        {"text", MimeHeader::kUnknownContentType, "text", ""},
        {"/x", MimeHeader::kUnknownContentType, "x", ""},
        {"chemical/x-pdb", MimeHeader::kUnknownContentType, "x-pdb", ""},
        {"multipart/related; boundary=abc", MimeHeader::kMultipart, "related; boundary=abc", "abc"},
        {"multipart/related; boundary=\"abc\"", MimeHeader::kMultipart, "related; boundary=\"abc\"",
         "abc"},
        {"boundary=x", MimeHeader::kUnknownContentType, "boundary=x", ""},
        {"message/rfc822", MimeHeader::kMessage, "rfc822", ""},
    };
    for (const Case& c : cases) {
        MimeHeader h;
        h.SetField("Content-Type", c.value);
        EXPECT_EQ(h.GetContentType(), c.type) << c.value;
        EXPECT_EQ(h.GetContentSubType(), c.subtype) << c.value;
        EXPECT_EQ(h.GetBoundary(), c.boundary) << c.value;
    }
    // With no Content-Type field the type is kNoContentType, which is distinct from
    // kUnknownContentType.
    EXPECT_EQ(MimeHeader().GetContentType(), MimeHeader::kNoContentType);
}

TEST(MimeHeaderTest, TypedSettersRewriteTheValue) {
    // SetContentType rebuilds the value from type name, subtype and boundary. Both the quoted and
    // the unquoted input therefore end with a quoted boundary.
    for (const char* value :
         {"multipart/related; boundary=abc", "multipart/related; boundary=\"abc\""}) {
        MimeHeader h;
        h.SetField("Content-Type", value);
        h.SetContentType(MimeHeader::kMultipart);
        EXPECT_EQ(h.GetField("Content-Type").GetValue(), "multipart/related; boundary=\"abc\"");
    }
    MimeHeader h;
    h.SetField("Content-Type", "text/xml; charset=utf-8");
    // SetContentSubType replaces everything after the slash, parameters included, so the charset
    // is dropped.
    h.SetContentSubType("xml");
    EXPECT_EQ(h.GetField("Content-Type").GetValue(), "text/xml");
    MimeHeader fresh;
    // On a header without the field, SetContentType creates it with the bare type name. The
    // subtype is stored as given, trailing space included, and the boundary is appended after "; "
    // in quotes.
    fresh.SetContentType(MimeHeader::kText);
    EXPECT_EQ(fresh.GetField("Content-Type").GetValue(), "text");
    fresh.SetContentSubType("xml ");
    fresh.SetBoundary("b1");
    EXPECT_EQ(fresh.GetField("Content-Type").GetValue(), "text/xml ; boundary=\"b1\"");
}

TEST(MimeHeaderTest, TransferEncodingLengthAndID) {
    // Encoding names match without case. "X-" followed by at least one character gives kXToken,
    // while a bare "x-" and any unlisted name fall back to k7Bit.
    const std::pair<const char*, MimeHeader::ContentTransferEncoding> encodings[] = {
        {"7bit", MimeHeader::k7Bit},     {"Quoted-Printable", MimeHeader::kQuotedPrintable},
        {"BASE64", MimeHeader::kBase64}, {"8bit", MimeHeader::k8Bit},
        {"binary", MimeHeader::kBinary}, {"X-custom", MimeHeader::kXToken},
        {"x-", MimeHeader::k7Bit},       {"gzip", MimeHeader::k7Bit},
    };
    for (const auto& [value, encoding] : encodings) {
        MimeHeader h;
        h.SetField("Content-Transfer-Encoding", value);
        EXPECT_EQ(h.GetContentTransferEncoding(), encoding) << value;
    }
    // Leading spaces and a sign are accepted, and parsing stops at the first non-digit. No digits
    // gives 0. Values beyond the 32-bit range clamp to 2147483647 or -2147483648.
    const std::pair<const char*, long> lengths[] = {{"12abc", 12},
                                                    {"abc", 0},
                                                    {"  -7", -7},
                                                    {"99999999999999999999", 2147483647},
                                                    {"-99999999999999999999", -2147483647L - 1}};
    for (const auto& [value, length] : lengths) {
        MimeHeader h;
        h.SetField("Content-Length", value);
        EXPECT_EQ(h.GetContentLength(), length) << value;
    }
    // With the field absent the length reads as -1.
    EXPECT_EQ(MimeHeader().GetContentLength(), -1);
    MimeHeader h;
    h.SetField("Content-ID", "<part1>");
    // GetContentID strips the angle brackets and SetContentID adds them. A lone "<" yields an
    // empty ID.
    EXPECT_EQ(h.GetContentID(), "part1");
    h.SetContentID("x");
    EXPECT_EQ(h.GetField("Content-ID").GetValue(), "<x>");
    h.SetField("Content-ID", "<");
    EXPECT_EQ(h.GetContentID(), "");
    // A negative length is stored as its decimal text.
    h.SetContentLength(-5);
    EXPECT_EQ(h.GetField("Content-Length").GetValue(), "-5");
}

TEST(MimeHeaderTest, ReaderTable) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string rest;
    };
    // Folded lines, those starting with a space or tab, join the previous value with a single
    // space whatever whitespace they began with. A key ends at its first space, and that line's
    // value is then empty. The reader stores fields in key order. LF CR works as a line end just
    // like CR LF, and a bare CR inside a value is kept.
    const Case cases[] = {
        {"B: 2\r\nA: 1\r\n continued\r\n\r\nbody", {{"A", "1 continued"}, {"B", "2"}}, "body"},
        {"Name With Space: x\r\nNext: y\r\n\r\n", {{"Name", ""}, {"Next", "y"}}, ""},
        {"A: 1\r\nB: 2\r\n", {{"A", "1"}}, ""},  // no empty line: the last field is lost
        {"A:1\n\rB:\t 2\n\r\n\rrest", {{"A", "1"}, {"B", "2"}}, "rest"},
        {"A: x\ry\r\n\r\n", {{"A", "x\ry"}}, ""},
        {"A: 1\r\n\t \t more\r\n\r\n", {{"A", "1 more"}}, ""},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        MimeHeader h;
        in >> h;
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& f : h.GetFields()) got.emplace_back(f.GetKey(), f.GetValue());
        EXPECT_EQ(got, c.fields) << c.text;
        // Takes what the reader left in the stream, to confirm it stopped right after the empty
        // line.
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rest, c.rest) << c.text;
    }
}

TEST(MimeHeaderTest, NewlineAtLineStartThrows) {
    // Each text has a CR or LF where a line should start: at the very beginning, right after a
    // field's CRLF, or two CRs in a row. The header stays empty after the throw even when a field
    // came first, and the error code is -1.
    for (const char* text : {"\rX: 1\r\n\r\n", "A: 1\r\n\nB: 2\r\n\r\n", "\r\r"}) {
        std::istringstream in(text);
        MimeHeader h;
        try {
            in >> h;
            ADD_FAILURE() << "no exception for " << text;
        } catch (const ErrorException& e) {
            EXPECT_EQ(e.error(), -1);
            EXPECT_STREQ(e.what(), "Invalid header (newline character at start of line)");
        }
        EXPECT_TRUE(h.GetFields().empty());
    }
}

TEST(MimeHeaderTest, DuplicateNamesDifferingInCaseBecomeOneField) {
    // Only one field survives, spelled "Host" but carrying the value from the first line.
    std::istringstream in("host: a\r\nHost: b\r\n\r\n");
    MimeHeader h;
    in >> h;
    ASSERT_EQ(h.GetFields().size(), 1u);
    EXPECT_EQ(h.GetFields()[0].GetKey(), "Host");
    EXPECT_EQ(h.GetFields()[0].GetValue(), "a");  // key order: "Host" < "host"
}

TEST(MimeHeaderTest, WriterEndsWithEmptyLine) {
    // An empty header still writes the closing CRLF, and every field is followed by its own CRLF
    // before it.
    MimeHeader h;
    std::ostringstream empty;
    empty << h;
    EXPECT_EQ(empty.str(), "\r\n");
    h.SetField("A", "1");
    std::ostringstream one;
    one << h;
    EXPECT_EQ(one.str(), "A: 1\r\n\r\n");
}

}  // namespace
