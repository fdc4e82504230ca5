/*
 * Sends one mail message over SMTP through libcurl, keeping every setting in the Session behind
 * the public methods. Each setter checks its value and stores it, or records an error code and
 * text that LastErrorCode and LastError report. Connect and Send both go through PrepareTransfer,
 * which rebuilds the handle's options, and through Finish, which picks the error and hides secrets
 * in its text. Server replies reach mReplies through ReplyCallback, which takes the place of
 * CurlSession's own header capture. Send reuses the connection Connect opened only while
 * mConnected holds, and any failed transfer clears mConnected.
 */
#include <transferkit/FileMailer.h>
#include <transferkit/NetCode.h>

#include "CurlSession.h"
#include "MailText.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <new>
#include <random>
#include <vector>

namespace transferkit {

using mailtext::AddressEntry;

namespace {

// Time limits of a mail transfer.
constexpr long kConnectLimitMs = 60000;
// Passed as the SMTP server response timeout, so each reply gets this many seconds.
constexpr long kReplyLimitSeconds = 120;
// An upload slower than this many bytes per second for kStallSeconds is given up.
constexpr long kStallBytesPerSecond = 1;
// Together with kStallBytesPerSecond: libcurl gives up when fewer than 1 byte per second moves for
// 120 seconds in a row.
constexpr long kStallSeconds = 120;
// Random hex digits in a Message-ID.
constexpr int kMessageIdDigits = 32;

// Accepts a bracketed address literal of hex digits, ':' and '.' with at least one character
// inside, or a name of letters, digits, '.', '-' and '_'. An empty string passes, so "no value"
// stays possible and PrepareTransfer rejects an empty server.
bool IsHostName(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        for (std::size_t i = 1; i + 1 < host.size(); ++i) {
            const char c = host[i];
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        }
        return host.size() > 2;
    }
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte) && c != '.' && c != '-' && c != '_') return false;
    }
    return true;
}

// Line ends of any kind become CR LF.
std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 2);
    // A CR LF pair counts as one line end: "a\rb\r\nc\n" becomes "a\r\nb\r\nc\r\n".
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string RandomHex(int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device device;
    std::string out;
    // Each digit takes the low four bits of a fresh random_device draw; 32 digits give 128 random
    // bits.
    for (int i = 0; i < digits; ++i) out += kHex[device() & 15];
    return out;
}

void Scrub(std::string& text, const std::string& secret) {
    // Without this guard, searching for an empty secret would match at every position.
    if (secret.empty()) return;
    // The search resumes just past the "****" that was inserted, so a replacement is never
    // searched again.
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 4))
        text.replace(at, secret.size(), "****");
}

}  // namespace

class FileMailer::Session {
public:
    // The handle allows only the smtp scheme and is not secure, so CurlSession does not turn on
    // its verbose TLS text capture; TLS comes from CURLOPT_USE_SSL in PrepareTransfer.
    Session() : mCurl(std::make_unique<detail::CurlSession>("smtp", false)) {}
    ~Session() { FreeRecipients(); }

    int Fail(int code, const std::string& text) {
        mErrorCode = code;
        mErrorText = text;
        return code;
    }
    int Refuse(const std::string& text) { return Fail(kErrorBadValue, text); }

    int SetText(std::string& field, const std::string& value) {
        if (mailtext::HasLineBreakOrNul(value)) return Refuse("Value contains a line break");
        field = value;
        return 0;
    }
    int SetHost(std::string& field, const std::string& value) {
        if (!IsHostName(value)) return Refuse("Invalid host name");
        field = value;
        return 0;
    }
    int SetList(std::vector<AddressEntry>& field, const std::string& value) {
        if (mailtext::HasLineBreakOrNul(value)) return Refuse("Value contains a line break");
        std::vector<AddressEntry> entries;
        std::string error;
        if (!mailtext::ParseAddressList(value, entries, error)) return Refuse(error);
        field = std::move(entries);
        return 0;
    }

    // Takes at most one plain address; an empty value clears the sender, and Send then fails with
    // kErrorNoSender.
    int SetFrom(const std::string& value) {
        std::vector<AddressEntry> entries;
        if (const int rc = SetList(entries, value); rc != 0) return rc;
        if (entries.size() > 1 || (!entries.empty() && entries.front().isGroup))
            return Refuse("The sender must be one address");
        mFrom = std::move(entries);
        return 0;
    }

