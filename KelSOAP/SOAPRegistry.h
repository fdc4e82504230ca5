#pragma once

#include <string>
#include <vector>

namespace KelNet {
class InternetAddress;
}

namespace KelSOAP {

class SOAPBody;
class SOAPRequest;
class SOAPResponse;

// A handler gets the peer, the received body and the answer's body (its method already set).
using SOAPHandler = void (*)(const KelNet::InternetAddress& peer, const SOAPBody& request,
                             SOAPBody& response);

// The process-wide table from "<namespace URI>#<method>" to handler; keys are compared as bytes.
class SOAPRegistry {
public:
    // Stores the handler, replacing one already stored under the key.
    static void reg(const std::string& key, SOAPHandler handler);
    // Runs the handler of the request's method and names the answer "<method>Response" under
    // the same namespace; false (response untouched) when no handler is registered. Throws what
    // getMethod or the handler throws; no lock is held while the handler runs.
    static bool exe(const KelNet::InternetAddress& peer, const SOAPRequest& request,
                    SOAPResponse& response);
    // Every registered key, in byte order.
    static std::vector<std::string> keys();

    SOAPRegistry& operator=(const SOAPRegistry&) { return *this; }
};

// Registers one handler when it is built; libraries define one static object per operation.
class RegisterClass {
public:
    RegisterClass(const std::string& key, SOAPHandler handler);
    RegisterClass& operator=(const RegisterClass&) { return *this; }
};

}  // namespace KelSOAP
