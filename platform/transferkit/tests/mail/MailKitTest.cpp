// The mail pieces of the kit that need no server: quoted-printable, the MIME composer, address
// lists, header folding, dates and server replies.
#include <transferkit/MIME.h>
#include <transferkit/NetCode.h>
#include <transferkit/Private/Source/MailText.h>

#include "MailCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using transferkit::MIME;
using transferkit::NetCode;
namespace mailtext = transferkit::mailtext;
using mailcheck::DecodeQuotedPrintable;
using mailcheck::Lines;

namespace {

// Each case shows one encoder rule, e.g. "a=b" becomes "a=3Db" because '=' is byte 0x3D. A bare LF
// becomes CR LF. A lone CR becomes "=0D". A blank or tab just before a line end or at the end of
// the text is escaped ("=20", "=09"), while a tab inside a line stays as it is.
TEST(QuotedPrintableTest, EncodesBodyText) {
    struct Case {
        std::string plain;
        std::string encoded;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a=b", "a=3Db"},
        {"caf\xe9", "caf=E9"},
        {"tab\there", "tab\there"},
        {"blank at end \nnext", "blank at end=20\r\nnext"},
        {"tab at end\t", "tab at end=09"},
        {"lf\nand crlf\r\nend\n", "lf\r\nand crlf\r\nend\r\n"},
        {"lone\rcr", "lone=0Dcr"},
        {std::string("nul\0byte", 8), "nul=00byte"},
        {"\n\n", "\r\n\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(NetCode::EncodeQuotedPrintable(c.plain), c.encoded);
}

// Each input puts an escape, a blank or the text's end right at the 76-character limit. For
// example, 75 x's plus "=" would need 78 characters, so the encoder has to break the line before
// "=3D".
TEST(QuotedPrintableTest, LongLinesGetSoftBreaksWithinSeventySixCharacters) {
    const std::vector<std::string> inputs = {
        std::string(200, 'x'),
        std::string(75, 'x') + "=",         // an escape that does not fit the line
        std::string(74, 'x') + "\xe9\xe9",  // escapes at the limit
        std::string(75, 'x') + " ",         // a blank that ends the text
        std::string(76, 'x'),               // exactly one full line
        std::string(300, ' ') + "x",
    };
    // Strict decoding has to give back the input, so every soft break must be "=" CR LF and must
    // not fall inside an escape.
    for (const auto& plain : inputs) {
        const std::string encoded = NetCode::EncodeQuotedPrintable(plain);
        for (const auto& line : Lines(encoded)) EXPECT_LE(line.size(), 76u) << encoded;
        EXPECT_EQ(DecodeQuotedPrintable(encoded), plain) << encoded;
    }
    // A line of exactly 76 plain characters needs no soft break at all.
    EXPECT_EQ(NetCode::EncodeQuotedPrintable(std::string(76, 'x')), std::string(76, 'x'));
}

TEST(QuotedPrintableTest, RandomBytesRoundTrip) {
    // The fixed seed makes every run encode the same 300 texts, each 0 to 399 random bytes long.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::string plain(random() % 400, '\0');
        for (auto& c : plain) c = static_cast<char>(random() % 256);
        // Line ends come back as CR LF; keep only those so the text must return unchanged.
        std::string normal;
        // Trace of "a\rb\nc\r\n": the lone CR is dropped, the bare LF gets a CR in front, and the
        // existing CR LF is copied once, giving "ab\r\nc\r\n".
        for (std::size_t i = 0; i < plain.size(); ++i) {
            if (plain[i] == '\n' && (normal.empty() || normal.back() != '\r')) normal += '\r';
            if (plain[i] == '\r' && i + 1 < plain.size() && plain[i + 1] == '\n') {
                normal += "\r\n";
                ++i;
                continue;
            }
            if (plain[i] == '\r') continue;
            normal += plain[i];
        }
        const std::string encoded = NetCode::EncodeQuotedPrintable(normal);
        // ASSERT rather than EXPECT stops at the first bad round instead of flooding the log
        // across 300 rounds.
        for (const auto& line : Lines(encoded)) ASSERT_LE(line.size(), 76u);
        // Apart from line ends and tab, the encoded text may hold only printable ASCII, whatever
        // bytes went in.
        for (const char c : encoded) {
            const auto byte = static_cast<unsigned char>(c);
            ASSERT_TRUE(byte == '\r' || byte == '\n' || byte == '\t' || (byte >= 32 && byte < 127));
        }
        ASSERT_EQ(DecodeQuotedPrintable(encoded), normal);
    }
}

// A blank becomes '_', so '_' itself and '=' have to be escaped. Only letters, digits and "!*+-/"
// pass unchanged; for example "Job done?" becomes "Job_done=3F".
TEST(HeaderQTest, EncodesEverythingButSafeCharacters) {
    struct Case {
        std::string plain;
        std::string encoded;
    };
    const Case cases[] = {
        {"\xc4rger", "=C4rger"},          {"Job done?", "Job_done=3F"},
        {"a_b=c", "a=5Fb=3Dc"},           {"Doe, John (x)", "Doe=2C_John_=28x=29"},
        {"tab\tand\x01", "tab=09and=01"}, {"AZaz09!*+-/", "AZaz09!*+-/"},
        {"\"quoted\"", "=22quoted=22"},
    };
    for (const auto& c : cases) EXPECT_EQ(NetCode::EncodeHeaderQ(c.plain), c.encoded);
}

// Gives each test its own new folder under the system temp directory and deletes it, with all its
// contents, when the object goes out of scope.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp needs the name to end in "XXXXXX" and overwrites those characters in the
        // string's own buffer, so the filled-in string becomes the folder path.
        std::string pattern = (std::filesystem::temp_directory_path() / "mailkit-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        mPath = pattern;
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string path = mPath + "/" + name;
        // Binary mode writes the bytes as given, including CR LF. The temporary stream is closed
        // at the end of the statement, so the file is complete before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

// Set as the part's type and expected back verbatim in the message headers.
const char* kTextType = "text/plain; charset=ISO-8859-1; format=flowed";

TEST(MIMETest, OneTextPartIsASinglePartMessage) {
    MIME mime;
    ASSERT_EQ(mime.SetPartCount(1), 0);
    // The literal is split after "\xdf" because a hex escape swallows every following hex digit,
    // so "\xdfe" would be read as a single escape.
    ASSERT_EQ(mime.SetPartDecodedString(0,
                                        "Gr\xfc\xdf"
                                        "e\nline two"),
              0);
    ASSERT_EQ(mime.SetPartEncoding(0, MIME::kQuotedPrintable), 0);
    ASSERT_EQ(mime.SetPartContentType(0, kTextType), 0);
    ASSERT_EQ(mime.Encode(), 0) << mime.LastErrorText();
    // With one part there is no multipart wrapper, so the part's own Content-Type and transfer
    // encoding become message headers.
    EXPECT_EQ(mime.MessageHeaders(), std::string("MIME-Version: 1.0\r\nContent-Type: ") +
                                         kTextType +
                                         "\r\nContent-Transfer-Encoding: quoted-printable\r\n");
    // The Latin-1 bytes 0xFC and 0xDF become "=FC=DF", and the LF becomes CR LF.
    EXPECT_EQ(mime.Message(), "Gr=FC=DFe\r\nline two");
}

TEST(MIMETest, AttachmentsBecomeBase64PartsNamedByTheirFiles) {
    TempFolder folder;
    std::string binary(1000, '\0');
    // Byte i holds i*7 mod 256, so the file contains many different byte values, NUL among them.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
    const std::vector<std::string> files = {
        folder.Write("data.bin", binary),
        folder.Write("empty", ""),
        folder.Write("a b \xc3\xbc.txt", "x"),
        folder.Write("quote\"d", "y"),
    };
    MIME mime;
    ASSERT_EQ(mime.SetPartCount(1 + static_cast<int>(files.size())), 0);
    mime.SetPartDecodedString(0, "text");
    mime.SetPartEncoding(0, MIME::kQuotedPrintable);
    mime.SetPartContentType(0, kTextType);
    for (std::size_t i = 0; i < files.size(); ++i)
        ASSERT_EQ(mime.SetPartDecodedFile(static_cast<int>(i + 1), files[i]), 0);
    ASSERT_EQ(mime.Encode(), 0) << mime.LastErrorText();

    const std::string& headers = mime.MessageHeaders();
    const auto b = headers.find("boundary=\"");
    ASSERT_NE(b, std::string::npos) << headers;
    EXPECT_EQ(headers.rfind("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; ", 0), 0u);
    // Adding 10 skips the ten characters of `boundary="`, and the value ends at the next double
    // quote.
    const std::string boundary = headers.substr(b + 10, headers.find('"', b + 10) - b - 10);
    const auto parts = mailcheck::SplitMultipart(mime.Message(), boundary);
    // SplitMultipart returns nothing when a boundary is out of place, so getting exactly five
    // parts also checks the message's structure.
    ASSERT_EQ(parts.size(), 5u) << mime.Message();
    EXPECT_EQ(parts[0].headers.at("Content-Type"), kTextType);
    EXPECT_EQ(parts[0].body, "text");
    // Plain names are quoted, with an inner '"' escaped by a backslash. The name with blanks and a
    // UTF-8 ü uses the percent-encoded "filename*=UTF-8''" form, where a blank is %20 and ü is
    // %C3%BC.
    const std::vector<std::string> expectedNames = {"filename=\"data.bin\"", "filename=\"empty\"",
                                                    "filename*=UTF-8''a%20b%20%C3%BC.txt",
                                                    "filename=\"quote\\\"d\""};
    const std::vector<std::string> expectedBytes = {binary, "", "x", "y"};
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto& part = parts[i];
        EXPECT_EQ(part.headers.at("Content-Type"), "application/octet-stream");
        EXPECT_EQ(part.headers.at("Content-Transfer-Encoding"), "base64");
        EXPECT_EQ(part.headers.at("Content-Disposition"), "attachment; " + expectedNames[i - 1]);
        for (const auto& line : Lines(part.body)) EXPECT_LE(line.size(), 76u);
        bool ok = false;
        EXPECT_EQ(NetCode::DecodeBase64(part.body, &ok), expectedBytes[i - 1]);
        EXPECT_TRUE(ok);
    }
    // 1000 bytes make 1336 base64 characters, so the first line must be a full 76-character line,
    // which holds 57 bytes.
    EXPECT_EQ(Lines(parts[1].body).front().size(), 76u);
}

TEST(MIMETest, AnAttachmentNameWithALineBreakCannotAddHeaderLines) {
    TempFolder folder;
    const std::string path = folder.Write("x\r\nBcc: y@z", "data");
    MIME mime;
    mime.SetPartCount(2);
    mime.SetPartDecodedString(0, "t");
    mime.SetPartDecodedFile(1, path);
    ASSERT_EQ(mime.Encode(), 0);
    // The CR LF in the file name must not reach the message as a line break. It appears only
    // percent-encoded: %0D%0A, with ':' as %3A, the blank as %20 and '@' as %40.
    EXPECT_EQ(mime.Message().find("\r\nBcc"), std::string::npos);
    EXPECT_NE(mime.Message().find("filename*=UTF-8''x%0D%0ABcc%3A%20y%40z"), std::string::npos);
}

TEST(MIMETest, AMissingFileFailsTheEncoding) {
    TempFolder folder;
    MIME mime;
    mime.SetPartCount(2);
    mime.SetPartDecodedString(0, "text");
    // Setting the path does not check the file; the failure shows up only at Encode, which names
    // the path in its error text and leaves the message empty.
    ASSERT_EQ(mime.SetPartDecodedFile(1, folder.Path() + "/missing"), 0);
    EXPECT_EQ(mime.Encode(), MIME::kErrorFileUnreadable);
    EXPECT_NE(mime.LastErrorText().find("missing"), std::string::npos);
    EXPECT_TRUE(mime.Message().empty());
    // A folder is no file either, and neither is an empty path.
    for (const std::string& path : {folder.Path(), std::string()}) {
        ASSERT_EQ(mime.SetPartDecodedFile(1, path), 0);
        EXPECT_EQ(mime.Encode(), MIME::kErrorFileUnreadable);
    }
}

// Encode with no parts set fails, and part indices run from 0 to count-1. A content type
// containing CR LF or empty, an unknown encoding number, and a path with a NUL are all refused
// when set.
TEST(MIMETest, RefusesBadPartsAndValues) {
    MIME mime;
    EXPECT_EQ(mime.Encode(), MIME::kErrorNoParts);
    EXPECT_EQ(mime.SetPartCount(-1), MIME::kErrorBadValue);
    ASSERT_EQ(mime.SetPartCount(2), 0);
    EXPECT_EQ(mime.SetPartDecodedString(2, "x"), MIME::kErrorBadPart);
    EXPECT_EQ(mime.SetPartDecodedString(-1, "x"), MIME::kErrorBadPart);
    EXPECT_EQ(mime.SetPartEncoding(0, 7), MIME::kErrorBadValue);
    EXPECT_EQ(mime.SetPartContentType(0, "text/plain\r\nBcc: x@y"), MIME::kErrorBadValue);
    EXPECT_EQ(mime.SetPartContentType(0, ""), MIME::kErrorBadValue);
    EXPECT_EQ(mime.SetPartDecodedFile(0, std::string("a\0b", 3)), MIME::kErrorBadValue);
    // Shrinking drops the parts beyond; growing adds default ones.
    ASSERT_EQ(mime.SetPartCount(1), 0);
    EXPECT_EQ(mime.PartCount(), 1);
    mime.SetPartDecodedString(0, "abc");
    // Part 0 never got a valid type or encoding, so it falls back to application/octet-stream with
    // base64, and "abc" encodes to "YWJj" followed by CR LF.
    ASSERT_EQ(mime.Encode(), 0);
    EXPECT_NE(mime.MessageHeaders().find("application/octet-stream"), std::string::npos);
    EXPECT_EQ(mime.Message(), "YWJj\r\n");
}

struct ListCase {
    std::string text;
    // Holds the expected addresses in order, with group members listed in place of their group.
    std::vector<std::string> addresses;  // empty with ok=false: refused
    bool ok;
};

// Commas inside quotes, comments or angle brackets do not split the list, and empty entries are
// skipped. Refused cases include a ';' outside a group, a group without its ';', two addresses
// without a comma, a non-ASCII address, and CR, LF, tab or NUL inside an entry.
TEST(AddressListTest, SplitsAtTopLevelCommasOnly) {
    const ListCase cases[] = {
        {"a@b.example", {"a@b.example"}, true},
        {"John Doe <j@x.example>, k@y.example", {"j@x.example", "k@y.example"}, true},
        {"\"Doe, John\" <j@x.example>, k@y.example", {"j@x.example", "k@y.example"}, true},
        {"a@b.example (c, d), e@f.example", {"a@b.example", "e@f.example"}, true},
        {"\"a <b>\" <c@d.example>", {"c@d.example"}, true},
        {"<\"odd, local\"@d.example>", {"\"odd, local\"@d.example"}, true},
        {"Team: a@b.example, B <c@d.example>;, e@f.example",
         {"a@b.example", "c@d.example", "e@f.example"},
         true},
        {"undisclosed-recipients:;", {}, true},
        {"", {}, true},
        {" , ,a@b.example,", {"a@b.example"}, true},
        {"J\xc3\xb6rg <j@x.example>", {"j@x.example"}, true},
        {"\"unterminated <a@b.example>", {}, false},
        {"<a@b.example", {}, false},
        {"a@b.example>", {}, false},
        {"John Doe", {}, false},
        {"j\xc3\xb6rg@x.example", {}, false},
        {"a@b.example; c@d.example", {}, false},
        {"Team: a@b.example", {}, false},
        {"A <a@b.example> B <c@d.example>", {}, false},
        {"(unterminated comment a@b.example", {}, false},
        {"<>", {}, false},
        {"<a@b.example\tx>", {}, false},
        {"a@b.example\r\nBcc: c@d.example", {}, false},
        {"Name\n <a@b.example>", {}, false},
        {std::string("a@b.example\0", 12), {}, false},
    };
    for (const auto& c : cases) {
        std::vector<mailtext::AddressEntry> entries;
        std::string error;
        const bool ok = mailtext::ParseAddressList(c.text, entries, error);
        EXPECT_EQ(ok, c.ok) << c.text << ": " << error;
        if (!ok) {
            // Every refusal must come with an error text; the addresses are not compared for
            // refused input.
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(mailtext::AddressesOf(entries), c.addresses) << c.text;
    }
}

TEST(AddressListTest, HeaderFormEncodesOnlyNamesOutsideAscii) {
    std::vector<mailtext::AddressEntry> entries;
    std::string error;
    ASSERT_TRUE(mailtext::ParseAddressList(
        "\"Doe, John\" <j@x.example>, \"J\xc3\xb6rg \\\"J\\\"\" <g@x.example>, bare@x.example, "
        "<angle@x.example>, Team: M\xc3\xbcller <m@x.example>;",
        entries, error))
        << error;
    // The ASCII name keeps its quotes, and bare and angle-only addresses stay as written. A
    // non-ASCII name becomes one UTF-8 Q word in which the escaped inner quotes turn into "=22"
    // and blanks into '_'. A group keeps its "Team: ...;" frame.
    EXPECT_EQ(mailtext::FormatAddressList(entries),
              "\"Doe, John\" <j@x.example>, =?UTF-8?Q?J=C3=B6rg_=22J=22?= <g@x.example>, "
              "bare@x.example, <angle@x.example>, Team: =?UTF-8?Q?M=C3=BCller?= <m@x.example>;");
}

TEST(FoldHeaderTest, ShortValuesStayOnOneLine) {
    EXPECT_EQ(mailtext::FoldHeader("Subject", "=?ISO-8859-1?Q?Job_done=3F?="),
              "Subject: =?ISO-8859-1?Q?Job_done=3F?=\r\n");
    // An empty value gives "Subject:" with no blank after the colon.
    EXPECT_EQ(mailtext::FoldHeader("Subject", ""), "Subject:\r\n");
}

TEST(FoldHeaderTest, LongEncodedWordsSplitIntoWholeCharacters) {
    std::string euros;
    for (int i = 0; i < 60; ++i) euros += "\xe2\x82\xac";
    // Prefixes of one to three letters move the cuts across every byte of a character.
    for (const auto& plain : {std::string(200, '\xe4'), euros, "x" + euros, "xx" + euros,
                              "xxx" + euros, "ab\xf0\x9f\x98\x80" + euros}) {
        // The 200 bytes of 0xE4 are one-byte Latin-1 text, so only the other inputs are checked
        // for whole UTF-8 characters.
        const bool utf8 = plain != std::string(200, '\xe4');
        const std::string charset = utf8 ? "UTF-8" : "ISO-8859-1";
        const std::string word = "=?" + charset + "?Q?" + NetCode::EncodeHeaderQ(plain) + "?=";
        const std::string folded = mailtext::FoldHeader("Subject", word);
        std::string decoded;
        for (const auto& line : Lines(folded)) {
            EXPECT_LE(line.size(), mailtext::kHeaderLineLimit) << folded;
            const std::string body =
                line.rfind("Subject: ", 0) == 0 ? line.substr(9) : line.substr(1);
            // Each folded line must carry exactly one complete encoded word, not two words joined
            // by a blank.
            ASSERT_EQ(body.find(' '), std::string::npos) << folded;
            EXPECT_LE(body.size(), mailtext::kEncodedWordLimit);
            std::string piece;
            EXPECT_TRUE(mailcheck::DecodeQWord(body, charset, piece)) << body;
            if (utf8) {
                EXPECT_TRUE(mailcheck::IsWholeUtf8(piece)) << body;
            }
            decoded += piece;
        }
        EXPECT_EQ(decoded, plain);
    }
}

TEST(FoldHeaderTest, PlainTextFoldsAtBlanksAndUnfoldsToTheValue) {
    std::string value;
    // Words 0, 7, 14, 21, 28 and 35 are followed by two blanks (e.g. "word0  "). This checks that
    // folding neither drops nor merges blanks.
    for (int i = 0; i < 40; ++i) value += "word" + std::to_string(i) + (i % 7 == 0 ? "  " : " ");
    value += "\"quoted string with blanks that stays whole, quoted string with blanks\"";
    const std::string folded = mailtext::FoldHeader("To", value);
    EXPECT_GT(Lines(folded).size(), 2u);
    for (const auto& line : Lines(folded)) {
        EXPECT_LE(line.size(), 76u);
        EXPECT_NE(line.find_first_not_of(' '), std::string::npos) << "blank-only line";
    }
    std::string unfolded = folded;
    // Removing only the CR LF keeps the blank that followed it, so unfolding must give back the
    // value exactly.
    for (auto at = unfolded.find("\r\n "); at != std::string::npos; at = unfolded.find("\r\n "))
        unfolded.erase(at, 2);
    EXPECT_EQ(unfolded, "To: " + value + "\r\n");
    EXPECT_NE(
        folded.find("\"quoted string with blanks that stays whole, quoted string with blanks\""),
        std::string::npos);
}

TEST(MailDateTest, WritesEnglishNamesAndTheZoneOffset) {
    // The value is copied at once because a later setenv may overwrite the string that getenv
    // points to.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC0", 1);
    // tzset makes the new TZ take effect for local-time conversion.
    tzset();
    EXPECT_EQ(mailtext::FormatDate(0), "Thu, 01 Jan 1970 00:00:00 +0000");
    // In POSIX TZ strings the sign is inverted: "XST-5:30" is 5:30 east of UTC and "YST8" is 8
    // hours west. Both expected strings are the same instant, 10:00 UTC.
    setenv("TZ", "XST-5:30", 1);
    tzset();
    EXPECT_EQ(mailtext::FormatDate(1709632800), "Tue, 05 Mar 2024 15:30:00 +0530");
    setenv("TZ", "YST8", 1);
    tzset();
    EXPECT_EQ(mailtext::FormatDate(1709632800), "Tue, 05 Mar 2024 02:00:00 -0800");
    // Puts back the caller's TZ, or its absence, so later tests see the zone they started with.
    if (old) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(ReplyLogTest, KeepsTheLastFailureReply) {
    mailtext::ReplyLog log;
    log.TakeLine("220 peer.test ESMTP\r\n");
    log.TakeLine("250-peer.test\r\n");
    // 2xx replies are not failures, so the code stays 0.
    log.TakeLine("250 AUTH LOGIN PLAIN\r\n");
    EXPECT_EQ(log.FailureCode(), 0);
    log.TakeLine("550-5.1.1 first line\r\n");
    log.TakeLine("550 5.1.1 second line\r\n");
    EXPECT_EQ(log.FailureCode(), 550);
    // A multi-line reply ("550-" lines up to the "550 " line) keeps its code once, followed by
    // each line's text joined with blanks.
    EXPECT_EQ(log.FailureText(), "550 5.1.1 first line 5.1.1 second line");
    // Goodbye after the failure does not hide it; lines that are no reply are skipped.
    log.TakeLine("221 Bye\r\n");
    log.TakeLine("garbage\r\n");
    // Lines that do not start with three digits followed by a blank, a '-' or the end of the line
    // are ignored, and so is "55", which is too short.
    log.TakeLine("5x0 nope\r\n");
    log.TakeLine("55");
    EXPECT_EQ(log.FailureCode(), 550);
    // A later failure replaces the earlier one, and a line without CR LF is accepted as well.
    log.TakeLine("535 5.7.8 Authentication credentials invalid");
    EXPECT_EQ(log.FailureCode(), 535);
    EXPECT_EQ(log.FailureText(), "535 5.7.8 Authentication credentials invalid");
    log.TakeLine("421");
    EXPECT_EQ(log.FailureText(), "421");
    log.Clear();
    EXPECT_EQ(log.FailureCode(), 0);
}

TEST(ReplyLogTest, AnEndlessReplyIsCut) {
    mailtext::ReplyLog log;
    // 10000 continuation lines of 104 characters each. The stored text is cut to kReplyTextLimit
    // while the code 451 is kept.
    for (int i = 0; i < 10000; ++i) log.TakeLine("451-" + std::string(100, 'x'));
    log.TakeLine("451 end");
    EXPECT_EQ(log.FailureCode(), 451);
    EXPECT_LE(log.FailureText().size(), mailtext::kReplyTextLimit);
}

}  // namespace
