#include <KelNet/Exception.h>
#include <KelNet/HTTPRequest.h>
#include <KelNet/HTTPRequestHead.h>
#include <KelNet/Private/Source/HTTPText.h>
#include <KelSys/DebugLog.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace KelNet;

namespace {

std::unique_ptr<HTTPRequest> Parse(const std::string& text) {
    return std::unique_ptr<HTTPRequest>(ParseRequest(text));
}

std::string BodyText(const HTTPRequest& request) {
    std::vector<std::string> texts;
    if (request.GetBody().GetContent() != nullptr) {
        request.GetBody().GetContent()->GetContentRecursively(texts);
    }
    return texts.empty() ? std::string("<none>") : texts.front();
}

TEST(HTTPRequestTest, ParsesAPost) {
    auto r = Parse(
        "POST /soap/svc HTTP/1.1\r\nHost: h\r\nContent-Type: text/xml\r\nContent-Length: "
        "5\r\n\r\nhello");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetMethod(), HTTPRequest::kPost);
    EXPECT_TRUE(r->IsPost());
    EXPECT_EQ(r->GetURI(), "/soap/svc");
    EXPECT_EQ(r->GetProtocolVersion(), "HTTP/1.1");
    std::vector<std::string> keys;
    for (const auto& [k, v] : r->GetHeader().GetFields()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"Content-Length", "Content-Type", "Host"}));
    std::vector<std::string> bodyKeys;
    for (const auto& f : r->GetBody().GetHeader().GetFields()) bodyKeys.push_back(f.GetKey());
    EXPECT_EQ(bodyKeys, keys);
    EXPECT_EQ(BodyText(*r), "hello");
    // The content is bound to the body's own header.
    EXPECT_EQ(&r->GetBody().GetContent()->GetHeader(), &r->GetBody().GetHeader());
}

TEST(HTTPRequestTest, MethodWordsAndRequestLines) {
    struct Case {
        std::string line;
        bool parses;
        HTTPRequest::Method method;
    };
    const Case cases[] = {
        {"HEAD / HTTP/1.0\r\n\r\n", true, HTTPRequest::kHead},
        {"GET / HTTP/1.0\r\n\r\n", true, HTTPRequest::kGet},
        {"POST / HTTP/1.0\r\n\r\n", true, HTTPRequest::kPost},
        {"PUT / HTTP/1.0\r\n\r\n", true, HTTPRequest::kPut},
        {"get / HTTP/1.0\r\n\r\n", false, HTTPRequest::kGet},
        {"DELETE / HTTP/1.0\r\n\r\n", false, HTTPRequest::kGet},
        {"GET /\r\n\r\n", false, HTTPRequest::kGet},
        {"GARBAGE\r\n\r\n", false, HTTPRequest::kGet},
        {"GET " + std::string(2000, 'a') + " HTTP/1.0\r\n\r\n", false, HTTPRequest::kGet},
    };
    for (const Case& c : cases) {
        auto r = Parse(c.line);
        EXPECT_EQ(static_cast<bool>(r), c.parses) << c.line.substr(0, 40);
        if (r) {
            EXPECT_EQ(r->GetMethod(), c.method);
        }
    }
    auto noVersion = Parse("GET /x y\r\n\r\n");
    ASSERT_TRUE(noVersion);
    EXPECT_EQ(noVersion->GetProtocolVersion(), "1.0");
    EXPECT_EQ(noVersion->GetURI(), "/x");
}

TEST(HTTPRequestTest, ShortBodyIsReadAgainAsEntity) {
    KelSys::DebugLogCapture log(1);
    auto r = Parse("POST / HTTP/1.0\r\nContent-Length: 50\r\n\r\nX-In: 1\r\n\r\nbody");
    ASSERT_TRUE(r);
    EXPECT_TRUE(log.Contains("Content-Length and content's length don't match!"));
    EXPECT_EQ(BodyText(*r), "body");
    EXPECT_TRUE(r->GetBody().GetHeader().HasField("X-In"));
}

