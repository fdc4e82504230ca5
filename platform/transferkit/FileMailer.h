#pragma once

#include <memory>
#include <string>

namespace transferkit {

// A mail sending component speaking SMTP: it writes the header lines (Date, From, Subject, To,
// Cc, Reply-To, receipts, Message-ID, then the caller's other header lines), sends the message
// text after them to every To, Cc and Bcc address, and keeps the connection between Connect
// and Disconnect. STARTTLS is used whenever the server offers it, with the certificate checked;
// there is no proxy unless a firewall is set. Setters answer 0 on success, else an error code,
// and leave the value unchanged on refusal; LastError gives the text of the last failure.
// One caller at a time.
class FileMailer {
public:
    // Authentication mechanisms: user and password (LOGIN or PLAIN as the server offers), or
    // CRAM-MD5. No login happens while the user is empty.
    static constexpr int kAuthUserPassword = 0;
    static constexpr int kAuthCramMd5 = 1;

    // Firewall kinds.
    static constexpr int kFirewallNone = 0;
    static constexpr int kFirewallTunnel = 1;  // HTTP CONNECT
    static constexpr int kFirewallSocks4 = 2;
    static constexpr int kFirewallSocks5 = 3;

    static constexpr int kDefaultMailPort = 25;

    // Error codes of the component; a failure the server answered has its reply code, one of
    // the transfer library its own code (below 100).
    static constexpr int kErrorBadValue = 1001;
    static constexpr int kErrorNoServer = 1002;
    static constexpr int kErrorNoSender = 1003;
    static constexpr int kErrorNoRecipients = 1004;
    static constexpr int kErrorUnsupported = 1005;

    FileMailer();
    FileMailer(const FileMailer&) = delete;
    FileMailer& operator=(const FileMailer&) = delete;
    virtual ~FileMailer();

    // A "Name=Value" setting. Known: AllowExtensions=True (EHLO is always sent first).
    int Config(const std::string& setting);

    int SetAuthMechanism(int mechanism);
    int GetAuthMechanism() const;
    int SetUser(const std::string& user);
    int SetPassword(const std::string& password);
    int SetMailServer(const std::string& host);
    int SetMailPort(int port);
    // The name this host gives in its greeting (EHLO); empty: the system's host name.
    int SetLocalHost(const std::string& name);

    int SetFirewallType(int type);
    int SetFirewallHost(const std::string& host);
    int SetFirewallPort(int port);
    int SetFirewallUser(const std::string& user);
    int SetFirewallPassword(const std::string& password);

    // The From header: one mailbox ("Name <address>", "<address>" or "address"); its address
    // is the envelope sender.
    int SetFrom(const std::string& from);
    // Address lists; all their addresses receive the message, Bcc ones without a header.
    int SetSendTo(const std::string& list);
    int SetCc(const std::string& list);
    int SetBCc(const std::string& list);
    int SetReplyTo(const std::string& list);
    int SetReadReceiptTo(const std::string& list);
    int SetDeliveryNotificationTo(const std::string& list);
    // The Subject header as given (encoded words are split to fit the lines).
    int SetSubject(const std::string& subject);
    // The Date header; empty: the time of sending.
    int SetMessageDate(const std::string& date);
    // The text after the header lines; its line ends become CR LF.
    int SetMessageText(const std::string& text);
    // Further header lines (MIME-Version, Content-Type, ...), each ended by a line break.
    int SetOtherHeaders(const std::string& lines);

    // Connects and logs in; the connection stays open for the following sends.
    int Connect();
    // Says goodbye to the server and closes the connection.
    int Disconnect();
    bool IsConnected() const;
    // Sends the message over the open connection, or over a new one closed afterwards.
    int Send();

    int LastErrorCode() const;
    const std::string& LastError() const;

private:
    class Session;
    std::unique_ptr<Session> mSession;
};

}  // namespace transferkit
