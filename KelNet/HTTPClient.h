#pragma once

#include <KelNet/HTTPRequest.h>
#include <KelNet/HTTPResponse.h>
#include <KelNet/InternetAddress.h>

#include <cstdint>
#include <memory>
#include <string>

namespace KelNet {

// Told about the transfers of a plain connection, on the thread that sends the request.
// Direction is true for receiving. An exception thrown here ends the request.
class HTTPConnectionStatusCallback {
public:
    HTTPConnectionStatusCallback() = default;
    HTTPConnectionStatusCallback(const HTTPConnectionStatusCallback&) {}
    HTTPConnectionStatusCallback& operator=(const HTTPConnectionStatusCallback&) { return *this; }
    virtual ~HTTPConnectionStatusCallback() = default;

    virtual void OnTransferStart(bool direction) = 0;
    virtual void OnTransferEnd(bool direction) = 0;
    // bytes: the count transferred so far in that direction (low 32 bits).
    virtual void OnTransferProgress(bool direction, unsigned long bytes) = 0;
};

class HTTPConnectionImpInterface;

// An HTTP (or HTTPS) client bound to one server; one request at a time, from one thread at a
// time. Failures: HTTPException (plain) or ErrorException (secure, and a recorded error).
class HTTPConnection {
public:
    // connectionTimeout (ms) limits making the connection; all ones means libcurl's own limit.
    // A secure connection always checks the server's certificate, whatever certificateFlag.
    HTTPConnection(const InternetAddress& server, unsigned long connectionTimeout, bool secure,
                   bool certificateFlag);
    HTTPConnection(const HTTPConnection&) = delete;
    HTTPConnection& operator=(const HTTPConnection&) = delete;
    virtual ~HTTPConnection();

    // The answer, of any status, as a new response owned by the caller.
    std::unique_ptr<HTTPResponse> Send(const HTTPRequest& request);
    std::unique_ptr<HTTPResponse> Get(const std::string& uri);
    std::unique_ptr<HTTPResponse> Head(const std::string& uri);
    std::unique_ptr<HTTPResponse> Post(const std::string& uri, const char* data,
                                       unsigned long length, const std::string& contentType);
    std::unique_ptr<HTTPResponse> Put(const std::string& uri, const char* data,
                                      unsigned long length, const std::string& contentType);

    // Not owned; null switches the notifications off. No effect on a secure connection.
    void SetCallback(HTTPConnectionStatusCallback* callback);
    InternetAddress GetRemoteHost() const;

    // Stored and returned only.
    void SetTimeout(unsigned long timeout);
    unsigned long GetTimeout() const;
    unsigned long GetConnectionTimeout() const;

private:
    std::unique_ptr<HTTPResponse> SendWithBody(HTTPRequest::Method method, const std::string& uri,
                                               const char* data, unsigned long length,
                                               const std::string& contentType);

    std::uint32_t mConnectionTimeout;
    std::unique_ptr<HTTPConnectionImpInterface> mImp;
};

}  // namespace KelNet
