/*
 * Drives the SOAP client call against servers running in this process on loopback and checks both
 * what arrives at the client and what went over the wire. A LoopbackPeer is given a function that
 * turns each raw HTTP request text into a raw HTTP answer, and it keeps every request it received
 * for later inspection. serveSoap is one such function: it pushes the request body through
 * SOAPRequest and SOAPRegistry dispatch, so the library's client side and server side meet over a
 * real socket. The tests cover the answer values, the headers sent and when credentials are sent.
 * They also cover the exception text for each kind of failure, and the transfer callbacks of the
 * extended call that uses the caller's connection.
 */
#include <KelNet/HTTPClient.h>
#include <KelNet/InternetAddress.h>
#include <KelSOAP/SOAPCall.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/SOAPRegistry.h>
#include <KelSOAP/SOAPRequest.h>
#include <KelSOAP/SOAPResponse.h>
#include <KelSys/DebugLog.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "LoopbackPeer.h"
#include "TestExceptions.h"

using namespace KelSOAP;
using KelSOAPTest::httpAnswer;
using KelSOAPTest::LoopbackPeer;
using KelSOAPTest::messageOf;

namespace {

// SOAPBody(kBase, kPath, ...) uses kPath as the HTTP path of the POST and kBase + kPath as the
// method namespace, as the request checks below show.
const std::string kBase = "http://vessa.invalid";
const std::string kPath = "/soap/VessaServer";

KelNet::InternetAddress loopback(std::uint16_t port) {
    return KelNet::InternetAddress(0x7F000001u, port);
}

// Adds the ints in Values and echoes Caller, so the inputs {1, 2, 39} give Sum 42 and prove that
// both strings and arrays reached the handler.
void sumHandler(const KelNet::InternetAddress&, const SOAPBody& request, SOAPBody& response) {
    const SOAPArray& values = request.getArray("Values");
    int sum = 0;
    for (unsigned int i = 0; i < values.getNumberOfElements(); ++i) sum += values.getInt(i);
    SOAPStruct answer;
    answer.setString("MessageType", "SumAnswer");
    answer.setInt("Sum", sum);
    answer.setString("Caller", request.getString("Caller"));
    response.setStruct("Answer", answer);
}

// A SOAP server in miniature: our own request parsing and dispatch behind the loopback peer.
std::string serveSoap(const std::string& httpText) {
    // The SOAP body starts after the blank line that ends the HTTP headers, which is 4 bytes past
    // the match.
    const std::size_t head = httpText.find("\r\n\r\n");
    try {
        SOAPRequest request(httpText.substr(head + 4));
        SOAPResponse response;
        // exe returns false when no handler is registered for the namespace#method key, and that
        // is answered with 501. A SOAPException from parsing or from the handler becomes a 500
        // with an empty body.
        if (!SOAPRegistry::exe(KelNet::InternetAddress(), request, response))
            return httpAnswer("501 Not Implemented", "");
        return httpAnswer("200 OK", response.getSOAPBody()->toString());
    } catch (const Exceptions::SOAPException&) {
        return httpAnswer("500 Internal Server Error", "");
    }
}

// Keeps the text up to and including the last header's CRLF, so a search for "Name: value\r\n" can
// match the final header and no search can match anything in the body.
std::string headerBlock(const std::string& httpText) {
    return httpText.substr(0, httpText.find("\r\n\r\n") + 2);
}

}  // namespace

