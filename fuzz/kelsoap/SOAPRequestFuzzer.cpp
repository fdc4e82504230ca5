// Any text as a received call: parsed, dispatched to an echo handler, summarised and written
// back. Every failure must be a SOAP exception, and every answer must read back.
#include <KelNet/InternetAddress.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/SOAPRegistry.h>
#include <KelSOAP/SOAPRequest.h>
#include <KelSOAP/SOAPResponse.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Copies every parameter of the call into the answer.
void echo(const KelNet::InternetAddress&, const KelSOAP::SOAPBody& request,
          KelSOAP::SOAPBody& response) {
    KelSOAP::SOAPStruct answer;
    answer.setString("MessageType", "EchoAnswer");
    if (request.isParameterPresent("Payload")) {
        try {
            answer.setStruct("Payload", request.getStruct("Payload"));
        } catch (const KelSOAP::Exceptions::SOAPException&) {
        }
    }
    response.setStruct("Answer", answer);
    response.setString("Summary", static_cast<std::string>(request));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = [] {
        KelSOAP::SOAPRegistry::reg("urn:fuzz#Echo", &echo);
        return true;
    }();
    (void)registered;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        KelSOAP::SOAPRequest request(text);
        KelSOAP::SOAPResponse response;
        if (!KelSOAP::SOAPRegistry::exe(KelNet::InternetAddress(0x7F000001u, 1), request, response))
            return 0;
        const std::string answer = response.getSOAPBody()->toString();
        KelSOAP::SOAPRequest back(answer);  // must read back
        (void)back.getSOAPBody().getStruct("Answer").getString("MessageType");
    } catch (const KelSOAP::Exceptions::SOAPException&) {
    }
    return 0;
}
