// The HTTP(S) client and the form upload against real loopback peers (Python's http.server).
#include <KelNet/Exception.h>
#include <KelNet/FormUpload.h>
#include <KelNet/HTTPClient.h>
#include <KelNet/HTTPException.h>
#include <KelNet/MimeMessage.h>

#include <KelSys/FileSpec.h>
#include <KelSys/StatusReporting.h>

#include <transferkit/Private/Source/TestTrust.h>

#include "TestPeer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

using clienttest::Base64Decode;
using clienttest::HeaderValue;
using clienttest::RefusingPort;
using clienttest::TestPeer;
using json = nlohmann::json;

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;
// The connection limit in milliseconds that every HTTPConnection here is given.
constexpr unsigned long kConnectLimitMs = 2000;
// libcurl's codes for the failures the tests provoke.
constexpr long kCouldNotConnect = 7;
constexpr long kPeerFailedVerification = 60;

// Parses the echo peer's JSON answer; nlohmann's parse throws if the body is not JSON.
json Echo(const KelNet::HTTPResponse& response) {
    return json::parse(response.GetResponseBody());
}

// Records the transfer notifications; can throw from the first progress report.
class RecordingCallback : public KelNet::HTTPConnectionStatusCallback {
public:
    struct Event {
        char kind;  // 'S' start, 'P' progress, 'E' end
        // true for receiving and false for sending, as the status callback test checks.
        bool direction;
        // Set only for progress events; start and end record 0.
        unsigned long bytes;
    };
    std::vector<Event> events;
    // Runs after the event is recorded, so a handler that throws still leaves its event in the
    // list.
    std::function<void()> onProgress;

    void OnTransferStart(bool direction) override { events.push_back({'S', direction, 0}); }
    void OnTransferEnd(bool direction) override { events.push_back({'E', direction, 0}); }
    void OnTransferProgress(bool direction, unsigned long bytes) override {
        events.push_back({'P', direction, bytes});
        if (onProgress) onProgress();
    }
};

// Serves one canned answer on a socket that was refusing until now.
class OneShotServer {
public:
    // port.Fd() must be a bound socket that is not yet listening. Once listen succeeds,
    // connections to the port are accepted instead of refused.
    explicit OneShotServer(RefusingPort& port) {
        if (listen(port.Fd(), 1) != 0) throw std::runtime_error("listen failed");
        // The thread captures only the descriptor, not the port object.
        mThread = std::thread([fd = port.Fd()] {
            pollfd p{fd, POLLIN, 0};
            // Gives up if no client comes within 10 s, so the destructor's join still returns.
            if (poll(&p, 1, 10000) <= 0) return;
            const int client = accept(fd, nullptr, nullptr);
            if (client < 0) return;
            std::string request;
            char buffer[4096];
            // Reads until the blank line that ends the request header; any request body is left
            // unread.
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd c{client, POLLIN, 0};
                if (poll(&c, 1, 10000) <= 0) break;
                const ssize_t n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            // An HTTP/1.0 answer whose Content-Length of 2 matches the "ok" body.
            const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
            // MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE.
            send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            close(client);
        });
    }
    // Waits for the thread, which ends after one client or after its 10 s wait.
    ~OneShotServer() { mThread.join(); }

private:
    std::thread mThread;
};

class PlainClientTest : public clienttest::PlainPeerTest {
protected:
    // The shared plain peer as a numeric loopback address with no host name.
    static KelNet::InternetAddress PeerAddress() {
        return KelNet::InternetAddress(kLoopback, sPeer->Port());
    }
};