    int SetOtherHeaders(const std::string& value) {
        if (value.find('\0') != std::string::npos) return Refuse("Value contains NUL");
        std::string lines = WithCrLf(value);
        // Trailing blank lines are dropped here, so they are not refused by the check below.
        while (lines.size() >= 2 && lines.compare(lines.size() - 2, 2, "\r\n") == 0)
            lines.resize(lines.size() - 2);
        // Every line must be a header line or its continuation: an empty one would end the
        // header block early.
        std::size_t start = 0;
        // Example: "X-A: 1\n Y\n\n" becomes "X-A: 1\r\n Y", which passes as a header line and its
        // continuation, and is stored with one final CR LF. A blank line in the middle, a line
        // without a name before ':', or a continuation as the first line is refused.
        while (start <= lines.size() && !lines.empty()) {
            std::size_t end = lines.find("\r\n", start);
            if (end == std::string::npos) end = lines.size();
            const std::string_view line(lines.data() + start, end - start);
            const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
            const auto colon = line.find(':');
            if (line.empty() || (!continuation && (colon == 0 || colon == std::string::npos)) ||
                (start == 0 && continuation))
                return Refuse("Not a header line: " + std::string(line.substr(0, 80)));
            // After the last line, start moves past lines.size() and the loop ends.
            start = end + 2;
        }
        mOtherHeaders = lines.empty() ? lines : lines + "\r\n";
        return 0;
    }

    int SetMessageText(const std::string& value) {
        if (value.find('\0') != std::string::npos) return Refuse("Value contains NUL");
        mText = WithCrLf(value);
        return 0;
    }

    std::string FromAddress() const {
        // The first member of the single entry that SetFrom allowed; empty when no sender is set.
        return mFrom.empty() ? std::string() : mFrom.front().members.front().address;
    }

    std::string BuildMessage() const {
        std::string head;
        head += mailtext::FoldHeader(
            "Date", mDate.empty() ? mailtext::FormatDate(std::time(nullptr)) : mDate);
        head += mailtext::FoldHeader("From", mailtext::FormatAddressList(mFrom));
        std::string subject = mSubject;
        // A non-ASCII subject goes out as one UTF-8 "Q" encoded word.
        if (!mailtext::IsAscii(subject))
            subject = "=?UTF-8?Q?" + NetCode::EncodeHeaderQ(subject) + "?=";
        head += mailtext::FoldHeader("Subject", subject);
        // Bcc addresses appear in no header line; Send passes them to the server only as envelope
        // recipients.
        if (!mTo.empty()) head += mailtext::FoldHeader("To", mailtext::FormatAddressList(mTo));
        if (!mCc.empty()) head += mailtext::FoldHeader("Cc", mailtext::FormatAddressList(mCc));
        if (!mReplyTo.empty())
            head += mailtext::FoldHeader("Reply-To", mailtext::FormatAddressList(mReplyTo));
        if (!mReadReceiptTo.empty()) {
            head += mailtext::FoldHeader("Disposition-Notification-To",
                                         mailtext::FormatAddressList(mReadReceiptTo));
        }
        if (!mDeliveryNotificationTo.empty()) {
            head += mailtext::FoldHeader("Return-Receipt-To",
                                         mailtext::FormatAddressList(mDeliveryNotificationTo));
        }
        std::string domain = "localhost";
        const std::string from = FromAddress();
        const auto at = from.rfind('@');
        // The Message-ID domain is the text after the sender's last '@', unless that part is empty
        // or the address holds a quote. Example: "ann@mx" gives "<32 hex digits@mx>", and a sender
        // without '@' gives "@localhost".
        if (at != std::string::npos && at + 1 < from.size() && from.find('"') == std::string::npos)
            domain = from.substr(at + 1);
        head += "Message-ID: <" + RandomHex(kMessageIdDigits) + "@" + domain + ">\r\n";
        head += mOtherHeaders;
        // The empty line ends the header block; mText already has CR LF line ends.
        head += "\r\n";
        return head + mText;
    }

