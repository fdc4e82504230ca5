/*
 * Runs one HTTP HEAD, GET, POST or PUT request through libcurl and reports both directions to the
 * owning HttpTransfer. Setters store the header text, body and connect limit in a private Session.
 * Do turns the header text into a fresh libcurl list, sets the method's options, clears the
 * per-transfer flags and performs the request. The Session's hooks and FinishTransfer call the
 * owner in a fixed order: OnStartTransfer, OnTransfer and OnEndTransfer for sending, then for
 * receiving, and sending is ended as soon as receiving starts. Reset clears the stored request but
 * keeps the connect limit.
 */
#include <transferkit/HttpTransfer.h>

#include "CurlSession.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

namespace transferkit {
namespace {

// Connect limit meaning none; Do passes 0 to libcurl for it.
constexpr std::uint32_t kNoTimeLimit = 0xFFFFFFFFu;

// Error code of Config for a setting the component does not know.
constexpr int kUnknownSetting = 1;

// Lowercases both sides byte by byte, so "content-type" matches "Content-Type"; names of different
// lengths never match.
bool SameNameIgnoringCase(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The caller's header lines as libcurl's list. A field with an empty value is written in
// libcurl's "Name;" form (libcurl drops "Name:" lines), and libcurl's own Expect (a
// 100-continue our HTTP/1.0 peers never answer) and form Content-Type are suppressed.
curl_slist* BuildHeaderList(const std::string& text, bool withBody) {
    curl_slist* list = nullptr;
    bool hasExpect = false;
    bool hasContentType = false;
    // On failure the partial list is freed before throwing, so a failed build hands back nothing.
    auto append = [&list](const std::string& line) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) {
            curl_slist_free_all(list);
            throw std::bad_alloc();
        }
        list = grown;
    };
    std::size_t start = 0;
    while (start < text.size()) {
        // Lines end at CR or at LF. Example: "A: 1\r\nB:" splits into "A: 1", an empty line
        // between CR and LF, and "B:", which is sent as "B;".
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // A NUL would cut the line short inside libcurl.
        line = line.substr(0, line.find('\0'));
        const std::size_t colon = line.find(':');
        // Empty lines and lines without a colon are dropped whole.
        if (line.empty() || colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        if (SameNameIgnoringCase(name, "Expect")) hasExpect = true;
        if (SameNameIgnoringCase(name, "Content-Type")) hasContentType = true;
        // Example: "X-Tag: \t" has only blanks after its colon, so it goes out as "X-Tag;".
        const bool emptyValue =
            std::all_of(line.begin() + static_cast<std::ptrdiff_t>(colon) + 1, line.end(), IsBlank);
        append(emptyValue ? name + ";" : line);
    }
    // Skipped when the caller gave any Expect line, so the caller's line is sent instead.
    if (!hasExpect) append("Expect:");
    if (withBody && !hasContentType) append("Content-Type:");
    return list;
}

}  // namespace

// Per-object state: the stored request, the built header list, and the flags that keep the owner's
// callbacks in order within one transfer.
class HttpTransfer::Session : public detail::CurlSession {
public:
    // Passes the base the protocol list "https" when secure, else "http".
    Session(HttpTransfer& owner, bool secure)
        : CurlSession(secure ? "https" : "http", secure), mOwner(owner) {}

    ~Session() override { FreeHeaderList(); }

    void FreeHeaderList() {
        curl_slist_free_all(mHeaderList);
        mHeaderList = nullptr;
    }

    // Clears the flags and counts so each Do reports both directions from zero.
    void BeginTransfer() {
        mSendStarted = mSendEnded = mReceiveStarted = false;
        mSent = mReceived = 0;
    }

    // After a successful transfer: the final counts, then the ends of both directions.
    void FinishTransfer() {
        // Sends the counts the last progress hook may have missed; if receiving already started,
        // EndSending has already run and does nothing here.
        NoteProgress(DownloadedBytes(), UploadedBytes());
        EndSending();
        if (mReceiveStarted) mOwner.OnEndTransfer(kReceiving);
    }

    // Raw text from SetRequestHeaders, parsed again on every Do.
    std::string mRequestHeaders;
    std::string mPostData;
    // Tells a null SetPostData apart from a body; when false, Do sends "" with size 0.
    bool mHasPostData = false;
    std::uint32_t mConnectTimeoutMs = kNoTimeLimit;
    std::string mLastError;
    // Built by Do, and freed before each rebuild, on Reset and in the destructor.
    curl_slist* mHeaderList = nullptr;

protected:
    // The status line means the answer has begun, which also ends sending.
    void HookStatusLine() override { StartReceiving(); }

    void HookProgress(std::int64_t downloaded, std::int64_t /*uploadTotal*/,
                      std::int64_t uploaded) override {
        NoteProgress(downloaded, uploaded);
    }

    void HookTlsText(const std::string& text) override { mOwner.OnSSLStatus(text); }

private:
    void NoteProgress(std::int64_t downloaded, std::int64_t uploaded) {
        // Sent counts stop once sending has ended.
        if (!mSendEnded) NoteSent(uploaded);
        // Received counts are reported only when they grow, and the first growth starts receiving
        // even before any status line.
        if (downloaded > mReceived) {
            StartReceiving();
            mReceived = downloaded;
            mOwner.OnTransfer(kReceiving, static_cast<std::uint64_t>(downloaded));
        }
    }