TEST(SOAPCall, CallsALoopbackServerAndReadsTheAnswer) {
    // Handlers are looked up by namespace, "#" and method name, so this key matches the request
    // built below.
    RegisterClass sum(kBase + kPath + "#Sum", &sumHandler);
    LoopbackPeer peer(&serveSoap);
    SOAPBody request(kBase, kPath, "Sum");
    SOAPArray values;
    for (int v : {1, 2, 39}) values.insertInt(v);
    request.setArray("Values", values);
    // The ampersand and angle brackets must be escaped when the request is written and restored on
    // both the server's read and the client's read.
    request.setString("Caller", "a & <b>");
    request.setUserName("anna");
    request.setPassword("secret");
    SOAPBody response;
    // Captures the debug log while the call runs, so the logged request and response texts can be
    // checked at the end.
    KelSys::DebugLogCapture log(5);
    try {
        // Catching here puts the exception text and the raw request, if one arrived, into the
        // failure message.
        SOAPCall(loopback(peer.port()), request, response, nullptr);
    } catch (const Exceptions::SOAPException& e) {
        FAIL() << static_cast<std::string>(e) << "\n"
               << (peer.requests().empty() ? "" : peer.requests()[0]);
    }

    const SOAPStruct& answer = response.getStruct("Answer");
    EXPECT_EQ(answer.getInt("Sum"), 42);
    EXPECT_EQ(answer.getString("Caller"), "a & <b>");
    // The server writes its answer element without prefix, so it carries no namespace of its own.
    std::string method;
    std::string nameSpace;
    // messageOf gives the text of the exception thrown inside the lambda.
    EXPECT_EQ(messageOf([&] { response.getMethod(method, nameSpace); }), "Method has no namespace");

    ASSERT_EQ(peer.requests().size(), 1u);
    const std::string sent = peer.requests()[0];
    const std::string head = headerBlock(sent);
    // rfind with start 0 acts as a starts-with test, which leaves the HTTP minor version open.
    EXPECT_EQ(sent.rfind("POST /soap/VessaServer HTTP/1.", 0), 0u) << sent;
    EXPECT_NE(head.find("Content-Type: text/xml\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Host: 127.0.0.1:" + std::to_string(peer.port())), std::string::npos)
        << head;
    EXPECT_NE(head.find("Authorization: Basic YW5uYTpzZWNyZXQ="), std::string::npos)
        << head;  // anna:secret
    // No SOAPAction header is expected, because the server here dispatches on the namespace and
    // method inside the body alone.
    EXPECT_EQ(head.find("SOAPAction"), std::string::npos) << head;
    // The method element gets the prefix m bound to kBase + kPath.
    EXPECT_NE(sent.find("<m:Sum xmlns:m=\"http://vessa.invalid/soap/VessaServer\">"),
              std::string::npos);

    // Both directions are logged with their XML declaration.
    EXPECT_TRUE(log.Contains("SOAP Request : <?xml"));
    EXPECT_TRUE(log.Contains("SOAP Response : <?xml"));
}

// A real outside client over loopback: Perl SOAP::Lite's request parsed and dispatched by us,
// our answer read by SOAP::Lite.
TEST(SOAPCall, PerlSoapLiteTalksToOurParserAndWriter) {
    RegisterClass sum(kBase + kPath + "#Sum", &sumHandler);
    LoopbackPeer peer(&serveSoap);
    // The script is found under the source directory named by the environment variable, or under
    // the current directory when it is unset.
    const char* root = std::getenv("DOVEL_SOURCE_DIR");
    const std::string script =
        std::string(root != nullptr ? root : ".") + "/KelSOAP/tests/data/soaplite_call.pl";
    // timeout keeps a hung exchange from stalling the suite, and 2>&1 brings Perl's errors into
    // the output shown on failure. The URL path /soap differs from kPath, which does not matter
    // because serveSoap reads only the body after the headers.
    const std::string command = "timeout 20 perl " + script +
                                " http://127.0.0.1:" + std::to_string(peer.port()) + "/soap 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[1024];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    // A nonzero status from pclose means the script or the timeout failed, and the collected
    // output explains why.
    EXPECT_EQ(pclose(pipe), 0) << output;
    // The Caller text holds markup characters, so this line proves escaping in both directions
    // against an outside implementation.
    EXPECT_EQ(output, "Sum=42 Caller=perl <&> MessageType=SumAnswer\n");
    ASSERT_EQ(peer.requests().size(), 1u);
    // The script must send the same Basic credentials as the first test.
    EXPECT_NE(peer.requests()[0].find("Authorization: Basic YW5uYTpzZWNyZXQ="), std::string::npos);
}

TEST(SOAPCall, CredentialsOnlyWhenGiven) {
    // A canned minimal envelope is enough, since only the requests sent are checked.
    LoopbackPeer peer([](const std::string&) {
        return httpAnswer(
            "200 OK",
            "<E:Envelope xmlns:E=\"e\"><E:Body><m:R xmlns:m=\"n\"/></E:Body></E:Envelope>");
    });
    SOAPBody none(kBase, kPath, "Do");
    SOAPBody response;
    SOAPCall(loopback(peer.port()), none, response, nullptr);
    SOAPBody passwordOnly(kBase, kPath, "Do");
    passwordOnly.setPassword("pw");
    SOAPCall(loopback(peer.port()), passwordOnly, response, nullptr);
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    // With neither a user name nor a password set, no Authorization header is sent at all.
    EXPECT_EQ(headerBlock(requests[0]).find("Authorization"), std::string::npos) << requests[0];
    // A password alone is enough to cause a Basic header. Only the start of the encoded value is
    // compared.
    EXPECT_NE(headerBlock(requests[1]).find("Authorization: Basic OnB3"), std::string::npos)
        << requests[1];
}

