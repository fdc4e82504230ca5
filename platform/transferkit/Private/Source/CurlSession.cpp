/*
 * Wraps one libcurl easy handle with the fixed options every transfer uses, and captures an answer
 * from its callbacks. The constructor and ResetHandle both apply the fixed options, including the
 * optional extra CA file that testing code sets under a mutex. Perform clears the previous answer
 * and runs the transfer. The static callbacks then feed header lines to TakeHeaderLine, append
 * body bytes, and call the virtual hooks. An exception from a hook is stored in mPending, the
 * callback returns a value that stops libcurl, and Perform rethrows the exception once libcurl has
 * returned.
 */
#include "CurlSession.h"
#include "TestTrust.h"

#include <cstring>
#include <mutex>
#include <new>

namespace transferkit {
namespace {

// libcurl's global state is set up once while the library loads, before any thread of ours
// can make a transfer.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};
// As a namespace-scope object it also runs curl_global_cleanup when the program ends.
const CurlGlobal gCurlGlobal;

std::mutex gTrustMutex;
// Empty means no extra CA file, so libcurl's default store applies.
std::string gExtraCAFile;

std::string ExtraCAFile() {
    std::lock_guard<std::mutex> guard(gTrustMutex);
    // Returns a copy, so the caller never uses the string outside the lock.
    return gExtraCAFile;
}

// False when data is shorter than prefix; data needs no terminating NUL.
bool StartsWith(const char* data, std::size_t length, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(data, prefix, n) == 0;
}

}  // namespace

// Takes effect only when fixed options are applied next, in a new session or after ResetHandle;
// handles already set up keep their old file.
void testing::SetExtraCAFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(gTrustMutex);
    gExtraCAFile = path;
}

