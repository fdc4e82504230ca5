/*
 * Sends a multipart form POST through libcurl and reports the upload to the owning FormTransfer.
 * The public methods fill a private Session, which owns the libcurl form, the recorded file paths
 * and an extra header list. AddFile and AddFormVar append parts. Upload first checks that every
 * recorded file opens, then sets the handle's options and runs the transfer. Reset rebuilds an
 * empty form. The Session's hook overrides turn connection, progress and status-line events into
 * OnConnected, OnUploadProgress (a percent), OnStartTransfer and OnEndTransfer calls on the owner.
 */
#include <transferkit/FormTransfer.h>

#include "CurlSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <new>
#include <vector>

namespace transferkit {
namespace {

// Direction code for the owner's start and end callbacks; only receiving is reported this way,
// since the upload is reported as a percent.
constexpr int kReceiving = 1;

}  // namespace

// Holds all per-object state behind FormTransfer's pointer: FormTransfer's methods set the public
// fields directly, and only the hooks and BeginTransfer change the private flags.
class FormTransfer::Session : public detail::CurlSession {
public:
    // Passes the base the protocol list "http,https" when secure, else "http", and creates the
    // form at once so AddPart always has one; a failed form throws std::bad_alloc out of the
    // constructor.
    Session(FormTransfer& owner, bool secure)
        : CurlSession(secure ? "http,https" : "http", secure), mOwner(owner) {
        NewForm();
    }

    ~Session() override {
        // The form first: freeing it unbinds it from the handle.
        curl_mime_free(mForm);
        // Upload creates the header list only when first needed, so it may still be null here.
        curl_slist_free_all(mHeaderList);
    }

    // Overwrites mForm, so any earlier form must be dropped first, as Reset does.
    void NewForm() {
        mForm = curl_mime_init(Handle());
        if (mForm == nullptr) throw std::bad_alloc();
    }

    void DropForm() {
        curl_mime_free(mForm);
        mForm = nullptr;
    }

    // Allocation failure throws; the result of naming the part comes back in code, and the caller
    // checks it before filling the part.
    curl_mimepart* AddPart(const std::string& name, CURLcode& code) {
        curl_mimepart* part = curl_mime_addpart(mForm);
        if (part == nullptr) throw std::bad_alloc();
        code = curl_mime_name(part, name.c_str());
        return part;
    }

    // A last percent of -1 makes the first percent, even 0, count as a change on every new Upload.
    void BeginTransfer() {
        mConnected = mStarted = mReported100 = false;
        mLastPercent = -1;
    }

    void FinishTransfer() {
        // Ends receiving only if HookStatusLine started it, so each OnEndTransfer pairs with an
        // OnStartTransfer.
        if (mStarted) mOwner.OnEndTransfer(kReceiving);
    }

    void SetError(CURLcode code) { mLastError = ErrorText(code); }

    // A peer may answer before libcurl reaches a file part, and the missing file would then
    // go unnoticed: every file must open before anything is sent.
    bool FilesReadable() {
        for (const std::string& path : mFiles) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                ClearAnswer();
                // Example: if /tmp/a.txt is missing, the text is libcurl's read-error message
                // followed by ": cannot open /tmp/a.txt".
                mLastError =
                    std::string(curl_easy_strerror(CURLE_READ_ERROR)) + ": cannot open " + path;
                return false;
            }
            ::close(fd);
        }
        return true;
    }

    curl_mime* mForm = nullptr;
    // Every path given to AddFile in order, including paths libcurl already refused; FilesReadable
    // checks them before each upload.
    std::vector<std::string> mFiles;
    // A single "Expect:" header built on the first Upload and kept across later uploads and Reset.
    curl_slist* mHeaderList = nullptr;
    unsigned long mTimeoutSeconds = kDefaultTimeoutSeconds;
    std::string mLastError;

protected:
    // NoteUpload stays silent until this runs, so progress seen before the connection is not
    // reported.
    void HookConnected() override {
        mConnected = true;
        mOwner.OnConnected();
    }

    void HookProgress(std::int64_t /*downloaded*/, std::int64_t uploadTotal,
                      std::int64_t uploaded) override {
        NoteUpload(uploadTotal, uploaded);
    }

    // Runs once per transfer: the first status line sends the final upload percent and starts
    // receiving, after which NoteUpload reports nothing more.
    void HookStatusLine() override {
        if (mStarted) return;
        // libcurl may not have reported the last bytes sent before the answer arrives.
        NoteUpload(UploadTotal(), UploadedBytes());
        mStarted = true;
        mOwner.OnStartTransfer(kReceiving);
    }

    void HookTlsText(const std::string& text) override { mOwner.OnSSLStatus(text); }