TEST_F(PlainClientTest, ConvenienceRequestsArriveExactly) {
    // Seven bytes holding zeros, CR LF and 0xff check that the body is sent byte for byte; the
    // constructor with a length keeps the zeros.
    const std::string data("x\0y\r\n\xff\0", 7);
    using Call =
        std::unique_ptr<KelNet::HTTPResponse> (*)(KelNet::HTTPConnection&, const std::string&);
    struct Case {
        const char* method;
        Call call;
        std::string body;
        const char* contentType;
    };
    const Case cases[] = {
        {"GET", [](KelNet::HTTPConnection& c, const std::string&) { return c.Get("/echo/g?q=1"); },
         "", nullptr},
        {"POST",
         [](KelNet::HTTPConnection& c, const std::string& d) {
             return c.Post("/echo/g?q=1", d.data(), d.size(), "application/x-post");
         },
         data, "application/x-post"},
        {"PUT",
         [](KelNet::HTTPConnection& c, const std::string& d) {
             return c.Put("/echo/g?q=1", d.data(), d.size(), "text/plain; charset=utf-8");
         },
         data, "text/plain; charset=utf-8"},
        {"POST",
         [](KelNet::HTTPConnection& c, const std::string&) {
             return c.Post("/echo/g?q=1", "", 0, "text/xml");
         },
         "", "text/xml"},
    };
    KelNet::HTTPConnection connection(PeerAddress(), kConnectLimitMs, false, false);
    // With a numeric address, the Host header is the dotted address and the port.
    const std::string host = "127.0.0.1:" + std::to_string(sPeer->Port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // All four requests go over the same connection object.
        auto response = c.call(connection, data);
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->GetCode(), 200);
        EXPECT_EQ(response->GetResponseText(), "OK");
        EXPECT_EQ(response->GetProtocolVersion(), "HTTP/1.0");
        const json echo = Echo(*response);
        EXPECT_EQ(echo["method"], c.method);
        EXPECT_EQ(echo["path"], "/echo/g?q=1");
        EXPECT_EQ(HeaderValue(echo, "Host"), host);
        // The peer echoes the body in base64, so binary bytes survive in JSON.
        EXPECT_EQ(Base64Decode(echo["body"]), c.body);
        // GET sends no Content-Type at all; HeaderValue gives "<missing>" for an absent header.
        if (c.contentType != nullptr) {
            EXPECT_EQ(HeaderValue(echo, "Content-Type"), c.contentType);
            // Content-Length equals the body size, which is 0 for the empty POST.
            EXPECT_EQ(HeaderValue(echo, "Content-Length"), std::to_string(c.body.size()));
        } else {
            EXPECT_EQ(HeaderValue(echo, "Content-Type"), "<missing>");
        }
        // No Expect header is sent, even for requests with a body.
        EXPECT_EQ(HeaderValue(echo, "Expect"), "<missing>");
    }
}

TEST_F(PlainClientTest, HeadGivesStatusAndHeadersOnly) {
    KelNet::HTTPConnection connection(PeerAddress(), kConnectLimitMs, false, false);
    auto response = connection.Head("/bytes/10");
    EXPECT_EQ(response->GetCode(), 200);
    EXPECT_EQ(response->GetResponseText(), "OK");
    // HEAD gives no body, although a GET of /bytes/10 would return one.
    EXPECT_TRUE(response->GetResponseBody().empty());
}

TEST_F(PlainClientTest, HostUsesTheNameWhenOneIsKnown) {
    const KelNet::InternetAddress byName("localhost", sPeer->Port());
    KelNet::HTTPConnection connection(byName, kConnectLimitMs, false, false);
    auto response = connection.Get("/echo");
    // With a named address, the Host header uses the name instead of the number.
    EXPECT_EQ(HeaderValue(Echo(*response), "Host"), "localhost:" + std::to_string(sPeer->Port()));
}

