// Decides when the bytes read from a connection hold a whole SOAP request.
#pragma once

#include <KelNet/HTTPRequest.h>

#include <cstddef>
#include <string>

namespace KelSOAP {

// Complete once the head and as many body bytes as its Content-Length announces have arrived;
// without one (or with 0), once the envelope's end tag, under any prefix or none
// ("</SOAP-ENV:Envelope>", "</soap:Envelope>", "</Envelope>"), starts within the last
// kTailLength bytes. Looks only at the head and the tail, so each call costs the same however
// long the request grows.
class SOAPAnalyzer : public KelNet::HTTPRequest::Analyzer {
public:
    static constexpr std::size_t kTailLength = 100;

    bool IsComplete(const std::string& received) override;
};

}  // namespace KelSOAP
