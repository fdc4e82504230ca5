// Replies and the small parsers of reply texts; the FTP exception.
#include <KelNet/FTPConnectionImp.h>
#include <KelNet/FTPException.h>
#include <KelNet/FTPResponse.h>

#include <gtest/gtest.h>

using namespace KelNet;

// The code comes from the text before the first blank and the text from the last line after its
// blank. With no blank ("200"), both are 0 and empty; digits that are not a number give 0; an
// overflowing code clamps to LONG_MAX. GetResponseData always returns the raw reply unchanged.
TEST(FTPResponse, TakesCodeAndTextFromTheFirstBlank) {
    const struct {
        const char* reply;
        long code;
        const char* text;
    } cases[] = {
        {"220 ready\r\n", 220, "ready"},
        {"220-first\r\n220-second\r\n220 last\r\n", 220, "last"},
        {"230 a b  c\r\n", 230, "a b  c"},
        {"200\r\n", 0, ""},
        {"abc text\r\n", 0, "text"},
        {"150 no line end", 150, ""},
        {"99999999999999999999999 x\n", LONG_MAX, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        FTPResponse reply(c.reply);
        EXPECT_EQ(reply.GetResponseCode(), c.code);
        EXPECT_EQ(reply.GetResponseText(), c.text);
        EXPECT_EQ(reply.GetResponseData(), c.reply);
    }
    FTPResponse reply("200 fine\r\n");
    EXPECT_TRUE(reply.CommandOK());
    // ResetResponse empties the code, the text and the raw data.
    reply.ResetResponse();
    EXPECT_EQ(reply.GetResponseCode(), 0);
    EXPECT_EQ(reply.GetResponseText(), "");
    EXPECT_EQ(reply.GetResponseData(), "");
}

// A hyphen after the code opens a multi-line reply, which ends only with a line carrying the same
// code and a blank. "221 other" does not close "220-". CR, LF or CR LF all end lines, trailing
// empty lines are allowed, but text after the closing line makes the reply incomplete.
TEST(FTPResponse, KnowsWhenAReplyIsComplete) {
    const struct {
        const char* text;
        bool complete;
    } cases[] = {
        {"220 ready\r\n", true},
        {"22", true},
        {"220-first\r\n", false},
        {"220-first", false},
        {"220-first\r\n220-second\r\n", false},
        {"220-first\r\n221 other\r\n", false},
        {"220-first\r\n220-\r\n", false},
        {"220-first\r\n220 last\r\n", true},
        {"220-first\n220 last\n", true},
        {"220-first\r220 last\r", true},
        {"220-first\r\n  text\r\n220 last\r\n\r\n", true},
        {"220-first\r\n220 last\r\nmore\r\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsCompleteFTPReply(c.text), c.complete) << c.text;
}

// The port is p1*256+p2: 19*256+137=5001 and 156*256+65=40001. In "1,300" the last field keeps
// only its low eight bits, 256+44. Parentheses are optional but must be balanced, and text without
// "mode" is rejected.
TEST(FTPParsers, PassiveReply) {
    const struct {
        const char* text;
        bool ok;
        const char* dotted;
        std::uint16_t port;
    } cases[] = {
        {"entering passive mode (192,168,1,2,19,137)", true, "192.168.1.2", 5001},
        {"entering passive mode (127,0,0,1,156,65).", true, "127.0.0.1", 40001},
        {"entering passive mode 10,0,0,1,1,2 ", true, "10.0.0.1", 258},
        {"mode (1,2,3,4,1,300)", true, "1.2.3.4", 256 + 44},
        {"entering passive mode (192,168,1,2,19,137", false, "", 0},
        {"entering passive (192,168,1,2,19,137)", false, "", 0},
        {"entering passive mode (192,168,1)", false, "", 0},
        {"mode", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string dotted;
        std::uint16_t port = 0;
        // ASSERT ends the test on a wrong result, since the address checks that follow only mean
        // something when parsing succeeded.
        ASSERT_EQ(ParsePassiveReply(c.text, dotted, port), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(dotted, c.dotted);
        EXPECT_EQ(port, c.port);
    }
}

// The number before " bytes)" is read with C prefixes: 0x10 is 16, and 017 is octal 15. No number
// gives 0. For the directory, the text between the first two quotes is taken and doubled quotes
// are not undone, so "/a ""b"" c" yields "/a ". Fewer than two quotes gives an empty string.
TEST(FTPParsers, AnnouncedSizeAndDirectory) {
    EXPECT_EQ(ParseAnnouncedSize("Opening data connection for a.bin (1234 bytes)"), 1234u);
    EXPECT_EQ(ParseAnnouncedSize("Opening BINARY mode data connection for x (0x10 bytes)"), 16u);
    EXPECT_EQ(ParseAnnouncedSize("(017 bytes)"), 15u);
    EXPECT_EQ(ParseAnnouncedSize("Opening data connection"), 0u);
    EXPECT_EQ(ParseAnnouncedSize("Data (unknown size)"), 0u);
    EXPECT_EQ(ParseDirectoryReply("\"/home/x\" is the current directory"), "/home/x");
    EXPECT_EQ(ParseDirectoryReply("\"/a \"\"b\"\" c\" is current"), "/a ");
    EXPECT_EQ(ParseDirectoryReply("no quotes"), "");
    EXPECT_EQ(ParseDirectoryReply("one \" quote"), "");
}

// Throw with a reply puts the reply code into error(), its text into errorString() and a copy of
// the whole reply into response(); message() joins family name, context, code and text. clone()
// keeps the response. Throw without a reply gives error 0.
TEST(FTPException, CarriesTheReply) {
    const FTPResponse reply("550 No such file\r\n");
    try {
        FTPException::Throw(reply, "RETR command failed");
    } catch (const ErrorException& e) {
        EXPECT_STREQ(e.what(), "RETR command failed");
        EXPECT_EQ(e.error(), 550);
        EXPECT_EQ(e.family(), 0x66747065u);
        EXPECT_STREQ(e.familyName(), "FTP error");
        std::string text;
        EXPECT_EQ(e.errorString(text), "No such file");
        EXPECT_EQ(e.message(text), "FTP error. RETR command failed. (550) No such file");
        const auto* ftp = dynamic_cast<const FTPException*>(&e);
        ASSERT_NE(ftp, nullptr);
        EXPECT_EQ(ftp->response().GetResponseData(), "550 No such file\r\n");
        std::unique_ptr<Exception> copy(e.clone());
        EXPECT_EQ(dynamic_cast<FTPException&>(*copy).response().GetResponseCode(), 550);
    }
    try {
        FTPException::Throw("Command too long");
    } catch (const FTPException& e) {
        EXPECT_EQ(e.error(), 0);
        EXPECT_EQ(e.response().GetResponseCode(), 0);
    }
}
