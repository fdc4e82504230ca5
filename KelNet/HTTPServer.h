#pragma once

#include <KelNet/HTTPRequest.h>
#include <KelNet/HTTPResponse.h>
#include <KelNet/InternetAddress.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace KelNet {

class HTTPServerImp;

// Limits of an HTTP server; all times in milliseconds, all ones = no limit.
struct HTTPServerLimits {
    // Longest wait for one chunk of a request.
    std::uint32_t chunkTimeLimitMs = 2500;
    // Overall deadline for reading one request.
    std::uint32_t readDeadlineMs = 60000;
    // Longest single wait while sending the answer.
    std::uint32_t sendWaitLimitMs = 30000;
    // Pause after a transient accept failure (descriptors or memory exhausted).
    std::uint32_t acceptRetryPauseMs = 100;
    // Reading stops once a request has reached this many bytes (checked before each chunk).
    std::uint64_t maxRequestLength = 524288000;
};

// An HTTP/1.0 server: accepts on a thread of its own, serves each connection on a pool
// worker (one request, then close) and lets the subclass answer through HandleRequest.
class HTTPServer {
public:
    enum Protocol { kHTTP10 = 0 };

    HTTPServer(const InternetAddress& address, Protocol protocol, std::size_t workers,
               bool startNow);
    HTTPServer(const InternetAddress& address, Protocol protocol, std::size_t workers,
               bool startNow, const HTTPServerLimits& limits);
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;
    virtual ~HTTPServer();

    void StartAccepting();
    // Whether the listening socket listens.
    bool IsRunning() const;
    // The address actually bound (port 0 resolved); any-address when not running.
    InternetAddress GetListeningAddress() const;

    // Called on a worker; the response arrives preset to 500. Called concurrently.
    virtual void HandleRequest(const InternetAddress& client, HTTPRequest* request,
                               HTTPResponse& response) = 0;

protected:
    // Takes ownership; to be called before accepting starts.
    void SetRequestAnalyzer(HTTPRequest::Analyzer* analyzer);
    // Stops accepting, waits for the busy workers and closes queued connections unanswered.
    // Idempotent; the most derived destructor calls it first.
    void Stop();

    virtual int OnIdleSelf() { return 0; }
    // Receives the text of every failure; called concurrently.
    virtual void OnErrorSelf(const std::string& /*text*/) {}

private:
    friend class HTTPServerImp;
    HTTPServerImp* mImp = nullptr;
};

}  // namespace KelNet
