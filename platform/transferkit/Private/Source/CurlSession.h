#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <exception>
#include <string>

namespace transferkit::detail {

// Longest a whole HTTP transfer may take.
constexpr long kTransferTimeLimitMs = 300000;

// One libcurl easy handle with the fixed options every component uses, and what a transfer
// captures: the status line and header lines of the last header block, and the body.
// No C++ exception crosses a libcurl frame: a hook that throws aborts the transfer, and the
// exception leaves Perform after libcurl has returned.
class CurlSession {
public:
    // protocols: libcurl's list of allowed schemes ("http", "https", "http,https").
    CurlSession(const char* protocols, bool secure);
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;
    virtual ~CurlSession();

    CURL* Handle() const { return mHandle; }
    bool IsSecure() const { return mSecure; }

    // Drops every option and the previous answer, then applies the fixed options again.
    void ResetHandle();
    // Runs the transfer with the options set. Rethrows a hook's exception.
    CURLcode Perform();
    // The error buffer's text, or libcurl's text for the code.
    std::string ErrorText(CURLcode code) const;

    const std::string& StatusLine() const { return mStatusLine; }
    const std::string& HeaderLines() const { return mHeaderLines; }
    const std::string& Body() const { return mBody; }

    // Bytes sent and received so far, as libcurl counts them (bodies only).
    std::int64_t UploadedBytes() const;
    std::int64_t UploadTotal() const;
    std::int64_t DownloadedBytes() const;

protected:
    // Hooks run inside libcurl's callbacks; each may throw.
    virtual void HookConnected() {}
    virtual void HookStatusLine() {}
    virtual void HookProgress(std::int64_t /*downloaded*/, std::int64_t /*uploadTotal*/,
                              std::int64_t /*uploaded*/) {}
    virtual void HookTlsText(const std::string& /*text*/) {}

    // Forgets the previous answer (Perform does so first).
    void ClearAnswer();

private:
    void ApplyFixedOptions();
    void TakeHeaderLine(const char* data, std::size_t length);

    static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* self);
    static int ProgressCallback(void* self, curl_off_t dltotal, curl_off_t dlnow,
                                curl_off_t ultotal, curl_off_t ulnow);
    static int PrereqCallback(void* self, char* remoteIp, char* localIp, int remotePort,
                              int localPort);
    static int DebugCallback(CURL* handle, curl_infotype type, char* data, std::size_t size,
                             void* self);

    CURL* mHandle = nullptr;
    const char* mProtocols;
    bool mSecure;
    char mErrorBuffer[CURL_ERROR_SIZE];
    std::string mStatusLine;
    std::string mHeaderLines;
    std::string mBody;
    bool mInHeaderBlock = false;
    bool mBodyStarted = false;
    std::exception_ptr mPending;
};

}  // namespace transferkit::detail