    void NoteSent(std::int64_t uploaded) {
        // Counts that do not grow are ignored. Example: reports of 0, 512, 512 and 1024 give
        // OnStartTransfer, then OnTransfer with 512, then with 1024.
        if (uploaded <= mSent) return;
        if (!mSendStarted) {
            mSendStarted = true;
            mOwner.OnStartTransfer(kSending);
        }
        mSent = uploaded;
        mOwner.OnTransfer(kSending, static_cast<std::uint64_t>(uploaded));
    }

    void StartReceiving() {
        if (mReceiveStarted) return;
        // Ending sending first means the owner never sees sending still open after receiving has
        // begun.
        EndSending();
        mReceiveStarted = true;
        mOwner.OnStartTransfer(kReceiving);
    }

    void EndSending() {
        if (mSendEnded) return;
        // libcurl may not have reported the last bytes sent before the answer arrives.
        NoteSent(UploadedBytes());
        // A request that sent no bytes never started sending, so it gets no end; mSendEnded stays
        // false, and a later call tries again.
        if (!mSendStarted) return;
        mSendEnded = true;
        mOwner.OnEndTransfer(kSending);
    }

    HttpTransfer& mOwner;
    bool mSendStarted = false;
    bool mSendEnded = false;
    bool mReceiveStarted = false;
    // The last counts reported to the owner, compared against libcurl's totals.
    std::int64_t mSent = 0;
    std::int64_t mReceived = 0;
};

HttpTransfer::HttpTransfer(bool secure) : mSession(std::make_unique<Session>(*this, secure)) {}

HttpTransfer::~HttpTransfer() = default;

bool HttpTransfer::IsSecure() const {
    return mSession->IsSecure();
}

// Names match without case, and nothing is stored. "OutBufferSize" is accepted with any value or
// none; "MaxTransferredData" only with "=0". Example: "maxtransferreddata=0" gives 0, while
// "MaxTransferredData=10" or a bare "MaxTransferredData" gives kUnknownSetting.
int HttpTransfer::Config(const std::string& setting) {
    const std::size_t equals = setting.find('=');
    const std::string name = setting.substr(0, equals);
    if (SameNameIgnoringCase(name, "OutBufferSize")) return 0;
    if (SameNameIgnoringCase(name, "MaxTransferredData")) {
        const std::string value = equals == std::string::npos ? "" : setting.substr(equals + 1);
        return value == "0" ? 0 : kUnknownSetting;
    }
    return kUnknownSetting;
}

// Clears the stored request and error text; the connect limit is kept.
void HttpTransfer::Reset() {
    mSession->ResetHandle();
    mSession->FreeHeaderList();
    mSession->mRequestHeaders.clear();
    mSession->mPostData.clear();
    mSession->mHasPostData = false;
    mSession->mLastError.clear();
}

void HttpTransfer::SetRequestHeaders(const std::string& lines) {
    mSession->mRequestHeaders = lines;
}

void HttpTransfer::SetPostData(const char* data, std::size_t length) {
    // A null pointer clears the body; any other pointer copies length bytes, NULs included.
    if (data == nullptr) {
        mSession->mPostData.clear();
        mSession->mHasPostData = false;
        return;
    }
    mSession->mPostData.assign(data, length);
    mSession->mHasPostData = true;
}

void HttpTransfer::SetConnectTimeout(std::uint32_t milliseconds) {
    mSession->mConnectTimeoutMs = milliseconds;
}

// Returns 0 on success, or the CURLcode with its text in LastError; a failed request gets no end
// callbacks.
int HttpTransfer::Do(Method method, const std::string& url) {
    Session& s = *mSession;
    CURL* handle = s.Handle();
    s.mLastError.clear();
    const bool withBody = method == Method::kPost || method == Method::kPut;

    s.FreeHeaderList();
    s.mHeaderList = BuildHeaderList(s.mRequestHeaders, withBody);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, s.mHeaderList);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, detail::kTransferTimeLimitMs);
    const long connectLimit =
        s.mConnectTimeoutMs == kNoTimeLimit ? 0L : static_cast<long>(s.mConnectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connectLimit);

    // Clears a "PUT" left by an earlier call before this call's method is chosen.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
    switch (method) {
        case Method::kHead:
            curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
            break;
        case Method::kGet:
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
            break;
        case Method::kPost:
        case Method::kPut:
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
            // The explicit size lets bodies with NUL bytes go out whole. libcurl does not copy
            // POSTFIELDS, so mPostData must stay unchanged until Perform returns.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(s.mHasPostData ? s.mPostData.size() : 0));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, s.mHasPostData ? s.mPostData.data() : "");
            // PUT sends its body the same way as POST; only the method name changes.
            if (method == Method::kPut) curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
            break;
    }

    s.BeginTransfer();
    const CURLcode code = s.Perform();
    if (code != CURLE_OK) {
        s.mLastError = s.ErrorText(code);
        return static_cast<int>(code);
    }
    s.FinishTransfer();
    return 0;
}

const std::string& HttpTransfer::StatusLine() const {
    return mSession->StatusLine();
}
const std::string& HttpTransfer::HeaderLines() const {
    return mSession->HeaderLines();
}
const std::string& HttpTransfer::Body() const {
    return mSession->Body();
}
const std::string& HttpTransfer::LastError() const {
    return mSession->mLastError;
}

}  // namespace transferkit
