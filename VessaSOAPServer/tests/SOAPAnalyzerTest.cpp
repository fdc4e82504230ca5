#include <KelSOAP_Server/SOAPAnalyzer.h>

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char kTag[] = "</SOAP-ENV:Envelope>";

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
    KelSOAP::SOAPAnalyzer analyzer;
    for (const Case& c : cases) {
        EXPECT_EQ(analyzer.IsComplete(c.received), c.complete) << c.name;
    }
}

TEST(SOAPAnalyzerTest, LooksOnlyAtTheTailOfALongRequest) {
    // A tag early in a long body does not complete it.
    std::string received = Head() + kTag + std::string(1000000, 'x');
    KelSOAP::SOAPAnalyzer analyzer;
    EXPECT_FALSE(analyzer.IsComplete(received));
    received += kTag;
    EXPECT_TRUE(analyzer.IsComplete(received));
}

}  // namespace
