// A plain HTTP/1.0 client over a loopback socket for tests of the SOAP front, and builders
// of request envelopes in the form the service expects.
#pragma once

#include <KelSOAP/SOAPRequest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace SOAPTest {

inline constexpr std::uint32_t kHTTPTimeLimitMs = 10000;

struct HTTPAnswer {
    bool received = false;  // a status line came back
    int status = 0;
    std::string statusLine;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Sends the text to 127.0.0.1:port, half-closes nothing, reads until the server closes.
HTTPAnswer SendHTTP(std::uint16_t port, const std::string& text,
                    std::uint32_t timeLimitMs = kHTTPTimeLimitMs);

// XML text escaped for element content.
std::string EscapeXml(const std::string& text);
// One typed member: <name xsi:type="xsd:string">value</name> and friends.
std::string StringMember(const std::string& name, const std::string& value);
std::string IntMember(const std::string& name, int value);
std::string StructMember(const std::string& name, const std::string& members);
std::string StringArrayMember(const std::string& name, const std::vector<std::string>& values);

// An envelope whose method element "m:<operation>" declares the service namespace.
std::string MakeEnvelope(const std::string& operation, const std::string& members);
// A POST with Content-Length and, when a user is given, pre-emptive Basic credentials.
std::string MakePost(const std::string& body, const std::string& user = std::string(),
                     const std::string& password = std::string());

struct SOAPAnswer {
    HTTPAnswer http;
    std::shared_ptr<KelSOAP::SOAPRequest> parsed;  // the answer envelope, when it parsed

    bool HasAnswer() const;
    // The "Answer" struct; throws when there is none.
    const KelSOAP::SOAPStruct& Answer() const;
    // "Error", or -1 when the answer has none.
    int Error() const;
};

SOAPAnswer CallSOAP(std::uint16_t port, const std::string& operation, const std::string& members,
                    const std::string& user = std::string(),
                    const std::string& password = std::string());

}  // namespace SOAPTest