    // Options of every transfer: server, greeting name, login, TLS, firewall, limits.
    int PrepareTransfer(bool keepConnection) {
        if (mServer.empty()) return Fail(kErrorNoServer, "No mail server");
        if (mFirewallType != kFirewallNone && mFirewallHost.empty())
            return Fail(kErrorBadValue, "No firewall host");
        // The reset also drops the options of the last Send (recipients, upload, custom request),
        // so each transfer starts only from the fixed options.
        mCurl->ResetHandle();
        mReplies.Clear();
        CURL* h = mCurl->Handle();
        mUrl = "smtp://" + mServer + ":" + std::to_string(mPort) + "/" + mLocalHost;
        curl_easy_setopt(h, CURLOPT_URL, mUrl.c_str());
        // This replaces CurlSession's header capture: server replies go to mReplies, and
        // CurlSession's StatusLine and HeaderLines stay empty for mail.
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Session::ReplyCallback);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        // TLS is used when the server offers it; otherwise the session continues without it.
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
        if (!mUser.empty()) {
            curl_easy_setopt(h, CURLOPT_USERNAME, mUser.c_str());
            curl_easy_setopt(h, CURLOPT_PASSWORD, mPassword.c_str());
            curl_easy_setopt(
                h, CURLOPT_LOGIN_OPTIONS,
                mAuthMechanism == kAuthCramMd5 ? "AUTH=CRAM-MD5" : "AUTH=LOGIN;AUTH=PLAIN");
        }
        if (mFirewallType != kFirewallNone) {
            static constexpr const char* kSchemes[] = {"", "http://", "socks4://", "socks5://"};
            mProxy = kSchemes[mFirewallType] + mFirewallHost;
            if (mFirewallPort > 0) {
                mProxy += ':';
                mProxy += std::to_string(mFirewallPort);
            }
            curl_easy_setopt(h, CURLOPT_PROXY, mProxy.c_str());
            if (mFirewallType == kFirewallTunnel) curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
            if (!mFirewallUser.empty()) {
                curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, mFirewallUser.c_str());
                curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, mFirewallPassword.c_str());
            }
        }
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
        curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, kReplyLimitSeconds);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
        // Only a connection kept alive here can be reused by a later Send on the same handle.
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, keepConnection ? 0L : 1L);
        return 0;
    }

    int Finish(CURLcode code) {
        // The recipient list belongs to a single transfer and is freed whether it failed or not.
        FreeRecipients();
        if (code == CURLE_OK) return 0;
        // After any failure the connection is treated as gone, so the next Send opens a new one.
        mConnected = false;
        std::string text;
        int error = static_cast<int>(code);
        // A failure reply from the server wins over libcurl's code and text.
        if (mReplies.FailureCode() != 0) {
            error = mReplies.FailureCode();
            text = mReplies.FailureText();
        } else {
            text = mCurl->ErrorText(code);
        }
        // A server may echo what it was sent: the password never leaves in an error text.
        for (const std::string* secret : {&mPassword, &mFirewallPassword}) {
            Scrub(text, *secret);
            // The secret is also searched for in its Base64 form.
            Scrub(text, NetCode::EncodeBase64(*secret));
        }
        // This is the Base64 of the PLAIN login message (NUL, user, NUL, password).
        Scrub(text, NetCode::EncodeBase64(std::string(1, '\0') + mUser + '\0' + mPassword));
        return Fail(error, text);
    }

    int Connect() {
        ClearError();
        if (const int rc = PrepareTransfer(true); rc != 0) return rc;
        // A command without recipients: libcurl connects, greets, logs in, then sends it.
        curl_easy_setopt(mCurl->Handle(), CURLOPT_CUSTOMREQUEST, "NOOP");
        const int rc = Finish(mCurl->Perform());
        // Only a successful NOOP marks the session connected, and Send then keeps the connection
        // for reuse.
        mConnected = rc == 0;
        return rc;
    }

    int Disconnect() {
        ClearError();
        // Closing the handle says goodbye on its open connection.
        mCurl = std::make_unique<detail::CurlSession>("smtp", false);
        mConnected = false;
        return 0;
    }

    int Send() {
        ClearError();
        const std::string from = FromAddress();
        if (from.empty()) return Fail(kErrorNoSender, "No sender address");
        // The envelope gets To, then Cc, then Bcc, with no duplicates removed.
        std::vector<std::string> recipients = mailtext::AddressesOf(mTo);
        for (const auto* list : {&mCc, &mBcc})
            for (auto& address : mailtext::AddressesOf(*list)) recipients.push_back(address);
        if (recipients.empty()) return Fail(kErrorNoRecipients, "No recipients");
        if (const int rc = PrepareTransfer(mConnected); rc != 0) return rc;
        CURL* h = mCurl->Handle();
        mEnvelopeFrom = "<" + from + ">";
        curl_easy_setopt(h, CURLOPT_MAIL_FROM, mEnvelopeFrom.c_str());
        for (const auto& address : recipients) {
            curl_slist* next = curl_slist_append(mRecipients, ("<" + address + ">").c_str());
            // If an append fails, the list built so far is freed before bad_alloc leaves Send.
            if (next == nullptr) {
                FreeRecipients();
                throw std::bad_alloc();
            }
            mRecipients = next;
        }
        curl_easy_setopt(h, CURLOPT_MAIL_RCPT, mRecipients);
        // The whole message is built up front; ReadCallback hands it to libcurl in pieces, and the
        // size is given in advance.
        mUpload = BuildMessage();
        mUploadPos = 0;
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &Session::ReadCallback);
        curl_easy_setopt(h, CURLOPT_READDATA, this);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(mUpload.size()));
        const int rc = Finish(mCurl->Perform());
        mUpload.clear();
        // The message copy is released once the transfer ends, since it may be large.
        mUpload.shrink_to_fit();
        return rc;
    }

    void ClearError() {
        mErrorCode = 0;
        mErrorText.clear();
    }

    // All fields below are set only through the public setters, which check them first.
    int mAuthMechanism = kAuthUserPassword;
    std::string mUser;
    std::string mPassword;
    std::string mServer;
    int mPort = kDefaultMailPort;
    std::string mLocalHost;
    int mFirewallType = kFirewallNone;
    std::string mFirewallHost;
    int mFirewallPort = 0;
    std::string mFirewallUser;
    std::string mFirewallPassword;
    std::vector<AddressEntry> mFrom;
    std::vector<AddressEntry> mTo;
    std::vector<AddressEntry> mCc;
    std::vector<AddressEntry> mBcc;
    std::vector<AddressEntry> mReplyTo;
    std::vector<AddressEntry> mReadReceiptTo;
    std::vector<AddressEntry> mDeliveryNotificationTo;
    std::string mSubject;
    std::string mDate;
    std::string mText;
    std::string mOtherHeaders;

    bool mConnected = false;
    int mErrorCode = 0;
    std::string mErrorText;

