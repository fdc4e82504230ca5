/*
 * Sends HTTP and HTTPS requests through a transfer kit and turns the kit's answer into an
 * HTTPResponse. HTTPConnection picks HTTPConnectionImp for plain servers or HTTPSConnectionImp for
 * secure ones at construction, and forwards each call to it. Each Execute clears the kit's error
 * record, builds the URL from the server text and the request URI, hands over the header text and
 * body bytes, and runs the transfer. It then rejoins the status line, header lines and body into
 * one text that HTTPResponse parses. Failures reach the caller as exceptions through ErrorRecord,
 * and only plain connections pass the kit's transfer notifications on to a status callback.
 */
#include <KelNet/HTTPClient.h>

#include <KelNet/Exception.h>
#include <KelNet/HTTPException.h>
#include <KelNet/MimeMessage.h>

#include <transferkit/HttpTransfer.h>

#include <iostream>
#include <sstream>

namespace KelNet {
namespace {

// The value every connection reports through GetTimeout until SetTimeout replaces it.
constexpr std::uint32_t kDefaultTimeout = 0xFFFFFFFFu;

// "name:port" (port only when not 0); an address known only by number gives its dotted
// number, so the URL and Host never lack a host.
std::string ServerText(const InternetAddress& server) {
    std::string text;
    return server.ToString(text, true);
}

// kGet, and any value outside the four named ones, ends at the kGet return below.
transferkit::HttpTransfer::Method KitMethod(HTTPRequest::Method method) {
    switch (method) {
        case HTTPRequest::kHead:
            return transferkit::HttpTransfer::Method::kHead;
        case HTTPRequest::kPost:
            return transferkit::HttpTransfer::Method::kPost;
        case HTTPRequest::kPut:
            return transferkit::HttpTransfer::Method::kPut;
        case HTTPRequest::kGet:
            break;
    }
    return transferkit::HttpTransfer::Method::kGet;
}

// The request's header fields and then the body's, without the empty line that ends them.
std::string HeaderText(const HTTPRequest& request) {
    std::ostringstream os;
    os << request.GetHeader() << request.GetBody().GetHeader();
    std::string text = os.str();
    // A text of just CR LF holds no field, so the kit gets an empty string.
    if (text == "\r\n") return std::string();
    // Trace: "Host: h\r\nContent-Type: t\r\n\r\n" loses its last two bytes and becomes "Host:
    // h\r\nContent-Type: t\r\n", one CR LF per field.
    if (text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0)
        text.erase(text.size() - 2);
    return text;
}

// Header text always goes over; a request without content explicitly sets null post data of length
// 0 rather than leaving the kit's setting alone.
void HandOverRequest(transferkit::HttpTransfer& kit, const HTTPRequest& request) {
    kit.SetRequestHeaders(HeaderText(request));
    const MimeContent* content = request.GetBody().GetContent();
    if (content == nullptr) {
        kit.SetPostData(nullptr, 0);
        return;
    }
    std::ostringstream os;
    os << *content;
    const std::string data = os.str();
    kit.SetPostData(data.data(), data.size());
}

// Joins the kit's answer into the layout HTTPResponse::SetResponse parses: for example, status
// "HTTP/1.1 200 OK", header lines "A: b\r\n" and body "x" give "HTTP/1.1 200 OK\r\nA: b\r\n\r\nx".
std::unique_ptr<HTTPResponse> BuildResponse(const transferkit::HttpTransfer& kit) {
    std::string text;
    // Without a status line none is written, so SetResponse takes the first header line as the
    // status line.
    if (!kit.StatusLine().empty()) text.append(kit.StatusLine()).append("\r\n");
    text.append(kit.HeaderLines());
    text.append("\r\n");
    text.append(kit.Body());
    return std::make_unique<HTTPResponse>(text);
}

// The error record of a kit object, and the error notification that fills it.
class ErrorRecord {
public:
    void Clear() {
        mCode = 0;
        mText.clear();
    }

    // Records the error, prints the description to standard output and always throws an
    // ErrorException, so no code after a call to it runs.
    [[noreturn]] void OnError(int code, const std::string& description) {
        mCode = code;
        mText = description;
        std::cout << description << std::endl;
        throw ErrorException(code, description.c_str());
    }