private:
    void NoteUpload(std::int64_t total, std::int64_t sent) {
        // A total of zero or less means the size is unknown, and no percent is reported.
        if (!mConnected || mReported100 || mStarted || total <= 0) return;
        // Example: total 300 and sent 150 give 50; sent 151 gives 50 again and is dropped; sent
        // 300 gives 100, sets mReported100 and is the last report.
        const int percent = sent >= total ? 100 : static_cast<int>(sent * 100 / total);
        if (percent == mLastPercent) return;
        mLastPercent = percent;
        if (percent == 100) mReported100 = true;
        mOwner.OnUploadProgress(percent);
    }

    FormTransfer& mOwner;
    bool mConnected = false;
    bool mStarted = false;
    bool mReported100 = false;
    int mLastPercent = -1;
};

FormTransfer::FormTransfer(bool secure) : mSession(std::make_unique<Session>(*this, secure)) {}

FormTransfer::~FormTransfer() = default;

bool FormTransfer::IsSecure() const {
    return mSession->IsSecure();
}

// If naming the part fails, the file is not attached, but its path is still recorded and checked
// by the next Upload. The return value is the CURLcode, 0 on success.
int FormTransfer::AddFile(const std::string& name, const std::string& path) {
    CURLcode code = CURLE_OK;
    curl_mimepart* part = mSession->AddPart(name, code);
    if (code == CURLE_OK) code = curl_mime_filedata(part, path.c_str());
    // The part stays in the form even when libcurl already found the file unreadable.
    mSession->mFiles.push_back(path);
    if (code != CURLE_OK) mSession->SetError(code);
    return static_cast<int>(code);
}

int FormTransfer::AddFormVar(const std::string& name, const std::string& text) {
    CURLcode code = CURLE_OK;
    curl_mimepart* part = mSession->AddPart(name, code);
    // The explicit size keeps any NUL bytes in the text.
    if (code == CURLE_OK) code = curl_mime_data(part, text.data(), text.size());
    if (code != CURLE_OK) mSession->SetError(code);
    return static_cast<int>(code);
}

// Leaves an empty form with no files and no error text; the header list and the timeout are kept.
void FormTransfer::Reset() {
    // Unbind the form from the handle before it goes.
    mSession->ResetHandle();
    mSession->DropForm();
    mSession->NewForm();
    mSession->mFiles.clear();
    mSession->mLastError.clear();
}

void FormTransfer::SetTimeout(unsigned long seconds) {
    mSession->mTimeoutSeconds = seconds;
}

unsigned long FormTransfer::GetTimeout() const {
    return mSession->mTimeoutSeconds;
}

// Returns CURLE_READ_ERROR without touching the handle's options if any recorded file fails to
// open. Otherwise returns 0 on success, or the transfer's CURLcode with its text in LastErrorText;
// a failed transfer gets no OnEndTransfer.
int FormTransfer::Upload(const std::string& url) {
    Session& s = *mSession;
    CURL* handle = s.Handle();
    s.mLastError.clear();
    if (!s.FilesReadable()) return static_cast<int>(CURLE_READ_ERROR);

    if (s.mHeaderList == nullptr) {
        // libcurl's 100-continue wait would stall on HTTP/1.0 peers.
        s.mHeaderList = curl_slist_append(nullptr, "Expect:");
        if (s.mHeaderList == nullptr) throw std::bad_alloc();
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, s.mHeaderList);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, s.mForm);
    // An unsigned value above LONG_MAX would wrap to a negative long, so it is capped at LONG_MAX.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT,
                     static_cast<long>(std::min<unsigned long>(s.mTimeoutSeconds, LONG_MAX)));

    s.BeginTransfer();
    const CURLcode code = s.Perform();
    if (code != CURLE_OK) {
        s.SetError(code);
        return static_cast<int>(code);
    }
    s.FinishTransfer();
    return 0;
}

const std::string& FormTransfer::LastErrorText() const {
    return mSession->mLastError;
}
const std::string& FormTransfer::StatusLine() const {
    return mSession->StatusLine();
}
const std::string& FormTransfer::HeaderLines() const {
    return mSession->HeaderLines();
}
const std::string& FormTransfer::Body() const {
    return mSession->Body();
}

}  // namespace transferkit