namespace detail {

CurlSession::CurlSession(const char* protocols, bool secure)
    : mProtocols(protocols), mSecure(secure) {
    // Cleared so that ErrorText falls back to libcurl's text until a failure writes here.
    mErrorBuffer[0] = '\0';
    mHandle = curl_easy_init();
    // A handle that cannot be created is reported as an allocation failure.
    if (mHandle == nullptr) throw std::bad_alloc();
    ApplyFixedOptions();
}

CurlSession::~CurlSession() {
    curl_easy_cleanup(mHandle);
}

void CurlSession::ResetHandle() {
    // curl_easy_reset also drops the callbacks and their this pointers, so the fixed options must
    // be applied again.
    curl_easy_reset(mHandle);
    ClearAnswer();
    mErrorBuffer[0] = '\0';
    ApplyFixedOptions();
}

void CurlSession::ApplyFixedOptions() {
    // libcurl then uses no signals for its timeouts, which matters when transfers run on several
    // threads.
    curl_easy_setopt(mHandle, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy keeps libcurl from taking one (and our credentials) from the environment.
    curl_easy_setopt(mHandle, CURLOPT_PROXY, "");
    curl_easy_setopt(mHandle, CURLOPT_PROTOCOLS_STR, mProtocols);
    curl_easy_setopt(mHandle, CURLOPT_REDIR_PROTOCOLS_STR, mProtocols);
    curl_easy_setopt(mHandle, CURLOPT_FOLLOWLOCATION, 0L);
    // Answers keep the HTTP/1.x shape: a status line with its reason text.
    curl_easy_setopt(mHandle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(mHandle, CURLOPT_ERRORBUFFER, mErrorBuffer);
    curl_easy_setopt(mHandle, CURLOPT_HEADERFUNCTION, &CurlSession::HeaderCallback);
    curl_easy_setopt(mHandle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(mHandle, CURLOPT_WRITEFUNCTION, &CurlSession::WriteCallback);
    curl_easy_setopt(mHandle, CURLOPT_WRITEDATA, this);
    // The transfer-info callback runs only while progress is switched on.
    curl_easy_setopt(mHandle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(mHandle, CURLOPT_XFERINFOFUNCTION, &CurlSession::ProgressCallback);
    curl_easy_setopt(mHandle, CURLOPT_XFERINFODATA, this);
    // The prereq callback runs once the connection is made, before the request is sent;
    // HookConnected runs there.
    curl_easy_setopt(mHandle, CURLOPT_PREREQFUNCTION, &CurlSession::PrereqCallback);
    curl_easy_setopt(mHandle, CURLOPT_PREREQDATA, this);
    // Certificates are always checked; nothing loosens this.
    curl_easy_setopt(mHandle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(mHandle, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string caFile = ExtraCAFile();
    // libcurl copies string options, so the local path may go out of scope.
    if (!caFile.empty()) curl_easy_setopt(mHandle, CURLOPT_CAINFO, caFile.c_str());
    if (mSecure) {
        // The handshake's status texts reach the debug callback only in verbose mode.
        curl_easy_setopt(mHandle, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(mHandle, CURLOPT_DEBUGFUNCTION, &CurlSession::DebugCallback);
        curl_easy_setopt(mHandle, CURLOPT_DEBUGDATA, this);
    }
}

void CurlSession::ClearAnswer() {
    mStatusLine.clear();
    mHeaderLines.clear();
    mBody.clear();
    // Reset so the first header line of the next transfer starts a fresh block.
    mInHeaderBlock = false;
    mBodyStarted = false;
}

CURLcode CurlSession::Perform() {
    ClearAnswer();
    mErrorBuffer[0] = '\0';
    // A stale exception from an earlier run must not abort this one.
    mPending = nullptr;
    const CURLcode code = curl_easy_perform(mHandle);
    if (mPending) {
        std::exception_ptr pending = nullptr;
        // The swap leaves mPending empty before the rethrow, so the session can run again.
        std::swap(pending, mPending);
        std::rethrow_exception(pending);
    }
    return code;
}

std::string CurlSession::ErrorText(CURLcode code) const {
    if (mErrorBuffer[0] != '\0') {
        std::string text(mErrorBuffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
    return curl_easy_strerror(code);
}

std::int64_t CurlSession::UploadedBytes() const {
    curl_off_t value = 0;
    curl_easy_getinfo(mHandle, CURLINFO_SIZE_UPLOAD_T, &value);
    return value;
}

std::int64_t CurlSession::UploadTotal() const {
    // Stays -1 when the upload size is unknown.
    curl_off_t value = -1;
    curl_easy_getinfo(mHandle, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &value);
    return value;
}

std::int64_t CurlSession::DownloadedBytes() const {
    curl_off_t value = 0;
    curl_easy_getinfo(mHandle, CURLINFO_SIZE_DOWNLOAD_T, &value);
    return value;
}

void CurlSession::TakeHeaderLine(const char* data, std::size_t length) {
    std::size_t end = length;
    while (end > 0 && (data[end - 1] == '\n' || data[end - 1] == '\r')) --end;
    if (StartsWith(data, length, "HTTP/")) {
        // A new block (after 1xx answers): only the last one counts.
        mStatusLine.assign(data, end);
        mHeaderLines.clear();
        mBody.clear();
        mBodyStarted = false;
        mInHeaderBlock = true;
        HookStatusLine();
        return;
    }
    // The blank line that ends a header block; any later non-blank line that is not a status line
    // is dropped.
    if (end == 0) {
        mInHeaderBlock = false;
        return;
    }
    // Trailers after the body are not part of the answer's header lines.
    if (!mInHeaderBlock || mBodyStarted) return;
    mHeaderLines.append(data, end);
    mHeaderLines.append("\r\n");
}

std::size_t CurlSession::HeaderCallback(char* data, std::size_t size, std::size_t count,
                                        void* self) {
    auto* session = static_cast<CurlSession*>(self);
    const std::size_t length = size * count;
    // Returning a count other than length makes libcurl stop the transfer with an error.
    if (session->mPending) return 0;
    try {
        session->TakeHeaderLine(data, length);
    } catch (...) {
        session->mPending = std::current_exception();
        return 0;
    }
    return length;
}

std::size_t CurlSession::WriteCallback(char* data, std::size_t size, std::size_t count,
                                       void* self) {
    auto* session = static_cast<CurlSession*>(self);
    const std::size_t length = size * count;
    if (session->mPending) return 0;
    try {
        session->mBody.append(data, length);
        // Once body bytes arrive, trailer lines are no longer taken as header lines.
        session->mBodyStarted = true;
    } catch (...) {
        session->mPending = std::current_exception();
        return 0;
    }
    return length;
}

int CurlSession::ProgressCallback(void* self, curl_off_t /*dltotal*/, curl_off_t dlnow,
                                  curl_off_t ultotal, curl_off_t ulnow) {
    auto* session = static_cast<CurlSession*>(self);
    // A nonzero result makes libcurl abort the transfer.
    if (session->mPending) return 1;
    try {
        session->HookProgress(dlnow, ultotal, ulnow);
    } catch (...) {
        session->mPending = std::current_exception();
        return 1;
    }
    return 0;
}

int CurlSession::PrereqCallback(void* self, char* /*remoteIp*/, char* /*localIp*/,
                                int /*remotePort*/, int /*localPort*/) {
    auto* session = static_cast<CurlSession*>(self);
    // After a hook has failed, the request is not sent.
    if (session->mPending) return CURL_PREREQFUNC_ABORT;
    try {
        session->HookConnected();
    } catch (...) {
        session->mPending = std::current_exception();
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

int CurlSession::DebugCallback(CURL* /*handle*/, curl_infotype type, char* data, std::size_t size,
                               void* self) {
    auto* session = static_cast<CurlSession*>(self);
    // Only the TLS layer's own status texts; headers and data never pass here.
    if (type != CURLINFO_TEXT || session->mPending || !StartsWith(data, size, "SSL ")) return 0;
    try {
        std::string text(data, size);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        session->HookTlsText(text);
    } catch (...) {
        // The debug callback cannot abort; the exception leaves Perform afterwards.
        session->mPending = std::current_exception();
    }
    return 0;
}

}  // namespace detail
}  // namespace transferkit