    // Throws the recorded error again if one is there; Clear empties the record, so it must run
    // before each transfer.
    void ThrowIfRecorded() const {
        if (mCode != 0) throw ErrorException(mCode, mText.c_str());
    }

private:
    int mCode = 0;
    std::string mText;
};

}  // namespace

// The plain kit component; turns its notifications into calls of the status callback.
class MyHTTP : public transferkit::HTTP, public ErrorRecord {
public:
    // The pointer is stored as given and never deleted here; null makes all three notifications do
    // nothing.
    void SetCallback(HTTPConnectionStatusCallback* callback) { mCallback = callback; }

protected:
    void OnStartTransfer(int direction) override {
        if (mCallback != nullptr) mCallback->OnTransferStart(direction != 0);
    }
    void OnTransfer(int direction, std::uint64_t bytes) override {
        // Only the low 32 bits of the count reach the callback: 4294967301 bytes (2^32 + 5) are
        // reported as 5.
        if (mCallback != nullptr)
            mCallback->OnTransferProgress(direction != 0,
                                          static_cast<unsigned long>(bytes & 0xFFFFFFFFu));
    }
    void OnEndTransfer(int direction) override {
        if (mCallback != nullptr) mCallback->OnTransferEnd(direction != 0);
    }

private:
    HTTPConnectionStatusCallback* mCallback = nullptr;
};

}  // namespace KelNet

// The secure kit component.
class MyHTTPS : public transferkit::HTTPS, public KelNet::ErrorRecord {
public:
    explicit MyHTTPS(bool certificateFlag) : mCertificateFlag(certificateFlag) {}

    // Kept for the caller's information only: the kit's own verification always decides.
    void SetCertificateFlag(bool flag) { mCertificateFlag = flag; }
    bool GetCertificateFlag() const { return mCertificateFlag; }

protected:
    // Each SSL status message of the kit is printed to standard output and nothing more.
    void OnSSLStatus(const std::string& message) override { std::cout << message << std::endl; }

private:
    bool mCertificateFlag;
};

namespace KelNet {

class HTTPConnectionImpInterface {
public:
    explicit HTTPConnectionImpInterface(const InternetAddress& server) : mServer(server) {}
    HTTPConnectionImpInterface(const HTTPConnectionImpInterface&) = delete;
    HTTPConnectionImpInterface& operator=(const HTTPConnectionImpInterface&) = delete;
    virtual ~HTTPConnectionImpInterface() = default;

    virtual std::unique_ptr<HTTPResponse> Execute(const HTTPRequest& request) = 0;
    virtual void SetCallback(HTTPConnectionStatusCallback* callback) = 0;

    const InternetAddress& GetServer() const { return mServer; }
    void SetTimeout(std::uint32_t timeout) { mTimeout = timeout; }
    std::uint32_t GetTimeout() const { return mTimeout; }

private:
    InternetAddress mServer;
    std::uint32_t mTimeout = kDefaultTimeout;
};

namespace {

class HTTPConnectionImp : public HTTPConnectionImpInterface {
public:
    // The connection limit goes to the kit once, here; a later SetTimeout does not change it.
    HTTPConnectionImp(const InternetAddress& server, std::uint32_t connectLimitMs)
        : HTTPConnectionImpInterface(server), mKit(std::make_unique<MyHTTP>()) {
        mKit->Config("OutBufferSize=4096");
        mKit->Config("MaxTransferredData=0");
        mKit->SetConnectTimeout(connectLimitMs);
    }

    std::unique_ptr<HTTPResponse> Execute(const HTTPRequest& request) override {
        // Clear empties the error record left by the previous Execute, so ThrowIfRecorded below
        // sees only this request's errors.
        mKit->Clear();
        mKit->Reset();
        const std::string url = "http://" + ServerText(GetServer()) + request.GetURI();
        HandOverRequest(*mKit, request);
        try {
            // A nonzero result makes OnError throw an ErrorException carrying the kit's code and
            // last error text.
            const int code = mKit->Do(KitMethod(request.GetMethod()), url);
            if (code != 0) mKit->OnError(code, mKit->LastError());
        } catch (const Exception&) {
            // The ErrorException from OnError ends here: the caller gets an HTTPException with
            // code 0, named by the kit's status line.
            HTTPException::Throw(mKit->StatusLine().c_str());
        } catch (...) {
            // Any other exception out of the transfer is dropped; the answer so far stands.
        }
        // An error still in the record is raised here as an ErrorException; after a clean transfer
        // the record is empty from Clear.
        mKit->ThrowIfRecorded();
        return BuildResponse(*mKit);
    }

    void SetCallback(HTTPConnectionStatusCallback* callback) override {
        mKit->SetCallback(callback);
    }

private:
    std::unique_ptr<MyHTTP> mKit;
};

class HTTPSConnectionImp : public HTTPConnectionImpInterface {
public:
    HTTPSConnectionImp(const InternetAddress& server, bool certificateFlag,
                       std::uint32_t connectLimitMs)
        : HTTPConnectionImpInterface(server), mKit(std::make_unique<MyHTTPS>(certificateFlag)) {
        mKit->SetConnectTimeout(connectLimitMs);
    }