private:
    void FreeRecipients() {
        curl_slist_free_all(mRecipients);
        mRecipients = nullptr;
    }

    static std::size_t ReplyCallback(char* data, std::size_t size, std::size_t count, void* self) {
        const std::size_t length = size * count;
        try {
            // Any exception is swallowed and returning 0 makes libcurl abort the transfer; the
            // error then comes from Finish.
            static_cast<Session*>(self)->mReplies.TakeLine(std::string_view(data, length));
        } catch (...) {
            return 0;
        }
        return length;
    }

    static std::size_t ReadCallback(char* buffer, std::size_t size, std::size_t count, void* self) {
        auto* session = static_cast<Session*>(self);
        // Copies as much as the buffer holds of what remains; returning 0 at the end tells libcurl
        // the upload is complete.
        const std::size_t n = std::min(size * count, session->mUpload.size() - session->mUploadPos);
        std::memcpy(buffer, session->mUpload.data() + session->mUploadPos, n);
        session->mUploadPos += n;
        return n;
    }

    std::unique_ptr<detail::CurlSession> mCurl;
    mailtext::ReplyLog mReplies;
    std::string mUrl;
    std::string mProxy;
    std::string mEnvelopeFrom;
    // Owned here; FreeRecipients frees it after each Send and in the destructor.
    curl_slist* mRecipients = nullptr;
    std::string mUpload;
    std::size_t mUploadPos = 0;
};

FileMailer::FileMailer() : mSession(std::make_unique<Session>()) {}

FileMailer::~FileMailer() = default;

int FileMailer::Config(const std::string& setting) {
    const auto eq = setting.find('=');
    const std::string name = setting.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : setting.substr(eq + 1);
    // Only "AllowExtensions" with "True" or "true" is accepted. A name without '=' has an empty
    // value, and any other name is refused.
    if (name == "AllowExtensions") {
        if (value == "True" || value == "true") return 0;
        return mSession->Fail(kErrorUnsupported, "Extensions (EHLO) cannot be switched off");
    }
    return mSession->Fail(kErrorUnsupported, "Unknown setting: " + name);
}

