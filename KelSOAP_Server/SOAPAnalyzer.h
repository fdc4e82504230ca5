// Decides when the bytes read from a connection hold a whole SOAP request.
#pragma once

#include <KelNet/HTTPRequest.h>

#include <cstddef>
#include <string>

namespace KelSOAP {

// Complete when "</SOAP-ENV:Envelope>" lies within the last kTailLength bytes and, where the
// head announces a Content-Length, the whole body has arrived. Looks only at the head and
// the tail, so each call costs the same however long the request grows.
class SOAPAnalyzer : public KelNet::HTTPRequest::Analyzer {
public:
    static constexpr std::size_t kTailLength = 100;

    bool IsComplete(const std::string& received) override;
};

}  // namespace KelSOAP
