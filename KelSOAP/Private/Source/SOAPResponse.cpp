/*
 * Builds the server's answer to a SOAP call. The envelope tree made at construction receives
 * either the body or a Client fault when finalize runs, and finalize then serialises a copy of
 * that tree into the output buffer. toTcp and getBodySize report the serialised bytes only once
 * finalised; before that, both return -1. The copy operations clone the envelope, so two responses
 * never share one tree.
 */
#include <KelSOAP/SOAPResponse.h>

#include <KelNet/Mutex.h>
#include <KelNet/TCPSocket.h>
#include <KelXml/Document.h>

#include "SOAPLocks.h"

namespace KelSOAP {

namespace {

std::unique_ptr<Xml::Element> newEnvelope() {
    auto envelope = std::make_unique<Xml::Element>("SOAP-ENV:Envelope");
    SOAPEnvelope(*envelope);
    return envelope;
}

Xml::Element* addTextChild(Xml::Element& parent, const std::string& name, const std::string& text) {
    Xml::Element* child = parent.addChild(std::make_unique<Xml::Element>(name));
    child->setAttribute("xsi:type", "xsd:string");
    child->setCharData(Xml::DataHolder(text));
    return child;
}

}  // namespace

SOAPResponse::SOAPResponse() : envelope_(newEnvelope()) {}

SOAPResponse::SOAPResponse(const SOAPResponse& other)
    : envelope_(other.envelope_->clone()), finalised_(other.finalised_), faulty_(other.faulty_) {
    // A finalised copy answers with an empty, finalised output rather than a missing one.
    if (finalised_) output_ = std::make_unique<XmlToBufferStream>();
}

SOAPResponse& SOAPResponse::operator=(const SOAPResponse& other) {
    if (this == &other) return *this;
    // Both copies are made before any member changes, so a throwing clone leaves this object as it
    // was.
    auto envelope = other.envelope_->clone();
    auto output = other.output_ ? std::make_unique<XmlToBufferStream>(*other.output_) : nullptr;
    envelope_ = std::move(envelope);
    output_ = std::move(output);
    finalised_ = other.finalised_;
    faulty_ = other.faulty_;
    faultText_ = other.faultText_;
    body_ = other.body_;
    return *this;
}

SOAPResponse::~SOAPResponse() = default;

void SOAPResponse::setFault(const std::string& text) {
    faulty_ = true;
    faultText_ = text;
}

void SOAPResponse::finalize() {
    // The lock is held through building and serialising, so finalisations across the process run
    // one at a time.
    KelNet::MutexLock lock(Detail::FinalizeLock());
    // A fault takes the place of the body: its code is always SOAP-ENV:Client, and its string is
    // the text given to setFault.
    if (faulty_) {
        Xml::Element* body = envelope_->addChild(std::make_unique<Xml::Element>("SOAP-ENV:Body"));
        Xml::Element* fault = body->addChild(std::make_unique<Xml::Element>("SOAP-ENV:Fault"));
        addTextChild(*fault, "faultcode", "SOAP-ENV:Client");
        addTextChild(*fault, "faultstring", faultText_);
    } else {
        body_.writeToXml(*envelope_);
    }
    if (!output_) output_ = std::make_unique<XmlToBufferStream>();
    // The document is given a clone, so envelope_ stays owned by this response.
    Xml::Document document(envelope_->clone());
    document.toStream(*output_);
    finalised_ = true;
}

int SOAPResponse::toTcp(KelNet::TCPSocket* socket) const {
    // Nothing is sent unless finalize has run, an output exists and a socket is given.
    if (!finalised_ || !output_ || socket == nullptr) return -1;
    const std::size_t sent =
        socket->Send(output_->getBuffer().data(), static_cast<std::size_t>(output_->getSize()),
                     KelNet::kNoTimeLimit);
    // The send has no time limit, and the socket's count of sent bytes is returned as an int.
    return static_cast<int>(sent);
}

int SOAPResponse::getBodySize() const {
    if (!finalised_ || !output_) return -1;
    return output_->getSize();
}

}  // namespace KelSOAP
