#pragma once

#include <KelNet/HTTPRequest.h>
#include <KelNet/HTTPResponse.h>
#include <KelNet/InternetAddress.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace KelNet {

class HTTPServerImp;
class TCPSocket;

// Limits of an HTTP server, per connection unless said otherwise; all times in milliseconds,
// all ones = no limit.
struct HTTPServerLimits {
    // Longest wait for the next chunk of a request; when it passes, what has arrived is taken
    // as the request (an HTTP/1.0 request without Content-Length ends this way).
    std::uint32_t chunkTimeLimitMs = 2500;
    // Longest time from accepting until the head has arrived whole.
    std::uint32_t headTimeLimitMs = 60000;
    // Overall deadline for reading one request.
    std::uint32_t readDeadlineMs = 60000;
    // Longest wait for a peer to take more of its answer; the connection is closed after it.
    std::uint32_t sendWaitLimitMs = 30000;
    // Pause after a transient accept failure (descriptors or memory exhausted).
    std::uint32_t acceptRetryPauseMs = 100;
    // Reading stops once a request has reached this many bytes (checked before each chunk).
    std::uint64_t maxRequestLength = 524288000;
    // Bytes asked for per receive.
    std::size_t chunkSize = 9000;
    // Connections the system keeps waiting to be accepted; at most its somaxconn.
    int listenBacklog = 1024;
    // Open connections of the server; beyond, the longest-idle one still being read is closed.
    std::size_t maxConnections = 4096;
    // Complete requests waiting for a worker; beyond, "503 Service Unavailable" is answered.
    std::size_t maxQueuedRequests = 1024;
};

// What a server has done so far, taken at one moment.
struct HTTPServerStatistics {
    std::uint64_t accepted = 0;
    // Answers written whole, whatever their status.
    std::uint64_t answered = 0;
    // Requests that did not parse (answered 400).
    std::uint64_t badRequests = 0;
    // Connections whose reading or sending ran out of time.
    std::uint64_t timeOuts = 0;
    // Connections closed for the connection bound, and requests answered 503.
    std::uint64_t refused = 0;
    std::size_t openConnections = 0;
    std::size_t queuedRequests = 0;
    std::size_t busyWorkers = 0;
    std::size_t peakQueue = 0;
};

// Reads one request from the socket in chunks until the analyzer calls the text complete,
// nothing arrives in time or the size limit is reached. The result (owned by the caller) is
// null when the text does not parse.
HTTPRequest* ReadRequest(TCPSocket& socket, std::uint32_t timeLimitMs,
                         HTTPRequest::Analyzer* analyzer);
HTTPRequest* ReadRequest(TCPSocket& socket, const HTTPServerLimits& limits,
                         HTTPRequest::Analyzer* analyzer);

// An HTTP/1.0 server: one event thread accepts connections and reads each request; a pool
// worker parses it and lets the subclass answer through HandleRequest; the answer is written
// without blocking and the connection closed (one request per connection).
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
    HTTPServerStatistics GetStatistics() const;

    // Called on a worker; the response arrives preset to 500. Called concurrently.
    virtual void HandleRequest(const InternetAddress& client, HTTPRequest* request,
                               HTTPResponse& response) = 0;

protected:
    // Takes ownership; to be called before accepting starts.
    void SetRequestAnalyzer(HTTPRequest::Analyzer* analyzer);
    // Stops accepting, closes the connections still being read, waits for the busy workers and
    // closes queued connections unanswered.
    // Idempotent; the most derived destructor calls it first.
    void Stop();

    virtual int OnIdleSelf() { return 0; }
    // Receives the text of every failure; called concurrently.
    virtual void OnErrorSelf(const std::string& /*text*/) {}

private:
    friend class HTTPServerImp;
    class TCPSocket;
    HTTPServerImp* mImp = nullptr;
};

}  // namespace KelNet
