#pragma once

#include <KelNet/HTTPHeader.h>
#include <KelNet/MimeMessage.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace KelNet {

class HTTPRequest {
public:
    enum Method { kHead = 0, kGet = 1, kPost = 2, kPut = 3 };
    enum Authentication { kNoAuthentication = 0, kBasic = 1 };

    // Decides when the bytes received so far on a connection hold a whole request. Called
    // from several workers at once: keeps no state between calls.
    class Analyzer {
    public:
        Analyzer() = default;
        Analyzer(const Analyzer&) {}
        Analyzer& operator=(const Analyzer&) { return *this; }
        virtual ~Analyzer() = default;
        virtual bool IsComplete(const std::string& received) = 0;
    };

    explicit HTTPRequest(Method method);
    HTTPRequest(const HTTPRequest&) = delete;
    HTTPRequest& operator=(const HTTPRequest&) = delete;
    virtual ~HTTPRequest() = default;

    Method GetMethod() const { return mMethod; }
    bool IsHead() const { return mMethod == kHead; }
    bool IsGet() const { return mMethod == kGet; }
    bool IsPost() const { return mMethod == kPost; }
    bool IsPut() const { return mMethod == kPut; }

    const std::string& GetURI() const { return mURI; }
    void SetURI(const std::string& uri) { mURI = uri; }
    // "1.0" when built by code; "HTTP/1.x" when read from the wire.
    const std::string& GetProtocolVersion() const { return mProtocolVersion; }
    void SetProtocolVersion(const std::string& version) { mProtocolVersion = version; }

    HTTPHeader& GetHeader() { return mHeader; }
    const HTTPHeader& GetHeader() const { return mHeader; }
    MimeMessage& GetBody() { return mBody; }
    const MimeMessage& GetBody() const { return mBody; }

    void SetAuthentication(Authentication kind, const std::string& user,
                           const std::string& password);
    Authentication GetAuthentication() const;
    std::string GetUserName() const;
    std::string GetPassword() const;

private:
    Method mMethod;
    std::string mProtocolVersion;
    std::string mURI;
    HTTPHeader mHeader;
    MimeMessage mBody;
};

// The default analyzer: complete once the head has arrived and as many body bytes as its
// Content-Length announces.
class HTTP10Analyzer : public HTTPRequest::Analyzer {
public:
    bool IsComplete(const std::string& received) override;
};

}  // namespace KelNet
