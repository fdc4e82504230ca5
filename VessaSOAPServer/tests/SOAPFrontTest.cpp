/*
 * Drives the SOAP service's HTTP front with raw requests on its loopback port and checks the
 * status lines, headers and bodies it answers. Each test gets a fresh service from the
 * SOAPServiceTest fixture, with alice, bob and locked as users. Most requests go through SendHTTP,
 * MakePost and CallSOAP, but the split-request test opens its own socket so it controls when each
 * byte arrives. The cases run from refused input (GET, bodies that are not envelopes, unknown
 * operations, unprefixed method elements) through a valid call and Basic credentials to request
 * timing and how client IDs and passwords appear in the debug log.
 */
#include "SOAPTestHelpers.h"

#include <KelSys/DebugLog.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace SOAPTest {
namespace {

// An empty fixture, so these tests group under their own name while reusing SOAPServiceTest's
// setup and teardown.
class SOAPFrontTest : public SOAPServiceTest {};

TEST_F(SOAPFrontTest, GetIsNotImplemented) {
    // A bare GET with no body: the front answers 501 with an empty body instead of handling it as
    // a SOAP call.
    const HTTPAnswer answer = SendHTTP(Port(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.statusLine, "HTTP/1.0 501 Not Implemented");
    EXPECT_TRUE(answer.body.empty());
}

TEST_F(SOAPFrontTest, BodyThatIsNotAnEnvelopeIsABadRequest) {
    // Each body still ends in the envelope's closing tag, so only its content is faulty: plain
    // text, mismatched tags, and a document that declares an internal entity. All three must come
    // back as 400.
    for (const std::string& body :
         {std::string("this is not xml at all </SOAP-ENV:Envelope>"),
          std::string("<a><b></a></SOAP-ENV:Envelope>"),
          std::string("<!DOCTYPE x [<!ENTITY e \"boom\">]><x>&e;</x></SOAP-ENV:Envelope>")}) {
        const HTTPAnswer answer = SendHTTP(Port(), MakePost(body));
        EXPECT_EQ(answer.statusLine, "HTTP/1.0 400 Bad Request") << body;
    }
}

TEST_F(SOAPFrontTest, UnknownOperationIsNotImplemented) {
    // The envelope is well formed, but the operation name matches no registered operation, so the
    // status is 501.
    const HTTPAnswer answer =
        SendHTTP(Port(), MakePost(MakeEnvelope("NoSuchOperation", StringMember("ClientID", "x"))));
    EXPECT_EQ(answer.status, 501);
    // The key is byte-exact: the case of the name counts.
    EXPECT_EQ(SendHTTP(Port(), MakePost(MakeEnvelope("checkclientcontext", ""))).status, 501);
}

// The method element carries a default namespace instead of a prefixed one, and the expected
// answer is a complete 500 status line.
TEST_F(SOAPFrontTest, MethodWithoutPrefixedNamespaceGivesAWellFormed500) {
    const std::string body =
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<SOAP-ENV:Body><CheckClientContext xmlns=\"http://vessa.invalid/soap/VessaServer\">"
        "<ClientID>x</ClientID></CheckClientContext></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const HTTPAnswer answer = SendHTTP(Port(), MakePost(body));
    EXPECT_EQ(answer.statusLine, "HTTP/1.0 500 Internal Server Error");
    // Nothing of the exception text leaks into the head.
    for (const auto& header : answer.headers) {
        EXPECT_EQ(header.second.find("Exception"), std::string::npos);
    }
}

TEST_F(SOAPFrontTest, ValidCallAnswers200TextXml) {
    const SOAPAnswer answer =
        CallSOAP(Port(), "ReleaseClientContext", StringMember("ClientID", "x"));
    EXPECT_EQ(answer.http.statusLine, "HTTP/1.0 200 OK");
    // Header names are looked up in lower case. If the header is missing, at throws, which fails
    // the test.
    EXPECT_EQ(answer.http.headers.at("content-type"), "text/xml");
    // Content-Length must equal the bytes actually received, so a 512-byte body needs the header
    // value 512.
    EXPECT_EQ(answer.http.headers.at("content-length"), std::to_string(answer.http.body.size()));
    ASSERT_TRUE(answer.HasAnswer());
    EXPECT_EQ(answer.Answer().getString("MessageType"), "ReleaseClientContextAnswer");
    // rfind with position 0 tests for a prefix, so the body must start with the XML declaration.
    EXPECT_EQ(answer.http.body.rfind("<?xml", 0), 0u);
    // The response element is named after the operation plus Response, with its namespace bound to
    // the m prefix.
    EXPECT_NE(answer.http.body.find("<ReleaseClientContextResponse xmlns:m=\""), std::string::npos);
}

TEST_F(SOAPFrontTest, BasicCredentialsReachTheRights) {
    // One good login, then a wrong password that must be refused with 601.
    EXPECT_FALSE(Login("alice", "alice-pw").empty());
    const SOAPAnswer wrong =
        CallSOAP(Port(), "CreateClientContext", StringMember("Application", "t"), "alice", "wrong");
    EXPECT_EQ(wrong.Error(), 601);
    // Only the successful login is counted, so the refused call never reached a login in the
    // rights.
    EXPECT_EQ(service_->Rights().GetLoginCount(), 1);
}

// The closing tag arrives first and the rest of the announced body later: the front waits
// for all of it instead of reading a cut body.
TEST_F(SOAPFrontTest, RequestSplitAfterTheEnvelopeTagIsServedWhole) {
    // The trailing newline after the closing tag is the byte held back for the second send.
    const std::string body =
        MakeEnvelope("ReleaseClientContext", StringMember("ClientID", "x")) + "\n";
    const std::string text = MakePost(body);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(Port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Sends all but the last byte. MSG_NOSIGNAL makes a closed peer give an error instead of
    // raising SIGPIPE.
    ASSERT_EQ(::send(fd, text.data(), text.size() - 1, MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size() - 1));
    // Gives the server time to read the first part, closing tag included, on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::send(fd, "\n", 1, MSG_NOSIGNAL), 1);
    const auto start = std::chrono::steady_clock::now();
    std::string received;
    char buffer[4096];
    // A 10-second receive timeout bounds the read loop if the server never closes the connection.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) received.append(buffer, n);
    ::close(fd);
    // The whole answer is printed when the test fails.
    EXPECT_EQ(received.rfind("HTTP/1.0 200 OK", 0), 0u) << received;
    // The answer must come within 2000 ms of the last byte, long before the 10-second timeout, so
    // the front answers as soon as the announced length is complete.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

TEST_F(SOAPFrontTest, BodyLogsHideClientIDsAndPasswords) {
    KelSys::DebugLogCapture capture(5);
    const std::string id = Login("alice", "alice-pw");
    ASSERT_FALSE(id.empty());
    Check(id);
    // A parameter array whose single item is typed Password, so its value must be masked wherever
    // the request text is logged.
    const std::string parameter =
        "<JobParameters xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:ur-type[1]\">"
        "<item xsi:type=\"SOAP-ENC:Dictionary\">" +
        StringMember("ParameterID", "p") + StringMember("ParameterType", "Password") +
        StringMember("ParameterValue", "s3cret-value") + "</item></JobParameters>";
    // The parameter only has to appear in the logged request, whether or not ReleaseClientContext
    // uses it.
    CallSOAP(Port(), "ReleaseClientContext", StringMember("ClientID", id) + parameter);
    EXPECT_TRUE(capture.Contains("SOAP Request : "));
    EXPECT_TRUE(capture.Contains("SOAP Response : "));
    // The first eight characters of the ID do appear in the log.
    EXPECT_TRUE(capture.Contains(id.substr(0, 8)));
    // No entry may hold the full ID, the Password parameter's value, or alice's login password
    // sent in the credentials.
    for (const auto& entry : capture.GetEntries()) {
        EXPECT_EQ(entry.text.find(id), std::string::npos) << entry.text;
        EXPECT_EQ(entry.text.find("s3cret-value"), std::string::npos) << entry.text;
        EXPECT_EQ(entry.text.find("alice-pw"), std::string::npos) << entry.text;
    }
}

}  // namespace
}  // namespace SOAPTest