    std::unique_ptr<HTTPResponse> Execute(const HTTPRequest& request) override {
        mKit->Clear();
        mKit->Reset();
        const std::string url = "https://" + ServerText(GetServer()) + request.GetURI();
        HandOverRequest(*mKit, request);
        // Unlike the plain connection there is no try here: the ErrorException thrown by OnError
        // reaches the caller unchanged, with the kit's own code.
        const int code = mKit->Do(KitMethod(request.GetMethod()), url);
        // A failed transfer is an error, never an empty answer.
        if (code != 0) mKit->OnError(code, mKit->LastError());
        mKit->ThrowIfRecorded();
        return BuildResponse(*mKit);
    }

    // Secure connections report no transfers.
    void SetCallback(HTTPConnectionStatusCallback* /*callback*/) override {}

    void SetCertificateFlag(bool flag) { mKit->SetCertificateFlag(flag); }
    bool GetCertificateFlag() const { return mKit->GetCertificateFlag(); }

private:
    std::unique_ptr<MyHTTPS> mKit;
};

}  // namespace

// secure chooses HTTPS. The connect limit is cut to 32 bits before the kit sees it, so with a
// 64-bit unsigned long, 4294968296 (2^32 + 1000) becomes 1000.
HTTPConnection::HTTPConnection(const InternetAddress& server, unsigned long connectionTimeout,
                               bool secure, bool certificateFlag)
    : mConnectionTimeout(static_cast<std::uint32_t>(connectionTimeout)) {
    if (secure)
        mImp = std::make_unique<HTTPSConnectionImp>(server, certificateFlag, mConnectionTimeout);
    else
        mImp = std::make_unique<HTTPConnectionImp>(server, mConnectionTimeout);
}

HTTPConnection::~HTTPConnection() = default;

// The request goes out exactly as given: unlike Get, Head, Post and Put, Send sets no Host field.
std::unique_ptr<HTTPResponse> HTTPConnection::Send(const HTTPRequest& request) {
    return mImp->Execute(request);
}

std::unique_ptr<HTTPResponse> HTTPConnection::Get(const std::string& uri) {
    HTTPRequest request(HTTPRequest::kGet);
    request.SetURI(uri);
    // Host is the same server text the URL uses, with the port included when it is nonzero.
    request.GetHeader().SetHost(ServerText(mImp->GetServer()));
    return Send(request);
}

std::unique_ptr<HTTPResponse> HTTPConnection::Head(const std::string& uri) {
    HTTPRequest request(HTTPRequest::kHead);
    request.SetURI(uri);
    request.GetHeader().SetHost(ServerText(mImp->GetServer()));
    return Send(request);
}

std::unique_ptr<HTTPResponse> HTTPConnection::Post(const std::string& uri, const char* data,
                                                   unsigned long length,
                                                   const std::string& contentType) {
    return SendWithBody(HTTPRequest::kPost, uri, data, length, contentType);
}

std::unique_ptr<HTTPResponse> HTTPConnection::Put(const std::string& uri, const char* data,
                                                  unsigned long length,
                                                  const std::string& contentType) {
    return SendWithBody(HTTPRequest::kPut, uri, data, length, contentType);
}

std::unique_ptr<HTTPResponse> HTTPConnection::SendWithBody(HTTPRequest::Method method,
                                                           const std::string& uri, const char* data,
                                                           unsigned long length,
                                                           const std::string& contentType) {
    HTTPRequest request(method);
    request.SetURI(uri);
    MimeMessage& body = request.GetBody();
    body.GetHeader().SetField("Content-Type", contentType);
    request.GetHeader().SetHost(ServerText(mImp->GetServer()));
    // A null data pointer sends an empty body whatever length says; otherwise exactly length bytes
    // are copied, NUL bytes included.
    const std::string bytes = data != nullptr ? std::string(data, length) : std::string();
    auto content = std::make_unique<MimeTextContent>(body.GetHeader());
    content->SetContent(bytes);
    // Content-Length goes into the body's header and counts the copied bytes, e.g. 5 for "a=b&c".
    body.GetHeader().SetContentLength(static_cast<long>(bytes.size()));
    // release hands the raw pointer to SetContent, so the unique_ptr no longer deletes it.
    body.SetContent(content.release());
    return Send(request);
}

void HTTPConnection::SetCallback(HTTPConnectionStatusCallback* callback) {
    mImp->SetCallback(callback);
}

InternetAddress HTTPConnection::GetRemoteHost() const {
    return mImp->GetServer();
}

void HTTPConnection::SetTimeout(unsigned long timeout) {
    mImp->SetTimeout(static_cast<std::uint32_t>(timeout));
}

unsigned long HTTPConnection::GetTimeout() const {
    return mImp->GetTimeout();
}

unsigned long HTTPConnection::GetConnectionTimeout() const {
    return mConnectionTimeout;
}

}  // namespace KelNet
