/*
 * Connects the HTTP server to the SOAP layer. The constructor installs a SOAPAnalyzer to find
 * where requests end. HandleRequest turns each POST body into a SOAPRequest, runs it through
 * SOAPRegistry::exe and writes the resulting SOAPBody back as text/xml. Each failure becomes a
 * bare HTTP status: Not Implemented for a non-POST or unhandled call, Bad Request for a body that
 * is not text or does not parse, and Internal Server Error when execution throws. Request and
 * response texts reach the debug log at level 5, and only after MaskSOAPTextForLog.
 */
#include <KelSOAP_Server/SOAPServer.h>

#include <KelSOAP_Server/SOAPLogText.h>

#include <KelSOAP_Server/SOAPAnalyzer.h>

#include <KelNet/MimeMessage.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/SOAPRegistry.h>
#include <KelSOAP/SOAPRequest.h>
#include <KelSOAP/SOAPResponse.h>
#include <KelSys/DebugLog.h>

#include <memory>
#include <utility>

namespace KelSOAP {

namespace {

constexpr char kCategory[] = "SOAPServer";
constexpr char kUnit[] = "KelSOAP_Server/Private/Source/SOAPServer";
constexpr int kBodyLogLevel = 5;

void LogText(const char* format, const std::string& text) {
    // The level check comes first, so masking, which copies and scans up to kMaxLoggedSOAPText
    // bytes, is skipped when the level is off.
    if (!KelSys::DebugLog::IsEnabled(kBodyLogLevel)) return;
    KelSys::DebugLog::Log(kCategory, kBodyLogLevel, kUnit, __LINE__, format,
                          MaskSOAPTextForLog(text).c_str());
}

void LogLine(const char* line) {
    // The line is passed as a "%s" argument, so any '%' in it is not read as a format directive.
    KelSys::DebugLog::Log(kCategory, kBodyLogLevel, kUnit, __LINE__, "%s", line);
}

// The body's text is let go once parsed: the call holds all it needs from there on.
std::unique_ptr<SOAPRequest> MakeRequest(KelNet::HTTPRequest& request) {
    // Only a text body can hold an envelope; any other content makes the request a bad one.
    auto* text = dynamic_cast<KelNet::MimeTextContent*>(request.GetBody().GetContent());
    if (text == nullptr) return nullptr;
    LogText("SOAP Request : %s", text->GetContent());
    const std::string body = text->TakeContent();
    try {
        auto soap = std::make_unique<SOAPRequest>(body);
        // Basic credentials from the HTTP request are handed to the SOAP request; other schemes
        // pass none.
        if (request.GetAuthentication() == KelNet::HTTPRequest::kBasic) {
            soap->setUserName(request.GetUserName());
            soap->setPassword(request.GetPassword());
        }
        return soap;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

SOAPServer::SOAPServer(const KelNet::InternetAddress& address, std::size_t workers, bool startNow)
    : KelNet::HTTPServer(address, KelNet::HTTPServer::kHTTP10, workers, false) {
    // The analyzer is installed before StartAccepting, so no connection is read without SOAP end
    // detection.
    SetRequestAnalyzer(new SOAPAnalyzer());
    if (startNow) StartAccepting();
}

SOAPServer::~SOAPServer() {
    Stop();
}

void SOAPServer::HandleRequest(const KelNet::InternetAddress& client, KelNet::HTTPRequest* request,
                               KelNet::HTTPResponse& response) {
    if (request == nullptr || request->GetMethod() != KelNet::HTTPRequest::kPost) {
        response.SetCode(KelNet::HTTPResponse::kNotImplemented, "Not Implemented");
        return;
    }
    const std::unique_ptr<SOAPRequest> soap = MakeRequest(*request);
    if (!soap) {
        LogLine("SOAP Response : <HTTP bad request>");
        response.SetCode(KelNet::HTTPResponse::kBadRequest, "Bad Request");
        return;
    }
    try {
        SOAPResponse answer;
        // A false result means no handler took the call, and answer is not used.
        if (!SOAPRegistry::exe(client, *soap, answer)) {
            LogLine("SOAP Response : <HTTP not implemented>");
            response.SetCode(KelNet::HTTPResponse::kNotImplemented, "Not Implemented");
            return;
        }
        const SOAPBody* body = answer.getSOAPBody();
        // A handler that set no body gets OK with no content.
        if (body == nullptr) {
            LogLine("SOAP Response : <empty>");
            response.SetCode(KelNet::HTTPResponse::kOK, "OK");
            return;
        }
        std::string xml = body->toString();
        LogText("SOAP Response : %s", xml);
        // Each part stays owned by a unique_ptr until it is released into its holder, so a throw
        // before that point frees it.
        auto message = std::make_unique<KelNet::MimeMessage>();
        message->GetHeader().SetContentType(KelNet::MimeHeader::kText);
        message->GetHeader().SetContentSubType("xml");
        auto content = std::make_unique<KelNet::MimeTextContent>(message->GetHeader());
        content->SetContent(std::move(xml));
        message->SetContent(content.release());
        response.SetBody(message.release());
        response.SetCode(KelNet::HTTPResponse::kOK, "OK");
    } catch (const Exceptions::SOAPException& e) {
        // The detail goes to the log only: it spans lines and would break the status line.
        const std::string text = "Internal Server Error " + static_cast<std::string>(e);
        // The detail is logged at level 5 only; the response carries none of it.
        if (KelSys::DebugLog::IsEnabled(kBodyLogLevel)) {
            KelSys::DebugLog::Log(kCategory, kBodyLogLevel, kUnit, __LINE__,
                                  "SOAP Response : <HTTP internal error = %s>", text.c_str());
        }
        response.SetCode(KelNet::HTTPResponse::kInternalServerError, "Internal Server Error");
    } catch (...) {
        LogLine("SOAP Response : <HTTP internal error>");
        response.SetCode(KelNet::HTTPResponse::kInternalServerError, "Internal Server Error");
    }
}

void SOAPServer::OnErrorSelf(const std::string& message) {
    // Server errors are logged at level 0, apart from the level-5 request traffic.
    KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "%s", message.c_str());
}

}  // namespace KelSOAP
