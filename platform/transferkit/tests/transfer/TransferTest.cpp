// The HTTP(S) client and form upload components against real loopback peers.
#include <transferkit/FormTransfer.h>
#include <transferkit/HttpTransfer.h>
#include <transferkit/Private/Source/TestTrust.h>

#include "TestPeer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

using clienttest::Base64Decode;
using clienttest::HeaderValue;
using clienttest::RefusingPort;
using clienttest::TestPeer;
using transferkit::HttpTransfer;
using json = nlohmann::json;

namespace {

// libcurl's codes for the failures the tests provoke.
constexpr int kUnsupportedProtocol = 1;
constexpr int kCouldNotConnect = 7;
// The HTTPS tests expect 60 both for the rogue peer's certificate and for the signed one when the
// test CA is not installed.
constexpr int kPeerFailedVerification = 60;

// Records the notifications; can be told to throw from one of them.
class RecordingHttp : public HttpTransfer {
public:
    // secure is passed straight to HttpTransfer; the scheme test shows a secure component takes
    // only https URLs and a plain one only http.
    explicit RecordingHttp(bool secure = false) : HttpTransfer(secure) {}

    // One notification in arrival order; bytes is the running count that comes with a 'T' and
    // stays zero for start and end.
    struct Event {
        char kind;  // 'S' start, 'T' transfer, 'E' end
        int direction;
        std::uint64_t bytes;
    };
    std::vector<Event> events;
    std::vector<std::string> tlsTexts;
    // When set, OnTransfer records its event and then throws, which makes Do leave from inside a
    // notification.
    bool throwOnTransfer = false;

protected:
    void OnStartTransfer(int direction) override { events.push_back({'S', direction, 0}); }
    void OnTransfer(int direction, std::uint64_t bytes) override {
        events.push_back({'T', direction, bytes});
        if (throwOnTransfer) throw std::runtime_error("stop here");
    }
    void OnEndTransfer(int direction) override { events.push_back({'E', direction, 0}); }
    // The TLS texts are kept in order; the trusted-server test expects the first one to begin with
    // "SSL ".
    void OnSSLStatus(const std::string& message) override { tlsTexts.push_back(message); }
};

class HttpTransferTest : public clienttest::PlainPeerTest {};

TEST_F(HttpTransferTest, GetSendsHeaderLinesAndReturnsTheAnswer) {
    transferkit::HTTP http;
    http.Reset();
    // The request headers are one CRLF-joined text; the echo checks below show inner double spaces
    // and an empty value reach the peer unchanged.
    http.SetRequestHeaders("Host: 127.0.0.1\r\nX-Custom: a b  c\r\nX-Empty: \r\n");
    ASSERT_EQ(http.Do(HttpTransfer::Method::kGet, sPeer->Url("/echo/a?b=c")), 0)
        << http.LastError();
    EXPECT_EQ(http.StatusLine(), "HTTP/1.0 200 OK");
    // HeaderLines holds only the answer's header lines, each ending in CRLF, without the status
    // line and without the blank line that closes the block.
    EXPECT_NE(http.HeaderLines().find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_EQ(http.HeaderLines().substr(http.HeaderLines().size() - 2), "\r\n");
    EXPECT_EQ(http.HeaderLines().find("\r\n\r\n"), std::string::npos);
    EXPECT_NE(http.HeaderLines().rfind("HTTP/", 0), 0u);
    const json echo = json::parse(http.Body());
    EXPECT_EQ(echo["method"], "GET");
    EXPECT_EQ(echo["path"], "/echo/a?b=c");
    EXPECT_EQ(HeaderValue(echo, "Host"), "127.0.0.1");
    EXPECT_EQ(HeaderValue(echo, "X-Custom"), "a b  c");
    EXPECT_EQ(HeaderValue(echo, "X-Empty"), "");
    // No 100-continue wait and no invented form type.
    EXPECT_EQ(HeaderValue(echo, "Expect"), "<missing>");
    EXPECT_EQ(HeaderValue(echo, "Content-Type"), "<missing>");
    EXPECT_TRUE(http.LastError().empty());
}

TEST_F(HttpTransferTest, MethodsCarryTheirBodiesExactly) {
    // Seven bytes with NUL, CR LF and 0xff, so any text handling of the body would show up as a
    // mismatch in the peer's Base64 echo.
    const std::string bytes("a\0b\r\n\0\xff", 7);
    struct Case {
        HttpTransfer::Method method;
        const char* word;
        bool withData;
        std::string expectedBody;
    };
    const Case cases[] = {
        {HttpTransfer::Method::kPost, "POST", true, bytes},
        {HttpTransfer::Method::kPut, "PUT", true, bytes},
        {HttpTransfer::Method::kPost, "POST", false, ""},
        {HttpTransfer::Method::kGet, "GET", false, ""},
    };
    // One component is reused for all cases; the Reset at the start of each case drops the
    // previous case's headers and data.
    transferkit::HTTP http;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        http.Reset();
        http.SetRequestHeaders("Content-Type: application/x-test\r\n");
        if (c.withData) http.SetPostData(bytes.data(), bytes.size());
        ASSERT_EQ(http.Do(c.method, sPeer->Url("/echo")), 0) << http.LastError();
        const json echo = json::parse(http.Body());
        EXPECT_EQ(echo["method"], c.word);
        EXPECT_EQ(Base64Decode(echo["body"]), c.expectedBody);
        // Length and type are checked only for POST and PUT; for the POST without data the length
        // must be "0" while the set Content-Type still goes out.
        if (c.method != HttpTransfer::Method::kGet) {
            EXPECT_EQ(HeaderValue(echo, "Content-Length"), std::to_string(c.expectedBody.size()));
            EXPECT_EQ(HeaderValue(echo, "Content-Type"), "application/x-test");
        }
    }
}

TEST_F(HttpTransferTest, HeadGivesStatusAndHeadersWithoutBody) {
    transferkit::HTTP http;
    // The peer reports the length of the 1000 bytes it would send, but after HEAD Body must stay
    // empty.
    ASSERT_EQ(http.Do(HttpTransfer::Method::kHead, sPeer->Url("/bytes/1000")), 0);
    EXPECT_EQ(http.StatusLine(), "HTTP/1.0 200 OK");
    EXPECT_NE(http.HeaderLines().find("Content-Length: 1000\r\n"), std::string::npos);
    EXPECT_TRUE(http.Body().empty());
}

// A 500 answer is still a completed transfer. Do returns 0 and keeps the status, headers and body;
// only transport failures give a nonzero code.
TEST_F(HttpTransferTest, ErrorStatusIsAnAnswer) {
    transferkit::HTTP http;
    ASSERT_EQ(http.Do(HttpTransfer::Method::kGet, sPeer->Url("/status/500")), 0);
    EXPECT_EQ(http.StatusLine(), "HTTP/1.0 500 Internal Server Error");
    EXPECT_NE(http.HeaderLines().find("X-Peer: status\r\n"), std::string::npos);
    EXPECT_EQ(http.Body(), "failure body 500");
}

TEST_F(HttpTransferTest, OnlyTheLastHeaderBlockCounts) {
    transferkit::HTTP http;
    // /interim answers with an earlier header block carrying X-Interim before the final 201 block;
    // StatusLine and HeaderLines must hold only the final one.
    ASSERT_EQ(http.Do(HttpTransfer::Method::kGet, sPeer->Url("/interim")), 0);
    EXPECT_EQ(http.StatusLine(), "HTTP/1.1 201 Created");
    EXPECT_NE(http.HeaderLines().find("X-Final: 1\r\n"), std::string::npos);
    EXPECT_EQ(http.HeaderLines().find("X-Interim"), std::string::npos);
    EXPECT_EQ(http.Body(), "final");
}

TEST_F(HttpTransferTest, RedirectsAreNotFollowed) {
    transferkit::HTTP http;
    // Do returns the 302 and its own body instead of fetching the target.
    ASSERT_EQ(http.Do(HttpTransfer::Method::kGet, sPeer->Url("/redirect")), 0);
    EXPECT_EQ(http.StatusLine(), "HTTP/1.0 302 Found");
    EXPECT_EQ(http.Body(), "moved");
}

TEST_F(HttpTransferTest, ResetDiscardsHeadersDataAndAnswer) {
    transferkit::HTTP http;
    http.SetRequestHeaders("X-Old: 1\r\n");
    http.SetPostData("old", 3);
    ASSERT_EQ(http.Do(HttpTransfer::Method::kPost, sPeer->Url("/echo")), 0);
    http.Reset();
    EXPECT_TRUE(http.StatusLine().empty());
    EXPECT_TRUE(http.Body().empty());
    // After Reset, a second POST with nothing set must send an empty body and no X-Old header.
    ASSERT_EQ(http.Do(HttpTransfer::Method::kPost, sPeer->Url("/echo")), 0);
    const json echo = json::parse(http.Body());
    EXPECT_EQ(HeaderValue(echo, "X-Old"), "<missing>");
    EXPECT_EQ(Base64Decode(echo["body"]), "");
}

TEST_F(HttpTransferTest, OtherSchemesAreRefused) {
    struct Case {
        bool secure;
        std::string url;
    };
    // Each case pairs a mode with a URL of a scheme it must reject: file, ftp, and http and https
    // given to the wrong mode. All must give code 1, an error text and no body.
    const Case cases[] = {
        {false, "file:///etc/hostname"},
        {false, sPeer->Url("/echo", true)},
        {true, sPeer->Url("/echo")},
        {true, "ftp://127.0.0.1/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        HttpTransfer http(c.secure);
        EXPECT_EQ(http.Do(HttpTransfer::Method::kGet, c.url), kUnsupportedProtocol);
        EXPECT_FALSE(http.LastError().empty());
        EXPECT_TRUE(http.Body().empty());
    }
}

TEST_F(HttpTransferTest, ConnectionRefusedIsAnErrorCodeWithText) {
    RefusingPort refusing;
    transferkit::HTTP http;
    // The port is bound but not listening, so the connect is refused at once instead of timing
    // out.
    const std::string url = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/";
    EXPECT_EQ(http.Do(HttpTransfer::Method::kGet, url), kCouldNotConnect);
    // The error text must name the port, so it carries the detailed message and not only the code.
    EXPECT_NE(http.LastError().find(std::to_string(refusing.Port())), std::string::npos)
        << http.LastError();
    // The same component then works again.
    EXPECT_EQ(http.Do(HttpTransfer::Method::kGet, sPeer->Url("/bytes/3")), 0);
    // A successful Do clears the error text left by the failed one.
    EXPECT_TRUE(http.LastError().empty());
    EXPECT_EQ(http.Body(), clienttest::Pattern(3));
}

TEST_F(HttpTransferTest, ProxyFromTheEnvironmentIsIgnored) {
    RefusingPort refusing;
    const std::string proxy = "http://127.0.0.1:" + std::to_string(refusing.Port());
    // All three variables point at the refusing port. If any were honoured, Do would fail to
    // connect instead of reaching the peer.
    setenv("http_proxy", proxy.c_str(), 1);
    setenv("HTTP_PROXY", proxy.c_str(), 1);
    setenv("ALL_PROXY", proxy.c_str(), 1);
    transferkit::HTTP http;
    const int code = http.Do(HttpTransfer::Method::kGet, sPeer->Url("/bytes/5"));
    // The variables are unset before any assertion, so a failing check cannot leave them set for
    // later tests.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("ALL_PROXY");
    EXPECT_EQ(code, 0) << http.LastError();
    EXPECT_EQ(http.Body(), clienttest::Pattern(5));
}

TEST_F(HttpTransferTest, NotificationsFollowBothDirections) {
    // 300000 bytes give several send counts; six events is the least possible, a start, one count
    // and an end in each direction.
    const std::string data(300000, 'x');
    RecordingHttp http;
    http.SetPostData(data.data(), data.size());
    ASSERT_EQ(http.Do(HttpTransfer::Method::kPost, sPeer->Url("/echo")), 0);
    const auto& ev = http.events;
    ASSERT_GE(ev.size(), 6u);
    EXPECT_EQ(ev.front().kind, 'S');
    EXPECT_EQ(ev.front().direction, HttpTransfer::kSending);
    EXPECT_EQ(ev.back().kind, 'E');
    EXPECT_EQ(ev.back().direction, HttpTransfer::kReceiving);
    // Sending: start, rising counts up to the whole body, end; then the same for receiving.
    std::size_t i = 1;
    std::uint64_t last = 0;
    // The send phase runs until the first non-count event, and each count must exceed the previous
    // one, ending at the full body size.
    for (; i < ev.size() && ev[i].kind == 'T'; ++i) {
        EXPECT_EQ(ev[i].direction, HttpTransfer::kSending);
        EXPECT_GT(ev[i].bytes, last);
        last = ev[i].bytes;
    }
    EXPECT_EQ(last, data.size());
    ASSERT_LT(i + 1, ev.size());
    EXPECT_EQ(ev[i].kind, 'E');
    EXPECT_EQ(ev[i].direction, HttpTransfer::kSending);
    EXPECT_EQ(ev[i + 1].kind, 'S');
    EXPECT_EQ(ev[i + 1].direction, HttpTransfer::kReceiving);
    last = 0;
    // Everything between the receive start and the final end must be a rising receive count, and
    // the last count must equal the body size.
    for (i += 2; i + 1 < ev.size(); ++i) {
        EXPECT_EQ(ev[i].kind, 'T');
        EXPECT_EQ(ev[i].direction, HttpTransfer::kReceiving);
        EXPECT_GT(ev[i].bytes, last);
        last = ev[i].bytes;
    }
    EXPECT_EQ(last, http.Body().size());
}

TEST_F(HttpTransferTest, ThrowingNotificationAbortsAndLeavesDo) {
    RecordingHttp http;
    http.throwOnTransfer = true;
    // The exception propagates out of Do unchanged, so callers see their own error type.
    EXPECT_THROW(http.Do(HttpTransfer::Method::kGet, sPeer->Url("/bytes/200000")),
                 std::runtime_error);
    // Aborted at the first count: no end was reported.
    ASSERT_FALSE(http.events.empty());
    EXPECT_EQ(http.events.back().kind, 'T');
    // The same object must then complete a full transfer, showing the abort left no stale state
    // behind.
    http.throwOnTransfer = false;
    http.events.clear();
    EXPECT_EQ(http.Do(HttpTransfer::Method::kGet, sPeer->Url("/bytes/200000")), 0);
    EXPECT_EQ(http.Body(), clienttest::Pattern(200000));
    EXPECT_EQ(http.events.back().kind, 'E');
}

TEST(HttpTransferConfig, KnowsItsTwoSettings) {
    transferkit::HTTP http;
    // Only OutBufferSize and a MaxTransferredData of 0 are accepted; a nonzero limit and unknown
    // names give a nonzero result.
    EXPECT_EQ(http.Config("OutBufferSize=4096"), 0);
    EXPECT_EQ(http.Config("MaxTransferredData=0"), 0);
    EXPECT_NE(http.Config("MaxTransferredData=10"), 0);
    EXPECT_NE(http.Config("NoSuchSetting=1"), 0);
}

// HTTPS, with the test CA trusted through the tests' own setting.
class HttpsTransferTest : public clienttest::SecurePeerTest {};

TEST_F(HttpsTransferTest, TrustedServerAnswers) {
    RecordingHttp https(true);
    https.SetPostData("secret", 6);
    ASSERT_EQ(https.Do(HttpTransfer::Method::kPost, sPeer->Url("/echo", true)), 0)
        << https.LastError();
    EXPECT_EQ(https.StatusLine(), "HTTP/1.0 200 OK");
    const json echo = json::parse(https.Body());
    EXPECT_EQ(Base64Decode(echo["body"]), "secret");
    ASSERT_FALSE(https.tlsTexts.empty());
    // rfind with position 0 can only match at the start, so comparing with 0 tests that the first
    // text begins with "SSL ".
    EXPECT_EQ(https.tlsTexts.front().rfind("SSL ", 0), 0u);
}

TEST_F(HttpsTransferTest, UntrustedCertificateIsRefused) {
    transferkit::HTTPS https;
    EXPECT_EQ(https.Do(HttpTransfer::Method::kGet, sRogue->Url("/echo", true)),
              kPeerFailedVerification);
    EXPECT_FALSE(https.LastError().empty());
    // Verification fails before any answer, so status and body stay empty.
    EXPECT_TRUE(https.StatusLine().empty());
    EXPECT_TRUE(https.Body().empty());
}

TEST_F(HttpsTransferTest, WithoutTheTestCaTheServerIsNotTrusted) {
    // This undoes the fixture's SetUp for this test only; TearDown clears the setting anyway.
    transferkit::testing::SetExtraCAFile("");
    transferkit::HTTPS https;
    EXPECT_EQ(https.Do(HttpTransfer::Method::kGet, sPeer->Url("/echo", true)),
              kPeerFailedVerification);
}

TEST_F(HttpsTransferTest, NameMismatchIsRefused) {
    // The certificate names 127.0.0.1 and localhost, not this address.
    transferkit::HTTPS https;
    const std::string url = "https://127.0.0.2:" + std::to_string(sPeer->Port()) + "/echo";
    const int code = https.Do(HttpTransfer::Method::kGet, url);
    // 127.0.0.2 may not reach the peer bound to 127.0.0.1 at all; either way no answer.
    EXPECT_TRUE(code == kPeerFailedVerification || code == kCouldNotConnect) << code;
    EXPECT_TRUE(https.Body().empty());
}

// Records the upload notifications in order.
class RecordingUpload : public transferkit::FormTransfer {
public:
    explicit RecordingUpload(bool secure = false) : FormTransfer(secure) {}
    std::vector<std::string> events;
    bool throwOnProgress = false;

protected:
    void OnConnected() override { events.push_back("connected"); }
    // Records each percent as text, so the order check can parse it back with stoi.
    void OnUploadProgress(int percent) override {
        events.push_back(std::to_string(percent));
        if (throwOnProgress) throw std::runtime_error("stop upload");
    }
    void OnStartTransfer(int direction) override {
        events.push_back("start" + std::to_string(direction));
    }
    void OnEndTransfer(int direction) override {
        events.push_back("end" + std::to_string(direction));
    }
};

class FormTransferTest : public HttpTransferTest {
protected:
    // mkdtemp replaces the XXXXXX in place to make a fresh folder for each test; TearDown removes
    // it with all files.
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "clienttest-upload-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        mFolder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(mFolder); }

    std::string WriteFile(const std::string& name, std::size_t size) {
        const std::string path = mFolder + "/" + name;
        // The contents come from Pattern, so they are deterministic and the peer's hash can be
        // compared with Sha256OfFile.
        std::ofstream(path, std::ios::binary) << clienttest::Pattern(size);
        return path;
    }

    std::string mFolder;
};

TEST_F(FormTransferTest, FieldsAndFileArriveIntactWithProgressInOrder) {
    // Two MiB plus 17 bytes, so the file ends in a partial block for any power-of-two buffer size
    // and gives several progress steps.
    const std::string path = WriteFile("data.bin", 2 * 1024 * 1024 + 17);
    RecordingUpload upload;
    EXPECT_EQ(upload.AddFormVar("title", "Hello form"), 0);
    EXPECT_EQ(upload.AddFile("file", path), 0);
    // An empty field after the file checks that parts keep their order and that an empty value
    // arrives as an empty text.
    EXPECT_EQ(upload.AddFormVar("empty", ""), 0);
    ASSERT_EQ(upload.Upload(sPeer->Url("/upload")), 0) << upload.LastErrorText();
    EXPECT_EQ(upload.StatusLine(), "HTTP/1.0 200 OK");
    const json reply = json::parse(upload.Body());
    EXPECT_EQ(reply["method"], "POST");
    EXPECT_EQ(reply["content_type"].get<std::string>().rfind("multipart/form-data;", 0), 0u);
    ASSERT_EQ(reply["parts"].size(), 3u);
    EXPECT_EQ(reply["parts"][0]["name"], "title");
    EXPECT_EQ(reply["parts"][0]["text"], "Hello form");
    EXPECT_EQ(reply["parts"][1]["name"], "file");
    EXPECT_EQ(reply["parts"][1]["filename"], "data.bin");
    EXPECT_EQ(reply["parts"][1]["size"], 2 * 1024 * 1024 + 17);
    EXPECT_EQ(reply["parts"][1]["sha256"], clienttest::Sha256OfFile(path));
    EXPECT_EQ(reply["parts"][2]["text"], "");

    const auto& ev = upload.events;
    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(ev.front(), "connected");
    // The expected order is "connected", rising percentages ending at 100, then start and end for
    // direction 1.
    EXPECT_EQ(ev[ev.size() - 3], "100");
    EXPECT_EQ(ev[ev.size() - 2], "start1");
    EXPECT_EQ(ev.back(), "end1");
    int last = -1;
    // Starting at 1 skips "connected", and i + 2 < size leaves out the last two non-numeric
    // entries; strictly rising means no percent repeats.
    for (std::size_t i = 1; i + 2 < ev.size(); ++i) {
        const int percent = std::stoi(ev[i]);
        EXPECT_GT(percent, last);
        last = percent;
    }
}

TEST_F(FormTransferTest, UploadAgainSendsTheSameFormAndResetEmptiesIt) {
    RecordingUpload upload;
    upload.AddFormVar("a", "1");
    ASSERT_EQ(upload.Upload(sPeer->Url("/upload")), 0);
    // Upload keeps the form, so a second call sends the one part again and does not double it.
    ASSERT_EQ(upload.Upload(sPeer->Url("/upload")), 0);
    EXPECT_EQ(json::parse(upload.Body())["parts"].size(), 1u);
    // Reset empties both the form and the answer; the next Upload carries only "b".
    upload.Reset();
    EXPECT_TRUE(upload.Body().empty());
    upload.AddFormVar("b", "2");
    ASSERT_EQ(upload.Upload(sPeer->Url("/upload")), 0);
    const json reply = json::parse(upload.Body());
    ASSERT_EQ(reply["parts"].size(), 1u);
    EXPECT_EQ(reply["parts"][0]["name"], "b");
}

TEST_F(FormTransferTest, FailuresAreErrorCodesWithText) {
    RefusingPort refusing;
    struct Case {
        std::string url;
        bool missingFile;
        int code;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(refusing.Port()) + "/upload", false,
         kCouldNotConnect},
        {"file:///etc/hostname", false, kUnsupportedProtocol},
        {sPeer->Url("/upload"), true, 26 /* read error */},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        RecordingUpload upload;
        upload.AddFormVar("a", "1");
        if (c.missingFile) upload.AddFile("f", mFolder + "/does-not-exist");
        EXPECT_EQ(upload.Upload(c.url), c.code);
        EXPECT_FALSE(upload.LastErrorText().empty());
        EXPECT_TRUE(upload.Body().empty());
    }
}

TEST_F(FormTransferTest, AMissingFileFailsBeforeAnythingIsSent) {
    // Sent once with the file there, then again after it went: the second answer is a read
    // error without a connection, whatever the peer would have answered early.
    const std::string path = WriteFile("gone.bin", 1024);
    RecordingUpload upload;
    upload.AddFormVar("a", "1");
    upload.AddFile("f", path);
    ASSERT_EQ(upload.Upload(sPeer->Url("/upload")), 0);
    ASSERT_FALSE(upload.Body().empty());
    std::filesystem::remove(path);
    upload.events.clear();
    EXPECT_EQ(upload.Upload(sPeer->Url("/upload")), 26 /* read error */);
    // The error text names the missing path, and the empty event list shows that no connection
    // notification came.
    EXPECT_NE(upload.LastErrorText().find(path), std::string::npos);
    EXPECT_TRUE(upload.Body().empty());
    EXPECT_TRUE(upload.StatusLine().empty());
    EXPECT_TRUE(upload.events.empty());
}

TEST_F(FormTransferTest, ThrowingNotificationAbortsTheUpload) {
    const std::string path = WriteFile("big.bin", 4 * 1024 * 1024);
    RecordingUpload upload;
    upload.AddFile("file", path);
    upload.throwOnProgress = true;
    // The exception from the progress notification leaves Upload; the same object must then upload
    // the whole file and report its end.
    EXPECT_THROW(upload.Upload(sPeer->Url("/upload")), std::runtime_error);
    upload.throwOnProgress = false;
    upload.events.clear();
    ASSERT_EQ(upload.Upload(sPeer->Url("/upload")), 0);
    EXPECT_EQ(upload.events.back(), "end1");
}

TEST(FormTransferTimeout, IsKeptAsSetAndSurvivesReset) {
    transferkit::WebUpload upload;
    EXPECT_EQ(upload.GetTimeout(), transferkit::FormTransfer::kDefaultTimeoutSeconds);
    upload.SetTimeout(17);
    upload.Reset();
    // Reset empties the form but keeps the timeout set before it.
    EXPECT_EQ(upload.GetTimeout(), 17u);
}

TEST_F(HttpsTransferTest, SecureUploadChecksTheCertificate) {
    transferkit::WebUploadS upload;
    upload.AddFormVar("a", "1");
    ASSERT_EQ(upload.Upload(sPeer->Url("/upload", true)), 0) << upload.LastErrorText();
    EXPECT_EQ(json::parse(upload.Body())["parts"][0]["text"], "1");
    // The same object then fails against the rogue peer, so the certificate is checked on each
    // upload and not just the first.
    EXPECT_EQ(upload.Upload(sRogue->Url("/upload", true)), kPeerFailedVerification);
}

}  // namespace
