#pragma once

#include <KelSys/Uni16.h>

#include <boost/shared_ptr.hpp>

#include <string>

namespace KelSys {
class FileSpec;
}

namespace KelNet {

class MailerImp;

// Sends a mail with a subject, a plain text and attachments through an SMTP server. The
// setters answer whether the value was taken (a text with a line break or NUL never is);
// a failed Send or Connect leaves the server's reason in GetErrorCode and GetErrorMessage
// (the password never appears there). Every call blocks on the caller's thread; one thread at
// a time per object. Copies share one mail.
class Mailer {
public:
    // How to log in (only while a user is set): user and password (LOGIN or PLAIN, as the
    // server offers), or CRAM-MD5.
    enum AuthType { kAuthUserPassword = 0, kAuthCRAMMD5 = 1 };
    // What stands between this host and the mail server.
    enum FirewallType {
        kFirewallNone = 0,
        kFirewallTunnel = 1,  // an HTTP proxy's CONNECT tunnel
        kFirewallSOCKS4 = 2,
        kFirewallSOCKS5 = 3
    };

    Mailer();
    ~Mailer();

    bool SetMailServer(const KelSys::uni16string& server);
    // Default 25.
    bool SetMailPort(int port);
    bool SetMailUser(const KelSys::uni16string& user);
    bool SetMailPassword(const KelSys::uni16string& password);
    bool SetAuthMechanism(AuthType mechanism);
    AuthType GetAuthMechanism() const;
    // The name this host greets the server with.
    bool SetLocalHost(const KelSys::uni16string& name);
    // Sets kind, host, port, user and password in that order and stops at the first one
    // refused; those set before stay set.
    bool SetFirewall(FirewallType kind, const KelSys::uni16string& host, int port,
                     const KelSys::uni16string& user, const KelSys::uni16string& password);

    // The sender; the display name may be empty.
    bool SetFrom(const KelSys::uni16string& address, const KelSys::uni16string& displayName);
    // Address lists, separated by commas ("Name <a@b>, c@d"); Bcc addresses get the mail
    // without appearing in it.
    bool SetSendTo(const KelSys::uni16string& addresses);
    bool SetCc(const KelSys::uni16string& addresses);
    bool SetBCc(const KelSys::uni16string& addresses);
    bool SetReplyTo(const KelSys::uni16string& addresses);
    bool SetReadReceiptTo(const KelSys::uni16string& addresses);
    bool SetDeliveryNotificationTo(const KelSys::uni16string& addresses);
    bool SetSubject(const KelSys::uni16string& subject);
    // Sent as ISO-8859-1 text; false for a text that it cannot hold. Empty: a single blank.
    bool SetMessageText(const KelSys::uni16string& text);
    // The file is read when the mail is sent; one that cannot be read then fails the Send.
    // Attachments only accumulate.
    bool AddAttachment(const KelSys::FileSpec& file);
    int GetAttachmentCount() const;

    // Connects and logs in; the connection serves the following sends until Disconnect.
    bool Connect();
    bool Disconnect();
    bool IsConnected() const;
    // Sends over the open connection, or over one of its own.
    bool Send();

    int GetErrorCode() const;
    std::string GetErrorMessage() const;

private:
    boost::shared_ptr<MailerImp> mImp;
};

}  // namespace KelNet
