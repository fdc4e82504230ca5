/*
 * Unit tests for HTTPResponse that pin its exact wire image, its status-line and body parsing, and
 * how it owns its body. Write renders a response through WriteResponse into a string, so each
 * expectation compares every byte, including the blank line and header order. SetResponse is
 * driven through a table of well-formed and malformed texts, and each case checks the result,
 * version, code, reason and body. Further tests cover reset, copy construction, assignment and
 * self-assignment of an owned body, and a body that has no text part.
 */
#include <KelNet/HTTPResponse.h>
#include <KelNet/Private/Source/HTTPText.h>
#include <KelSys/DebugLog.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

using namespace KelNet;

namespace {

std::string Write(const HTTPResponse& r) {
    std::ostringstream os;
    WriteResponse(os, r);
    return os.str();
}

TEST(HTTPResponseTest, WriteImages) {
    HTTPResponse bad;
    bad.SetCode(HTTPResponse::kBadRequest, "");
    // An empty reason still leaves the space after the code: "400 " followed directly by CRLF.
    EXPECT_EQ(Write(bad), "HTTP/1.0 400 \r\n\r\n");
    bad.SetCode(HTTPResponse::kBadRequest, "Bad Request");
    EXPECT_EQ(Write(bad), "HTTP/1.0 400 Bad Request\r\n\r\n");

    HTTPResponse ok;
    ok.SetCode(HTTPResponse::kOK, "OK");
    ok.SetBody("abc");
    ok.GetBody()->GetHeader().SetField("Content-Type", "text/xml");
    // Content-Length, derived from the 3-byte body, is written ahead of the explicitly set
    // Content-Type, so the expected text also fixes the header order.
    EXPECT_EQ(Write(ok),
              "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Type: text/xml\r\n\r\nabc");
    EXPECT_TRUE(ok.CommandOK());
    EXPECT_EQ(ok.GetResponseBody(), "abc");
    // 524288000 is 500 × 1024 × 1024.
    EXPECT_EQ(HTTPResponse::kMaxLength, 524288000UL);
}

TEST(HTTPResponseTest, SetResponseTable) {
    struct Case {
        std::string text;
        bool result;
        std::string version;
        long code;
        std::string reason;
        std::string body;
    };
    // The status code is not checked for three digits ("20" parses as 20). A text with no space
    // fails and leaves the default "HTTP/1.0". Any first token is taken as the version ("A"). A
    // body shorter than its Content-Length (5 of 9) fails and leaves the body empty.
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nno", true,
         "HTTP/1.1", 404, "Not Found", "no"},
        {"HTTP/1.0 200\r\n", true, "HTTP/1.0", 200, "", ""},
        {"HTTP/1.0 20\r\n", true, "HTTP/1.0", 20, "", ""},
        {"HTTP/1.0 200 OK\r", true, "HTTP/1.0", 200, "OK", ""},
        {"X 1", false, "HTTP/1.0", 0, "", ""},
        {"HTTP/1.0\r\n", false, "HTTP/1.0", 0, "", ""},
        {"A \r\n\r\nB", true, "A", 0, "", "B"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nshort", false, "HTTP/1.0", 200, "OK", ""},
    };
    for (const Case& c : cases) {
        // Recreated per case so each parse's log output is captured separately.
        KelSys::DebugLogCapture log(1);
        HTTPResponse r;
        EXPECT_EQ(r.SetResponse(c.text), c.result) << c.text;
        EXPECT_EQ(r.GetProtocolVersion(), c.version) << c.text;
        EXPECT_EQ(r.GetCode(), c.code) << c.text;
        EXPECT_EQ(r.GetResponseText(), c.reason) << c.text;
        EXPECT_EQ(r.GetResponseBody(), c.body) << c.text;
    }
}

// A response text with no body part leaves a body set earlier in place. ResetResponse then drops
// the body and returns code and version to their defaults.
TEST(HTTPResponseTest, EmptyBodyTextKeepsEarlierBody) {
    HTTPResponse r;
    r.SetBody("kept");
    EXPECT_TRUE(r.SetResponse("HTTP/1.0 200 OK\r\n"));
    EXPECT_EQ(r.GetResponseBody(), "kept");
    r.ResetResponse();
    EXPECT_EQ(r.GetBody(), nullptr);
    EXPECT_EQ(r.GetCode(), 0);
    EXPECT_EQ(r.GetProtocolVersion(), "HTTP/1.0");
}

// Copy construction and assignment each give the copy its own body object, so the copy still reads
// "payload" after the source is destroyed. Self-assignment must not lose the body either.
TEST(HTTPResponseTest, CopyOwnsAClonedBody) {
    auto first = std::make_unique<HTTPResponse>();
    first->SetCode(HTTPResponse::kOK, "OK");
    first->SetBody("payload");
    HTTPResponse copy(*first);
    HTTPResponse assigned;
    assigned = *first;
    EXPECT_NE(copy.GetBody(), first->GetBody());
    first.reset();
    EXPECT_EQ(copy.GetResponseBody(), "payload");
    EXPECT_EQ(assigned.GetResponseBody(), "payload");
    HTTPResponse& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.GetResponseBody(), "payload");
    HTTPResponse fromText("HTTP/1.0 500 Oops\r\n\r\n");
    EXPECT_EQ(fromText.GetCode(), 500);
}

// A body object with no text content yields an empty string from GetResponseBody rather than
// failing.
TEST(HTTPResponseTest, BodyWithoutTextContentGivesEmptyText) {
    HTTPResponse r;
    r.SetBody(new MimeMessage());
    EXPECT_EQ(r.GetResponseBody(), "");
    r.SetBody(r.GetBody());  // the same object is kept
    EXPECT_NE(r.GetBody(), nullptr);
}

}  // namespace
