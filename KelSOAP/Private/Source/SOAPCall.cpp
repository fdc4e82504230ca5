/*
 * Performs one client SOAP exchange over HTTP. The request body is wrapped in a SOAP envelope,
 * serialised into a buffer and POSTed as text/xml. The reply's text is then parsed back into an
 * XML tree whose root is handed to the response body. SOAPCall opens its own connection with a
 * two-second connect limit and delegates to SOAPCallExtended, which can also work on a connection
 * the caller supplies. Each failure on the way, from an unusable address through transport errors
 * to an unparsable reply, is thrown as SOAPGenericEx.
 */
#include <KelSOAP/SOAPCall.h>

#include <KelNet/Exception.h>
#include <KelNet/HTTPClient.h>
#include <KelNet/HTTPRequest.h>
#include <KelNet/HTTPResponse.h>
#include <KelNet/InternetAddress.h>
#include <KelNet/MimeMessage.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/XmlFromBufferStream.h>
#include <KelSOAP/XmlToBufferStream.h>
#include <KelSys/DebugLog.h>
#include <KelXml/Document.h>
#include <KelXml/DocumentReader.h>

#include <memory>

namespace KelSOAP {

namespace {

using Exceptions::SOAPGenericEx;

constexpr const char kUnit[] = "KelSOAP/Private/Source/SOAPCall";
constexpr const char kCategory[] = "KelSOAP";
constexpr int kMessageLogLevel = 5;
constexpr unsigned long kConnectTimeLimitMs = 2000;

// Gives the value for the HTTP Host header, which is the remote's DNS name when it has one.
std::string hostHeader(const KelNet::InternetAddress& remote) {
    std::string host;
    remote.GetDNSAddress(host, true, false);
    // A server given by number alone has no name: name it by its number rather than not at all.
    if (host.empty()) remote.ToString(host, true);
    return host;
}

}  // namespace

void SOAPCall(const KelNet::InternetAddress& server, const SOAPBody& request, SOAPBody& response,
              KelNet::HTTPConnectionStatusCallback* callback) {
    // The request is turned into text only when level-5 logging is on, so that text is not built
    // when the level is off.
    if (KelSys::DebugLog::IsEnabled(kMessageLogLevel)) {
        const std::string text = request.toString();
        KelSys::DebugLog::Log(kCategory, kMessageLogLevel, kUnit, __LINE__, "SOAP Request : %s",
                              text.c_str());
    }
    KelNet::HTTPConnection connection(server, kConnectTimeLimitMs, false, false);
    SOAPCallExtended(server, request, response, connection, false, callback);
}

void SOAPCallExtended(const KelNet::InternetAddress& server, const SOAPBody& request,
                      SOAPBody& response, KelNet::HTTPConnection& connection, bool,
                      KelNet::HTTPConnectionStatusCallback* callback) {
    // Refused before anything is built, because a server equal to the any-address or with port 0
    // cannot be connected to.
    if (server.GetIPAddress() == KelNet::InternetAddress::AnyAddress(0).GetIPAddress() ||
        server.GetHostPort() == 0) {
        throw SOAPGenericEx(kUnit, __LINE__, "SOAP Error: Cannot connect to server");
    }

    auto envelope = std::make_unique<Xml::Element>("SOAP-ENV:Envelope");
    SOAPEnvelope(*envelope);
    request.writeToXml(*envelope);
    XmlToBufferStream out;
    Xml::Document(std::move(envelope)).toStream(out);

    KelNet::HTTPRequest httpRequest(KelNet::HTTPRequest::kPost);
    connection.SetCallback(callback);
    httpRequest.SetURI(request.getURI());
    // Basic authentication is added when either the user name or the password is non-empty; with
    // both empty, no credentials are sent.
    if (!request.getUserName().empty() || !request.getPassword().empty()) {
        httpRequest.SetAuthentication(KelNet::HTTPRequest::kBasic, request.getUserName(),
                                      request.getPassword());
    }
    KelNet::MimeMessage& body = httpRequest.GetBody();
    body.GetHeader().SetField("Content-Type", "text/xml");
    httpRequest.GetHeader().SetHost(hostHeader(connection.GetRemoteHost()));
    // The content is made against the body's header, which already has the text/xml type, and its
    // payload is the first getSize bytes of the serialised buffer.
    auto content = std::make_unique<KelNet::MimeTextContent>(body.GetHeader());
    content->SetContent(
        std::string(out.getBuffer().data(), static_cast<std::size_t>(out.getSize())));
    body.SetContent(content.release());

    std::unique_ptr<KelNet::HTTPResponse> answer;
    try {
        answer = connection.Send(httpRequest);
    } catch (const KelNet::Exception& e) {
        std::string host;
        connection.GetRemoteHost().ToString(host, false);
        std::string message;
        e.message(message);
        throw SOAPGenericEx(kUnit, __LINE__,
                            "Posting HTTP request to " + host + " failed:" + message + "\n");
    }

    // A missing response, a missing body and non-text content all end in the same "empty" error,
    // since dynamic_cast yields null for content that is not MimeTextContent.
    const KelNet::MimeMessage* answerBody = answer ? answer->GetBody() : nullptr;
    const auto* text = answerBody != nullptr
                           ? dynamic_cast<const KelNet::MimeTextContent*>(answerBody->GetContent())
                           : nullptr;
    if (text == nullptr)
        throw SOAPGenericEx(kUnit, __LINE__, "SOAP Error: Server's SOAP response empty");
    KelSys::DebugLog::Log(kCategory, kMessageLogLevel, kUnit, __LINE__, "SOAP Response : %s",
                          text->GetContent().c_str());

    XmlFromBufferStream in(text->GetContent());
    Xml::DocumentReader reader;
    if (!reader.parse(in))
        throw SOAPGenericEx(kUnit, __LINE__, "SOAP Error: Server's SOAP response incorrect");
    std::unique_ptr<Xml::Document> document = reader.extractDocument();
    // A parsed document without a root counts as an empty reply; otherwise ownership of the root
    // moves into the response body.
    std::unique_ptr<Xml::Element> root = document ? document->extractRoot() : nullptr;
    if (!root) throw SOAPGenericEx(kUnit, __LINE__, "SOAP Error: Server's SOAP response empty");
    response.readFromXml(std::move(root));
}

}  // namespace KelSOAP