TEST(SOAPCall, FailuresGiveTheirTexts) {
    SOAPBody request(kBase, kPath, "Do");
    SOAPBody response;
    // Port 0 and address 0 both fail before any HTTP exchange and give the same text.
    EXPECT_EQ(messageOf([&] { SOAPCall(loopback(0), request, response, nullptr); }),
              "SOAP Error: Cannot connect to server");
    EXPECT_EQ(
        messageOf([&] { SOAPCall(KelNet::InternetAddress(0u, 80), request, response, nullptr); }),
        "SOAP Error: Cannot connect to server");

    {
        LoopbackPeer fault([](const std::string&) {
            return httpAnswer(
                "500 Internal Server Error",
                "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                "<faultstring>Queue is gone</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"
                "</SOAP-ENV:Envelope>");
        });
        // An HTTP 500 that carries a SOAP Fault gives the faultstring as the message, with no
        // "SOAP Error:" prefix.
        EXPECT_EQ(messageOf([&] { SOAPCall(loopback(fault.port()), request, response, nullptr); }),
                  "Queue is gone");
    }
    {
        LoopbackPeer html([](const std::string&) {
            // An answer that is not a SOAP envelope gives the same text whether it is HTML or
            // plain text.
            return httpAnswer("200 OK", "<html><body>oops", "text/html");
        });
        EXPECT_EQ(messageOf([&] { SOAPCall(loopback(html.port()), request, response, nullptr); }),
                  "SOAP Error: Server's SOAP response incorrect");
    }
    {
        LoopbackPeer plain([](const std::string&) {
            return httpAnswer("200 OK", "not xml at all", "text/plain");
        });
        EXPECT_EQ(messageOf([&] { SOAPCall(loopback(plain.port()), request, response, nullptr); }),
                  "SOAP Error: Server's SOAP response incorrect");
    }
    // The peer is destroyed at the end of its block, so its port has been freed when the call is
    // made. That failure is reported while posting, with the address, a detail and a trailing
    // newline, unlike the connect failures above.
    std::uint16_t closedPort = 0;
    {
        LoopbackPeer gone([](const std::string&) { return std::string(); });
        closedPort = gone.port();
    }
    const std::string refused =
        messageOf([&] { SOAPCall(loopback(closedPort), request, response, nullptr); });
    EXPECT_EQ(refused.rfind("Posting HTTP request to 127.0.0.1 failed:", 0), 0u) << refused;
    EXPECT_EQ(refused.back(), '\n');

    SOAPBody noMethod;
    // A body built without a method gives the method error and not a connection error.
    EXPECT_EQ(messageOf([&] { SOAPCall(loopback(1), noMethod, response, nullptr); }),
              "Cannot get the method");
}

TEST(SOAPCall, ExtendedCallUsesTheCallersConnection) {
    LoopbackPeer peer([](const std::string&) {
        return httpAnswer(
            "200 OK",
            "<E:Envelope xmlns:E=\"e\"><E:Body><m:R xmlns:m=\"n\"><v>1</v></m:R></E:Body>"
            "</E:Envelope>");
    });
    // Counts the start and end notifications the call sends through the callback.
    struct Counter : KelNet::HTTPConnectionStatusCallback {
        int starts = 0;
        int ends = 0;
        void OnTransferStart(bool) override { ++starts; }
        void OnTransferEnd(bool) override { ++ends; }
        void OnTransferProgress(bool, unsigned long) override {}
    } counter;
    // The connection is made by the test and handed to the call, which must send its request
    // through it.
    KelNet::HTTPConnection connection(loopback(peer.port()), 2000, false, false);
    SOAPBody request(kBase, kPath, "Do");
    SOAPBody response;
    SOAPCallExtended(loopback(peer.port()), request, response, connection, true, &counter);
    EXPECT_EQ(response.getString("v"), "1");
    EXPECT_GT(counter.starts, 0);
    // Every transfer that started must also have ended.
    EXPECT_EQ(counter.starts, counter.ends);
}
