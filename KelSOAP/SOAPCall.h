#pragma once

#include <KelSOAP/SOAPBody.h>

namespace KelNet {
class InternetAddress;
class HTTPConnection;
class HTTPConnectionStatusCallback;
}  // namespace KelNet

namespace KelSOAP {

// Posts the request body to a SOAP server over a connection of its own (2000 ms to connect)
// and reads the answer into the response body. Failures raise SOAPGenericEx; a SOAP fault in
// the answer raises its faultstring. The callback may be null.
void SOAPCall(const KelNet::InternetAddress& server, const SOAPBody& request, SOAPBody& response,
              KelNet::HTTPConnectionStatusCallback* callback);

// The same over a connection the caller owns; flag has no effect. The callback stays set on
// the connection afterwards.
void SOAPCallExtended(const KelNet::InternetAddress& server, const SOAPBody& request,
                      SOAPBody& response, KelNet::HTTPConnection& connection, bool flag,
                      KelNet::HTTPConnectionStatusCallback* callback);

}  // namespace KelSOAP
