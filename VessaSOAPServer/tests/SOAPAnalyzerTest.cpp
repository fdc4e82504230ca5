/*
 * Checks how KelSOAP::SOAPAnalyzer::IsComplete decides whether the bytes received so far make a
 * whole SOAP request over HTTP. The head must first end with its blank line. After that, a
 * readable nonzero Content-Length decides on its own by comparison with the bytes after the head.
 * Otherwise the text is whole once an Envelope end tag, under any namespace prefix, starts within
 * the last 100 bytes. Each test feeds one analyzer a table of received texts and compares its
 * verdict.
 */
#include <KelSOAP_Server/SOAPAnalyzer.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// kTag is 20 bytes long, which the padding counts in CompletionRules depend on.
constexpr char kTag[] = "</SOAP-ENV:Envelope>";

// Builds an HTTP head that ends in its blank line; extra header lines must bring their own CRLF.
std::string Head(const std::string& extra = std::string()) {
    return "POST / HTTP/1.0\r\nContent-Type: text/xml\r\n" + extra + "\r\n";
}

struct Case {
    const char* name;
    std::string received;
    bool complete;
};

TEST(SOAPAnalyzerTest, CompletionRules) {
    const std::string body = std::string(200, 'x') + kTag;
    const std::string longBody = std::string(300, 'x') + kTag;
    // With body ending in the 20-byte tag, 80 spaces put the tag's start 100 bytes before the end,
    // which is complete. 81 spaces put it at 101, which is not, unless a later tag follows.
    const Case cases[] = {
        {"tag at the end", Head() + body, true},
        {"tag starts exactly 100 bytes before the end", Head() + body + std::string(80, ' '), true},
        {"tag starts 101 bytes before the end", Head() + body + std::string(81, ' '), false},
        {"a later tag counts", Head() + body + std::string(81, ' ') + kTag, true},
        {"no tag", Head() + std::string(300, 'x'), false},
        {"short text searched from its start", Head() + kTag, true},
        {"head not finished", std::string("POST / HTTP/1.0\r\nX: ") + kTag, false},
        {"Content-Length reached",
         Head("Content-Length: " + std::to_string(longBody.size()) + "\r\n") + longBody, true},
        {"Content-Length not reached (trailing newline still to come)",
         Head("Content-Length: " + std::to_string(longBody.size() + 1) + "\r\n") + longBody, false},
        {"Content-Length name in any case",
         Head("content-LENGTH:   " + std::to_string(longBody.size() + 2) + "  \r\n") + longBody,
         false},
        {"unreadable Content-Length is ignored", Head("Content-Length: many\r\n") + longBody, true},
    };
    // Content-Length is compared with the bytes after the head, so size+1 waits for one more byte.
    // The header name matches in any case, spaces around the value are allowed, and an unreadable
    // value falls back to the end-tag rule.
    KelSOAP::SOAPAnalyzer analyzer;
    for (const Case& c : cases) {
        EXPECT_EQ(analyzer.IsComplete(c.received), c.complete) << c.name;
    }
}

std::string WithLength(std::size_t length, const std::string& body) {
    return Head("Content-Length: " + std::to_string(length) + "\r\n") + body;
}

// The envelope's end tag counts under any prefix; a Content-Length, once reached, decides
// whatever the body holds.
TEST(SOAPAnalyzerTest, EndTagUnderAnyPrefixAndTheAnnouncedLength) {
    // The accepted ends include whitespace and a line break before '>' and a prefix made of
    // non-ASCII bytes.
    const char* const ends[] = {"</SOAP-ENV:Envelope>",  "</soap:Envelope>",
                                "</soapenv:Envelope>",   "</s:Envelope>",
                                "</env:Envelope>",       "</Envelope>",
                                "</soap:Envelope \r\n>", "</n\xC3\xA4me:Envelope>"};
    KelSOAP::SOAPAnalyzer analyzer;
    for (const char* end : ends) {
        SCOPED_TRACE(end);
        const std::string body = std::string(200, 'x') + end;
        const std::string tail = body + "\r\n";
        const std::string cut = body.substr(0, body.size() - 1);
        // The padding 100 - len + 1 puts the tag's start 101 bytes before the end; for the 13-byte
        // </s:Envelope> that is 88 spaces. A zero length acts as none. A length at or below the
        // received body completes it even before the tag, while any length beyond it, up to 2^40,
        // keeps waiting.
        const Case cases[] = {
            {"no Content-Length", Head() + body, true},
            {"no Content-Length, a line after the tag", Head() + tail, true},
            {"no Content-Length, tag not whole", Head() + cut, false},
            {"no Content-Length, tag 101 bytes before the end",
             Head() + body + std::string(100 - std::string(end).size() + 1, ' '), false},
            {"zero Content-Length reads like none", WithLength(0, body), true},
            {"zero Content-Length, tag not whole", WithLength(0, cut), false},
            {"Content-Length reached", WithLength(tail.size(), tail), true},
            {"Content-Length reached before the tag", WithLength(cut.size(), cut), true},
            {"Content-Length one byte beyond the body", WithLength(tail.size() + 1, tail), false},
            {"Content-Length far beyond the body", WithLength(1ULL << 40, tail), false},
            {"Content-Length short of the body", WithLength(10, tail), true},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(analyzer.IsComplete(c.received), c.complete) << c.name;
        }
    }
}

TEST(SOAPAnalyzerTest, OtherEndTagsDoNotCompleteARequestWithoutLength) {
    // These are rejected: another local name, a letter after Envelope, an empty or doubled prefix,
    // no colon before the name, a missing '>', an opening tag, a space in the prefix and a
    // lower-case envelope.
    const char* const ends[] = {"</soap:Body>",    "</soap:EnvelopeX>", "</:Envelope>",
                                "</a:b:Envelope>", "</xEnvelope>",      "</soap:Envelope",
                                "<soap:Envelope>", "</soap :Envelope>", "</soap:envelope>"};
    KelSOAP::SOAPAnalyzer analyzer;
    for (const char* end : ends) {
        EXPECT_FALSE(analyzer.IsComplete(Head() + std::string(200, 'x') + end)) << end;
        // With its length the body is whole, whatever it holds.
        const std::string body = std::string(200, 'x') + end;
        EXPECT_TRUE(analyzer.IsComplete(WithLength(body.size(), body))) << end;
    }
}

TEST(SOAPAnalyzerTest, LooksOnlyAtTheTailOfALongRequest) {
    // A tag early in a long body does not complete it.
    std::string received = Head() + kTag + std::string(1000000, 'x');
    KelSOAP::SOAPAnalyzer analyzer;
    // Only the tail of the text is searched, so the tag right after the head of a million-byte
    // body is never seen; appending one at the end completes it.
    EXPECT_FALSE(analyzer.IsComplete(received));
    received += kTag;
    EXPECT_TRUE(analyzer.IsComplete(received));
}

}  // namespace
