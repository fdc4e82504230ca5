#pragma once

#include <KelNet/InternetResponse.h>
#include <KelNet/MimeMessage.h>

#include <string>

namespace KelNet {

class HTTPResponse : public InternetResponse {
public:
    enum ResponseCode {
        kContinue = 100,
        kOK = 200,
        kCreated = 201,
        kAccepted = 202,
        kNoContent = 204,
        kMovedPermanently = 301,
        kFound = 302,
        kNotModified = 304,
        kBadRequest = 400,
        kUnauthorized = 401,
        kForbidden = 403,
        kNotFound = 404,
        kMethodNotAllowed = 405,
        kRequestTimeout = 408,
        kLengthRequired = 411,
        kRequestEntityTooLarge = 413,
        kInternalServerError = 500,
        kNotImplemented = 501,
        kBadGateway = 502,
        kServiceUnavailable = 503
    };

    // Most bytes the server's read loop gathers for one request.
    static const unsigned long kMaxLength;

    HTTPResponse();
    explicit HTTPResponse(const std::string& text);
    HTTPResponse(const HTTPResponse& other);
    HTTPResponse& operator=(const HTTPResponse& other);
    ~HTTPResponse() override;

    void SetCode(ResponseCode code, const std::string& text);
    long GetCode() const { return GetResponseCode(); }
    bool CommandOK() const { return GetResponseCode() == kOK; }
    const std::string& GetProtocolVersion() const { return mProtocolVersion; }

    MimeMessage* GetBody() { return mBody; }
    const MimeMessage* GetBody() const { return mBody; }
    // Takes ownership.
    void SetBody(MimeMessage* body);
    // A text body whose header holds only Content-Length.
    void SetBody(const std::string& text);
    // The body's text content, or an empty text.
    const std::string& GetResponseBody() const;

    // Takes a reply text apart: status line, then a MIME body.
    bool SetResponse(const std::string& text) override;
    void ResetResponse() override;

private:
    std::string mProtocolVersion;
    MimeMessage* mBody = nullptr;
};

}  // namespace KelNet