TEST_F(PlainClientTest, SendHandsOverHeaderLinesVerbatim) {
    KelNet::HTTPRequest request(KelNet::HTTPRequest::kPost);
    request.SetURI("/echo/send");
    request.GetHeader().SetUserAgent("ClientTest/1.0");
    // An explicit Host replaces the one the connection would derive from its address.
    request.GetHeader().SetHost("example.invalid:99");
    // A run of spaces, a tab and an empty value must all reach the peer unchanged.
    request.GetHeader().GetFields()["X-Spaces"] = "a  b\tc";
    request.GetHeader().GetFields()["X-Empty"] = "";
    request.SetAuthentication(KelNet::HTTPRequest::kBasic, "user", "pa:ss");
    KelNet::MimeMessage& body = request.GetBody();
    body.GetHeader().SetField("Content-Type", "text/xml; charset=utf-8");
    auto content = std::make_unique<KelNet::MimeTextContent>(body.GetHeader());
    content->SetContent("<a>1</a>");
    // The length is set by hand to 8, the size of "<a>1</a>".
    body.GetHeader().SetContentLength(8);
    // release stops the unique_ptr from deleting the content, which is handed to the body by
    // pointer.
    body.SetContent(content.release());

    KelNet::HTTPConnection connection(PeerAddress(), kConnectLimitMs, false, false);
    auto response = connection.Send(request);
    const json echo = Echo(*response);
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["path"], "/echo/send");
    EXPECT_EQ(HeaderValue(echo, "User-Agent"), "ClientTest/1.0");
    EXPECT_EQ(HeaderValue(echo, "Host"), "example.invalid:99");
    EXPECT_EQ(HeaderValue(echo, "X-Spaces"), "a  b\tc");
    EXPECT_EQ(HeaderValue(echo, "X-Empty"), "");
    // The Basic scheme's encoding of user and password; the colon inside the password is kept.
    EXPECT_EQ(HeaderValue(echo, "Authorization"), "Basic dXNlcjpwYTpzcw==");
    EXPECT_EQ(HeaderValue(echo, "Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(HeaderValue(echo, "Content-Length"), "8");
    EXPECT_EQ(Base64Decode(echo["body"]), "<a>1</a>");
}

// Answers that are not 2xx come back as responses, not exceptions.
TEST_F(PlainClientTest, AnswersOfAnyStatusComeBackAsResponses) {
    KelNet::HTTPConnection connection(PeerAddress(), kConnectLimitMs, false, false);
    struct Case {
        const char* uri;
        long code;
        const char* text;
        const char* protocol;
        const char* body;
    };
    const Case cases[] = {
        {"/status/500", 500, "Internal Server Error", "HTTP/1.0", "failure body 500"},
        {"/status/404", 404, "Not Found", "HTTP/1.0", "failure body 404"},
        {"/redirect", 302, "Found", "HTTP/1.0", "moved"},
        {"/interim", 201, "Created", "HTTP/1.1", "final"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        auto response = connection.Get(c.uri);
        EXPECT_EQ(response->GetCode(), c.code);
        EXPECT_EQ(response->GetResponseText(), c.text);
        EXPECT_EQ(response->GetProtocolVersion(), c.protocol);
        EXPECT_EQ(response->GetResponseBody(), c.body);
    }
    // Header lines of the last block only.
    auto response = connection.Get("/interim");
    ASSERT_NE(response->GetBody(), nullptr);
    EXPECT_TRUE(response->GetBody()->GetHeader().HasField("X-Final"));
    EXPECT_FALSE(response->GetBody()->GetHeader().HasField("X-Interim"));
}

TEST_F(PlainClientTest, BinaryBodyComesBackWhole) {
    KelNet::HTTPConnection connection(PeerAddress(), kConnectLimitMs, false, false);
    auto response = connection.Get("/bytes/70000");
    // Pattern(n) gives the n bytes the peer is expected to send.
    EXPECT_EQ(response->GetResponseBody(), clienttest::Pattern(70000));
}

TEST_F(PlainClientTest, RefusedConnectionThenSuccessOnTheSameConnection) {
    // Nothing listens on this port yet, so the first request is refused.
    RefusingPort port;
    KelNet::HTTPConnection connection(KelNet::InternetAddress(kLoopback, port.Port()),
                                      kConnectLimitMs, false, false);
    // The failure is printed to the standard output, and the printed text includes the port.
    testing::internal::CaptureStdout();
    try {
        connection.Get("/");
        ADD_FAILURE() << "no exception";
    } catch (const KelNet::HTTPException& e) {
        // A refusal on a plain connection is an HTTPException with error 0 and a response of code
        // 0.
        EXPECT_STREQ(e.what(), "HTTP error");
        EXPECT_EQ(e.error(), 0);
        EXPECT_EQ(e.response().GetCode(), 0);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(std::to_string(port.Port())), std::string::npos) << printed;

    // The port now accepts, and the same connection object must connect afresh and succeed.
    OneShotServer server(port);
    auto response = connection.Get("/");
    EXPECT_EQ(response->GetCode(), 200);
    EXPECT_EQ(response->GetResponseBody(), "ok");
}

TEST_F(PlainClientTest, StatusCallbackSeesStartProgressAndEnd) {
    KelNet::HTTPConnection connection(PeerAddress(), kConnectLimitMs, false, false);
    RecordingCallback callback;
    connection.SetCallback(&callback);
    auto response = connection.Get("/bytes/100000");
    ASSERT_EQ(response->GetResponseBody().size(), 100000u);
    const auto& ev = callback.events;
    // At least a start, one progress event and an end.
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev.front().kind, 'S');
    EXPECT_TRUE(ev.front().direction);
    EXPECT_EQ(ev.back().kind, 'E');
    EXPECT_TRUE(ev.back().direction);
    unsigned long last = 0;
    // Everything between the first and last event is progress in the receiving direction, with
    // strictly rising byte counts that end at the full 100000.
    for (std::size_t i = 1; i + 1 < ev.size(); ++i) {
        EXPECT_EQ(ev[i].kind, 'P');
        EXPECT_TRUE(ev[i].direction);
        EXPECT_GT(ev[i].bytes, last);
        last = ev[i].bytes;
    }
    EXPECT_EQ(last, 100000u);

    // Sending is reported with direction false, before receiving.
    callback.events.clear();
    const std::string data(50000, 'd');
    connection.Post("/echo", data.data(), data.size(), "text/plain");
    ASSERT_FALSE(callback.events.empty());
    EXPECT_EQ(callback.events.front().kind, 'S');
    // The first event starts the sending side, and the last ends the receiving side.
    EXPECT_FALSE(callback.events.front().direction);
    EXPECT_EQ(callback.events.back().kind, 'E');
    EXPECT_TRUE(callback.events.back().direction);

    callback.events.clear();
    // A null callback stops all reports.
    connection.SetCallback(nullptr);
    connection.Get("/bytes/1000");
    EXPECT_TRUE(callback.events.empty());
}

TEST_F(PlainClientTest, ExceptionsOfTheCallback) {
    KelNet::HTTPConnection connection(PeerAddress(), kConnectLimitMs, false, false);
    RecordingCallback callback;
    connection.SetCallback(&callback);

    // One of the library's family becomes an HTTPException named by the status line.
    callback.onProgress = [] { throw KelNet::UnknownException("from the callback"); };
    try {
        connection.Get("/bytes/100000");
        ADD_FAILURE() << "no exception";
    } catch (const KelNet::HTTPException& e) {
        // what() is the response's status line.
        EXPECT_STREQ(e.what(), "HTTP/1.0 200 OK");
    }

    // Any other kind is dropped; the answer so far comes back.
    callback.onProgress = [] { throw std::runtime_error("foreign"); };
    auto response = connection.Get("/bytes/100000");
    // The answer returned so far still carries code 200.
    EXPECT_EQ(response->GetCode(), 200);

    callback.onProgress = nullptr;
    response = connection.Get("/bytes/100000");
    // Without a handler, the same request returns the whole body.
    EXPECT_EQ(response->GetResponseBody(), clienttest::Pattern(100000));
}

TEST_F(PlainClientTest, TimeoutsAreStoredOnly) {
    const KelNet::InternetAddress address = PeerAddress();
    KelNet::HTTPConnection connection(address, 1234, false, false);
    // The limit given to the constructor becomes the connection time-out, while this other
    // time-out starts at the default shown here.
    EXPECT_EQ(connection.GetTimeout(), 0xFFFFFFFFul);
    EXPECT_EQ(connection.GetConnectionTimeout(), 1234ul);
    connection.SetTimeout(1);
    EXPECT_EQ(connection.GetTimeout(), 1ul);
    EXPECT_TRUE(connection.GetRemoteHost() == address);
    // A time-out of 1 ms changes nothing a request does.
    EXPECT_EQ(connection.Get("/bytes/200000")->GetResponseBody().size(), 200000u);
}

class SecureClientTest : public clienttest::SecurePeerTest {};

TEST_F(SecureClientTest, TrustedServerAnswersAndNoTransfersAreReported) {
    KelNet::HTTPConnection connection(KelNet::InternetAddress(kLoopback, sPeer->Port()),
                                      kConnectLimitMs, true, false);
    RecordingCallback callback;
    connection.SetCallback(&callback);
    testing::internal::CaptureStdout();
    auto response = connection.Post("/echo/s", "abc", 3, "text/plain");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(response->GetCode(), 200);
    const json echo = Echo(*response);
    EXPECT_EQ(echo["path"], "/echo/s");
    EXPECT_EQ(Base64Decode(echo["body"]), "abc");
    // No transfer events are reported on this connection, although a callback is set.
    EXPECT_TRUE(callback.events.empty());
    // The TLS layer's status messages go to the standard output.
    EXPECT_NE(printed.find("SSL "), std::string::npos) << printed;
}

TEST_F(SecureClientTest, FailuresAreErrorExceptionsWithTheKitsText) {
    RefusingPort refusing;
    struct Case {
        const char* what;
        std::uint16_t port;
        long code;
    };
    // The rogue peer's certificate fails verification (60); the refusing port fails to connect
    // (7).
    const Case cases[] = {
        {"untrusted certificate", sRogue->Port(), kPeerFailedVerification},
        {"refused connection", refusing.Port(), kCouldNotConnect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KelNet::HTTPConnection connection(KelNet::InternetAddress(kLoopback, c.port),
                                          kConnectLimitMs, true, true);
        testing::internal::CaptureStdout();
        try {
            connection.Get("/echo");
            ADD_FAILURE() << "no exception";
        } catch (const KelNet::HTTPException&) {
            ADD_FAILURE() << "an HTTPException";
        } catch (const KelNet::ErrorException& e) {
            // error() carries libcurl's code for the failure.
            EXPECT_EQ(e.error(), c.code);
            const std::string name = e.name();
            EXPECT_FALSE(name.empty());
            const std::string printed = testing::internal::GetCapturedStdout();
            // The exception's name is also printed as a line of its own on the standard output.
            EXPECT_NE(printed.find(name + "\n"), std::string::npos) << printed;
            // continue skips the GetCapturedStdout below, since the capture was already read here;
            // each capture is ended once.
            continue;
        }
        // Ends the capture when no exception came.
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(SecureClientTest, ErrorRecordIsClearedForTheNextRequest) {
    KelNet::HTTPConnection connection(KelNet::InternetAddress(kLoopback, sPeer->Port()),
                                      kConnectLimitMs, true, false);
    // With an empty extra CA file the trusted peer's certificate fails verification; with ca.pem
    // set back, requests succeed again.
    transferkit::testing::SetExtraCAFile("");
    testing::internal::CaptureStdout();
    EXPECT_THROW(connection.Get("/echo"), KelNet::ErrorException);
    testing::internal::GetCapturedStdout();
    transferkit::testing::SetExtraCAFile(sCerts->File("ca.pem"));
    testing::internal::CaptureStdout();
    // The same connection succeeds, so no error record from the failed request is left over.
    auto response = connection.Get("/echo/again");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Echo(*response)["path"], "/echo/again");
}

// Records the progress calls; IsProgressing follows a stack of maps.
class RecordingReporter : public KelSys::StatusReporting {
public:
    std::vector<std::string> calls;
    std::function<void(const std::string&)> onCall;

    // Marks the current map level as progressing.
    void ProgressInitialize(double total) override {
        Record("init " + Number(total));
        mProgressing.back() = true;
    }
    // Each begin adds a level that is not yet progressing.
    void BeginProgressMap(double from, double to) override {
        Record("begin " + Number(from) + " " + Number(to));
        mProgressing.push_back(false);
    }
    void EndProgressMap(bool completed) override {
        Record(completed ? "end true" : "end false");
        // The bottom level is never popped, so back() always has an element, even for an end
        // without a begin.
        if (mProgressing.size() > 1) mProgressing.pop_back();
    }
    void ProgressUpdate(double value) override { Record("update " + Number(value)); }
    void ProgressFinalize() override {
        Record("finalize");
        mProgressing.back() = false;
    }
    void ProgressBusy() override { Record("busy"); }
    bool IsProgressing() const override { return mProgressing.back(); }

private:
    // Default stream formatting: 3.0 prints as "3" and 100 as "100", which is what the expected
    // call strings depend on.
    static std::string Number(double v) {
        std::ostringstream os;
        os << v;
        return os.str();
    }
    // onCall runs after the call is recorded, so a handler that throws leaves its call in the
    // list.
    void Record(const std::string& call) {
        calls.push_back(call);
        if (onCall) onCall(call);
    }
    // Starts with one bottom level, so IsProgressing works before any map begins.
    std::vector<bool> mProgressing{false};
};

class FormUploadTest : public PlainClientTest {
protected:
    void SetUp() override {
        // mkdtemp replaces XXXXXX in place and creates the folder; data() of a non-const string is
        // writable.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "clienttest-form-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        mFolder = pattern;
    }
    // Removes the folder together with every file written into it.
    void TearDown() override { std::filesystem::remove_all(mFolder); }

    KelSys::FileSpec WriteFile(const std::string& name, std::size_t size) {
        const std::string path = mFolder + "/" + name;
        // The temporary ofstream is closed at the end of the statement, so the file is complete
        // before the FileSpec is made.
        std::ofstream(path, std::ios::binary) << clienttest::Pattern(size);
        return KelSys::FileSpec(path.c_str());
    }

    std::string mFolder;
};

TEST_F(FormUploadTest, TwoFieldsAndAFileArriveIntactWithProgressInOrder) {
    // 5 MiB, large enough to give a run of progress updates.
    constexpr std::size_t kFileSize = 5 * 1024 * 1024;
    const KelSys::FileSpec file = WriteFile("print job.pdf", kFileSize);
    KelNet::FormUpload upload;
    RecordingReporter reporter;
    upload.SetStatusReporter(&reporter);
    upload.AddFormVariable("jobname", "Brochure \xc3\xa4");
    upload.AddFileVariable("document", file);
    upload.AddFormVariable("copies", "12");
    const KelNet::HTTPResponse response = upload.Upload(sPeer->Url("/upload"));
    EXPECT_EQ(response.GetCode(), 200);

    const json reply = json::parse(response.GetResponseBody());
    // The parts arrive in the order they were added, with the file between the two fields.
    ASSERT_EQ(reply["parts"].size(), 3u);
    EXPECT_EQ(reply["parts"][0]["name"], "jobname");
    EXPECT_EQ(reply["parts"][0]["text"], "Brochure \xc3\xa4");
    EXPECT_EQ(reply["parts"][1]["name"], "document");
    EXPECT_EQ(reply["parts"][1]["filename"], "print job.pdf");
    EXPECT_EQ(reply["parts"][1]["size"], kFileSize);
    EXPECT_EQ(reply["parts"][1]["sha256"], clienttest::Sha256OfFile(file.GetFullPathUTF8()));
    EXPECT_EQ(reply["parts"][2]["name"], "copies");
    EXPECT_EQ(reply["parts"][2]["text"], "12");

    // connected; whole percents below 100 (the first after an init of 100); 100; the answer.
    const std::vector<std::string> tail = {
        "finalize",  "end false", "begin 1 2", "busy",     "end false",
        "begin 2 3", "busy",      "end false", "finalize",
    };
    const auto& calls = reporter.calls;
    // At least the first init and begin, plus the fixed tail.
    ASSERT_GE(calls.size(), 2 + tail.size());
    EXPECT_EQ(calls[0], "init 3");
    EXPECT_EQ(calls[1], "begin 0 1");
    // The updates fill the calls from index 2 up to the start of the fixed tail.
    const std::size_t updatesEnd = calls.size() - tail.size();
    std::size_t i = 2;
    // When any update occurs, the first of them is "init 100".
    if (i < updatesEnd) {
        EXPECT_EQ(calls[i], "init 100");
        ++i;
    }
    double last = -1;
    for (; i < updatesEnd; ++i) {
        ASSERT_EQ(calls[i].rfind("update ", 0), 0u) << calls[i];
        // substr(7) skips the "update " prefix.
        const double value = std::stod(calls[i].substr(7));
        EXPECT_GT(value, last);
        EXPECT_LT(value, 100);
        last = value;
    }
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(updatesEnd),
                                       calls.end()),
              tail);
}

TEST_F(FormUploadTest, FailedUploadIsNamedWithCodeAndText) {
    RefusingPort refusing;
    KelNet::FormUpload upload;
    upload.AddFormVariable("a", "1");
    const std::string url = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/upload";
    try {
        upload.Upload(url);
        ADD_FAILURE() << "no exception";
    } catch (const KelNet::ErrorException& e) {
        EXPECT_EQ(e.error(), kCouldNotConnect);
        const std::string name = e.name();
        // The name starts with libcurl's code 7 and this text, and the port appears later in it.
        const std::string prefix = "7 Error uploading: ";
        ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
        EXPECT_NE(name.find(std::to_string(refusing.Port()), prefix.size()), std::string::npos)
            << name;
    }
}

TEST_F(FormUploadTest, InvalidFileIsLeftOutSilently) {
    KelNet::FormUpload upload;
    // A default FileSpec is invalid and is dropped without an error.
    upload.AddFileVariable("nothing", KelSys::FileSpec());
    upload.AddFormVariable("only", "me");
    const KelNet::HTTPResponse response = upload.Upload(sPeer->Url("/upload"));
    const json reply = json::parse(response.GetResponseBody());
    ASSERT_EQ(reply["parts"].size(), 1u);
    EXPECT_EQ(reply["parts"][0]["name"], "only");
}

TEST_F(FormUploadTest, CopyAndAssignmentHandTheFormOver) {
    KelNet::FormUpload source;
    source.AddFormVariable("kept", "yes");
    KelNet::FormUpload copy(source);
    // Once copied from, the source refuses further variables with NoObjectException.
    EXPECT_THROW(source.AddFormVariable("late", "no"), KelNet::NoObjectException);
    json reply = json::parse(copy.Upload(sPeer->Url("/upload")).GetResponseBody());
    ASSERT_EQ(reply["parts"].size(), 1u);
    EXPECT_EQ(reply["parts"][0]["name"], "kept");

    KelNet::FormUpload target(true, true);
    // The assigned form replaces whatever target held and uploads the copied field.
    target = copy;
    reply = json::parse(target.Upload(sPeer->Url("/upload")).GetResponseBody());
    ASSERT_EQ(reply["parts"].size(), 1u);
    EXPECT_EQ(reply["parts"][0]["text"], "yes");

    // Reset discards the collected variables.
    target.Reset();
    reply = json::parse(target.Upload(sPeer->Url("/upload")).GetResponseBody());
    // An upload with no variables still succeeds, with zero parts.
    EXPECT_TRUE(reply["parts"].empty());
}

TEST_F(FormUploadTest, TimeoutIsKept) {
    KelNet::FormUpload upload;
    // The value is only stored and read back.
    upload.SetTimeout(42);
    EXPECT_EQ(upload.GetTimeout(), 42ul);
}

TEST_F(FormUploadTest, ReporterExceptionLeavesUpload) {
    KelNet::FormUpload upload;
    RecordingReporter reporter;
    reporter.onCall = [](const std::string& call) {
        // Throws at "begin 2 3", a reporter call that comes after the transfer.
        if (call == "begin 2 3") throw KelNet::UnknownException("reporter");
    };
    upload.SetStatusReporter(&reporter);
    upload.AddFormVariable("a", "1");
    // The reporter's exception leaves Upload with its own type.
    EXPECT_THROW(upload.Upload(sPeer->Url("/upload")), KelNet::UnknownException);
    // Without a reporter nothing is called.
    upload.SetStatusReporter(nullptr);
    reporter.calls.clear();
    EXPECT_EQ(upload.Upload(sPeer->Url("/upload")).GetCode(), 200);
    // Calls made after the reporter is unset do not reach it.
    EXPECT_TRUE(reporter.calls.empty());
}

TEST_F(SecureClientTest, SecureUploadOverHttps) {
    KelNet::FormUpload upload(true, false);
    upload.AddFormVariable("secure", "1");
    testing::internal::CaptureStdout();
    // Url with true gives the peer's https URL.
    const KelNet::HTTPResponse response = upload.Upload(sPeer->Url("/upload", true));
    // The TLS layer's status output is captured only to discard it.
    testing::internal::GetCapturedStdout();
    const json reply = json::parse(response.GetResponseBody());
    ASSERT_EQ(reply["parts"].size(), 1u);
    EXPECT_EQ(reply["parts"][0]["name"], "secure");

    testing::internal::CaptureStdout();
    try {
        // The rogue peer's certificate is not trusted, so the upload fails verification.
        upload.Upload(sRogue->Url("/upload", true));
        ADD_FAILURE() << "no exception";
    } catch (const KelNet::ErrorException& e) {
        EXPECT_EQ(e.error(), kPeerFailedVerification);
        // The name starts with libcurl's code 60 and the upload text.
        EXPECT_EQ(std::string(e.name()).rfind("60 Error uploading: ", 0), 0u) << e.name();
    }
    testing::internal::GetCapturedStdout();
}

}  // namespace
