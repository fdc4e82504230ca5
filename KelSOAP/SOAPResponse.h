#pragma once

#include <KelSOAP/SOAPBody.h>
#include <KelSOAP/XmlToBufferStream.h>
#include <KelXml/Element.h>

#include <memory>
#include <string>

namespace KelNet {
class TCPSocket;
}

namespace KelSOAP {

// The answer under construction: the body a handler fills and, after finalize, the whole
// envelope (or a SOAP fault) as text ready to send.
class SOAPResponse {
public:
    SOAPResponse();
    // Copies the flags and the envelope; the copy's output, fault text and body are new.
    SOAPResponse(const SOAPResponse& other);
    SOAPResponse& operator=(const SOAPResponse& other);
    ~SOAPResponse();

    SOAPBody* getSOAPBody() { return &body_; }
    const SOAPBody* getSOAPBody() const { return &body_; }

    // finalize then writes a fault ("SOAP-ENV:Client" and the text) instead of the body.
    void setFault(const std::string& text);
    // Appends the body (or the fault) to the envelope and writes the document into the output;
    // serialised process-wide. A second call appends a second body and writes again.
    void finalize();
    // Sends the output; -1 when not finalised.
    int toTcp(KelNet::TCPSocket* socket) const;
    // The output's size; -1 when not finalised.
    int getBodySize() const;

private:
    std::unique_ptr<Xml::Element> envelope_;
    bool finalised_ = false;
    bool faulty_ = false;
    // Made by the first finalize: the front sends toString text and never needs it.
    std::unique_ptr<XmlToBufferStream> output_;
    std::string faultText_;
    SOAPBody body_;
};

}  // namespace KelSOAP