int FileMailer::SetAuthMechanism(int mechanism) {
    if (mechanism != kAuthUserPassword && mechanism != kAuthCramMd5)
        return mSession->Refuse("Unsupported authentication mechanism");
    mSession->mAuthMechanism = mechanism;
    return 0;
}

int FileMailer::GetAuthMechanism() const {
    return mSession->mAuthMechanism;
}

int FileMailer::SetUser(const std::string& user) {
    return mSession->SetText(mSession->mUser, user);
}

int FileMailer::SetPassword(const std::string& password) {
    return mSession->SetText(mSession->mPassword, password);
}

int FileMailer::SetMailServer(const std::string& host) {
    return mSession->SetHost(mSession->mServer, host);
}

int FileMailer::SetMailPort(int port) {
    // The mail port must be 1 to 65535, but a firewall port may be 0, which means "none".
    if (port < 1 || port > 65535) return mSession->Refuse("Invalid port");
    mSession->mPort = port;
    return 0;
}

int FileMailer::SetLocalHost(const std::string& name) {
    // Bracketed address literals that IsHostName would accept are refused for the greeting name,
    // which goes into the URL path.
    if (name.find(':') != std::string::npos || name.find('[') != std::string::npos)
        return mSession->Refuse("Invalid host name");
    return mSession->SetHost(mSession->mLocalHost, name);
}

int FileMailer::SetFirewallType(int type) {
    if (type < kFirewallNone || type > kFirewallSocks5)
        return mSession->Refuse("Unsupported firewall type");
    mSession->mFirewallType = type;
    return 0;
}

int FileMailer::SetFirewallHost(const std::string& host) {
    return mSession->SetHost(mSession->mFirewallHost, host);
}

int FileMailer::SetFirewallPort(int port) {
    if (port < 0 || port > 65535) return mSession->Refuse("Invalid port");
    mSession->mFirewallPort = port;
    return 0;
}

int FileMailer::SetFirewallUser(const std::string& user) {
    return mSession->SetText(mSession->mFirewallUser, user);
}

int FileMailer::SetFirewallPassword(const std::string& password) {
    return mSession->SetText(mSession->mFirewallPassword, password);
}

int FileMailer::SetFrom(const std::string& from) {
    return mSession->SetFrom(from);
}

int FileMailer::SetSendTo(const std::string& list) {
    return mSession->SetList(mSession->mTo, list);
}

int FileMailer::SetCc(const std::string& list) {
    return mSession->SetList(mSession->mCc, list);
}

int FileMailer::SetBCc(const std::string& list) {
    return mSession->SetList(mSession->mBcc, list);
}

int FileMailer::SetReplyTo(const std::string& list) {
    return mSession->SetList(mSession->mReplyTo, list);
}

int FileMailer::SetReadReceiptTo(const std::string& list) {
    return mSession->SetList(mSession->mReadReceiptTo, list);
}

int FileMailer::SetDeliveryNotificationTo(const std::string& list) {
    return mSession->SetList(mSession->mDeliveryNotificationTo, list);
}

int FileMailer::SetSubject(const std::string& subject) {
    return mSession->SetText(mSession->mSubject, subject);
}

int FileMailer::SetMessageDate(const std::string& date) {
    return mSession->SetText(mSession->mDate, date);
}

int FileMailer::SetMessageText(const std::string& text) {
    return mSession->SetMessageText(text);
}

int FileMailer::SetOtherHeaders(const std::string& lines) {
    return mSession->SetOtherHeaders(lines);
}

int FileMailer::Connect() {
    return mSession->Connect();
}

int FileMailer::Disconnect() {
    return mSession->Disconnect();
}

bool FileMailer::IsConnected() const {
    // Set by Connect, and cleared by Disconnect and by any failed transfer.
    return mSession->mConnected;
}

int FileMailer::Send() {
    return mSession->Send();
}

int FileMailer::LastErrorCode() const {
    return mSession->mErrorCode;
}

const std::string& FileMailer::LastError() const {
    return mSession->mErrorText;
}

}  // namespace transferkit
