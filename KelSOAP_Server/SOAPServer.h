// The SOAP-over-HTTP front: an HTTP/1.0 server that hands POSTed SOAP envelopes to the
// handler registry and answers with the SOAP response as text/xml.
#pragma once

#include <KelNet/HTTPServer.h>

#include <cstddef>
#include <string>

namespace KelSOAP {

class SOAPServer : public KelNet::HTTPServer {
public:
    // Accepting starts only after the analyzer is installed, also with startNow.
    SOAPServer(const KelNet::InternetAddress& address, std::size_t workers, bool startNow);
    // Stops accepting and waits for the busy workers before anything else goes.
    ~SOAPServer() override;

    // Accepts no more and waits for the busy workers; idempotent.
    void StopAccepting() { Stop(); }

    void HandleRequest(const KelNet::InternetAddress& client, KelNet::HTTPRequest* request,
                       KelNet::HTTPResponse& response) override;

protected:
    void OnErrorSelf(const std::string& message) override;
};

}  // namespace KelSOAP
