#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace transferkit {

// An HTTP or HTTPS client component: one request at a time, sent with the given header lines
// and body, answered before Do returns. Notifications arrive on the calling thread inside Do;
// a notification that throws aborts the transfer and its exception leaves Do.
// Speaks only http (plain) or https (secure), uses no proxy, follows no redirect, always
// checks certificates.
class HttpTransfer {
public:
    enum class Method { kGet, kHead, kPost, kPut };

    // Direction values of the transfer notifications.
    static constexpr int kSending = 0;
    static constexpr int kReceiving = 1;

    explicit HttpTransfer(bool secure);
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;
    virtual ~HttpTransfer();

    bool IsSecure() const;

    // A "Name=Value" setting of the component. Known: OutBufferSize (accepted, libcurl sizes
    // its own buffers) and MaxTransferredData (0: the whole body is kept, the only mode).
    // 0 on success, else an error code.
    int Config(const std::string& setting);

    // Discards the request header lines, the request data and the previous answer.
    void Reset();
    // "Name: value" lines, each ended by CR LF; sent among the request's header lines.
    void SetRequestHeaders(const std::string& lines);
    // The exact bytes of the request body; null clears them.
    void SetPostData(const char* data, std::size_t length);
    // Time limit for making the connection, in ms; all ones or 0: libcurl's own limit.
    // Kept across Reset.
    void SetConnectTimeout(std::uint32_t milliseconds);

    // Sends the request to url and receives the answer. 0 on success, else an error code
    // (LastError gives its text). An HTTP error status is an answer, not a failure.
    int Do(Method method, const std::string& url);

    // The answer: status line without its line break, the other header lines of the last
    // header block each ended by CR LF, and the body bytes.
    const std::string& StatusLine() const;
    const std::string& HeaderLines() const;
    const std::string& Body() const;
    // Text of the error of the last Do; empty after a success.
    const std::string& LastError() const;

protected:
    virtual void OnStartTransfer(int /*direction*/) {}
    // bytes: the count transferred so far in that direction.
    virtual void OnTransfer(int /*direction*/, std::uint64_t /*bytes*/) {}
    virtual void OnEndTransfer(int /*direction*/) {}
    // Status texts of the TLS layer (secure only).
    virtual void OnSSLStatus(const std::string& /*message*/) {}

private:
    class Session;
    std::unique_ptr<Session> mSession;
};

// The plain component.
class HTTP : public HttpTransfer {
public:
    HTTP() : HttpTransfer(false) {}
};

// The secure component.
class HTTPS : public HttpTransfer {
public:
    HTTPS() : HttpTransfer(true) {}
};

}  // namespace transferkit