TEST(HTTPRequestTest, MalformedHeaderThrows) {
    EXPECT_THROW(Parse("POST / HTTP/1.0\r\nA: 1\r\n\rB: 2\r\n\r\n"), ErrorException);
}

TEST(HTTPRequestTest, BasicCredentialsRoundTrip) {
    HTTPRequest r(HTTPRequest::kPost);
    r.SetAuthentication(HTTPRequest::kBasic, "Aladdin", "open sesame");
    EXPECT_EQ(r.GetHeader().GetAuthorization(), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(r.GetAuthentication(), HTTPRequest::kBasic);
    EXPECT_EQ(r.GetUserName(), "Aladdin");
    EXPECT_EQ(r.GetPassword(), "open sesame");
    r.SetAuthentication(HTTPRequest::kNoAuthentication, "", "");
    EXPECT_EQ(r.GetHeader().GetFields().count("Authorization"), 0u);
}

TEST(HTTPRequestTest, BasicDecodeQuirks) {
    struct Case {
        std::string value;
        HTTPRequest::Authentication kind;
        std::string user;
        std::string password;
    };
    const Case cases[] = {
        {"basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", HTTPRequest::kNoAuthentication, "", ""},
        {"BasicQWxhZGRpbjpvcGVuIHNlc2FtZQ==", HTTPRequest::kNoAuthentication, "", ""},
        {"Basic bm9jb2xvbg==", HTTPRequest::kBasic, "", ""},  // "nocolon"
        {"Basic YTpiOmM=", HTTPRequest::kBasic, "a", "b:c"},  // "a:b:c"
        {"Basic YQBiOmM=", HTTPRequest::kBasic, "", ""},      // "a\0b:c" stops at NUL
        {"Basic !!!", HTTPRequest::kBasic, "", ""},
        {"Basic  YTpi", HTTPRequest::kBasic, "a", "b"},  // the blank is skipped
        {"", HTTPRequest::kNoAuthentication, "", ""},
    };
    for (const Case& c : cases) {
        HTTPRequest r(HTTPRequest::kGet);
        r.GetHeader().GetFields()["Authorization"] = c.value;
        EXPECT_EQ(r.GetAuthentication(), c.kind) << c.value;
        EXPECT_EQ(r.GetUserName(), c.user) << c.value;
        EXPECT_EQ(r.GetPassword(), c.password) << c.value;
    }
    HTTPRequest none(HTTPRequest::kGet);
    EXPECT_EQ(none.GetAuthentication(), HTTPRequest::kNoAuthentication);
    EXPECT_EQ(none.GetHeader().GetFields().count("Authorization"), 1u);
}

TEST(HTTPRequestTest, HeaderGettersInsertAndContentLength) {
    HTTPHeader h;
    EXPECT_EQ(h.GetHost(), "");
    std::ostringstream os;
    os << h;
    EXPECT_EQ(os.str(), "Host: \r\n");
    const std::pair<const char*, long> lengths[] = {
        {"abc", -1}, {" 42x", 42}, {"-3", -3}, {"99999999999999999999999", -1}};
    for (const auto& [value, length] : lengths) {
        HTTPHeader header;
        header.GetFields()["Content-Length"] = value;
        EXPECT_EQ(header.GetContentLength(), length) << value;
    }
    EXPECT_EQ(HTTPHeader().GetContentLength(), -1);
    HTTPHeader named;
    named.SetAccept("a");
    named.SetAcceptedCharsets("b");
    named.SetAcceptedEncodings("c");
    named.SetCacheControl("d");
    named.SetConnection("e");
    named.SetDate("f");
    named.SetUserAgent("g");
    named.SetContentLength(7);
    std::ostringstream all;
    all << named;
    EXPECT_EQ(all.str(),
              "Accept: a\r\nAccept-Charset: b\r\nAccept-Encoding: c\r\nCache-Control: d\r\n"
              "Connection: e\r\nContent-Length: 7\r\nDate: f\r\nUser-Agent: g\r\n");
}

TEST(HTTPRequestTest, WriteRequestImage) {
    HTTPRequest r(HTTPRequest::kPost);
    r.SetURI("/x");
    auto* content = new MimeTextContent(r.GetBody().GetHeader());
    r.GetBody().SetContent(content);
    content->SetContent("hi");
    std::ostringstream os;
    WriteRequest(os, r);
    EXPECT_EQ(os.str(), "POST /x HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi");
    auto back = Parse(os.str());
    ASSERT_TRUE(back);
    EXPECT_EQ(BodyText(*back), "hi");
}

TEST(HTTPRequestTest, DefaultAnalyzer) {
    HTTP10Analyzer analyzer;
    const std::string full = "POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\n0123456789";
    EXPECT_TRUE(analyzer.IsComplete(full));
    // Every shorter prefix is incomplete and never throws, even one cut inside a line break.
    for (std::size_t n = 0; n < full.size(); ++n) {
        EXPECT_FALSE(analyzer.IsComplete(full.substr(0, n))) << n;
    }
    EXPECT_FALSE(analyzer.IsComplete("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(analyzer.IsComplete("POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_FALSE(analyzer.IsComplete("junk\r\n\r\n"));
    // Field names are matched in any case.
    EXPECT_TRUE(analyzer.IsComplete("POST / HTTP/1.0\r\ncontent-length: 2\r\n\r\nok"));
}

TEST(HTTPRequestTest, HeadReader) {
    struct Case {
        const char* name;
        std::string received;
        std::size_t length;  // npos: incomplete
        long long contentLength;
        bool wholeBody;
    };
    const std::size_t npos = std::string::npos;
    const std::string longField = "X: " + std::string(HTTPRequestHead::kMaxLength, 'x') + "\r\n";
    const Case cases[] = {
        {"empty", "", npos, -1, false},
        {"head cut in its empty line", "POST / HTTP/1.0\r\nA: b\r\n\r", npos, -1, false},
        {"no fields", "GET / HTTP/1.0\r\n\r\n", 18, -1, false},
        {"length and body", "POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", 38, 3, true},
        {"body still short", "POST / HTTP/1.0\r\nContent-Length: 4\r\n\r\nabc", 38, 4, false},
        {"line feed first, as the header parser also takes",
         "POST / HTTP/1.0\r\nContent-Length: 0\n\r\n\r", 38, 0, true},
        {"bare line feeds do not end a head", "POST / HTTP/1.0\n\nContent-Length: 0\n\n", npos, -1,
         false},
        {"name in any case, blanks around the value",
         "POST / HTTP/1.0\r\ncOnTeNt-LeNgTh \t:  7 \t\r\n\r\n", 43, 7, false},
        {"the first of two fields counts",
         "POST / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 9\r\n\r\nx", 57, 1, true},
        {"unreadable value", "POST / HTTP/1.0\r\nContent-Length: 5x\r\n\r\n12345", 39, -1, false},
        {"negative value", "POST / HTTP/1.0\r\nContent-Length: -5\r\n\r\n", 39, -1, false},
        {"a field in the body does not count", "POST / HTTP/1.0\r\n\r\nContent-Length: 2\r\n\r\n",
         19, -1, false},
        {"head longer than the bound never ends",
         "POST / HTTP/1.0\r\n" + longField + "Content-Length: 0\r\n\r\n", npos, -1, false},
    };
    for (const Case& c : cases) {
        const HTTPRequestHead head(c.received);
        EXPECT_EQ(head.IsComplete(), c.length != npos) << c.name;
        EXPECT_EQ(head.GetLength(), c.length) << c.name;
        EXPECT_EQ(head.GetContentLength(), c.contentLength) << c.name;
        EXPECT_EQ(head.HasWholeBody(c.received.size()), c.wholeBody) << c.name;
    }
    EXPECT_TRUE(HTTPRequestHead("PUT /x HTTP/1.0\r\n\r\n").HasRequestLine());
    EXPECT_FALSE(HTTPRequestHead("FETCH /x HTTP/1.0\r\n\r\n").HasRequestLine());
    EXPECT_FALSE(HTTPRequestHead("PUT /x HTTP/1.0\r\n").HasRequestLine());
}

}  // namespace
