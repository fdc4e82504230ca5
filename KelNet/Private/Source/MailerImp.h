#pragma once

#include <KelNet/Mailer.h>

#include <transferkit/FileMailer.h>
#include <transferkit/MIME.h>

#include <string>

namespace KelNet {

// The work behind Mailer: the kit's composer builds the text part and the attachment parts,
// the kit's mail component sends them. Every text handed to the kit passes through
// convertedText, so calls on one object must never overlap.
class MailerImp {
public:
    // The mail component, configured for this mailer when it is made.
    class MFileMailer : public transferkit::FileMailer {
    public:
        MFileMailer();
    };

    MailerImp();
    MailerImp(const MailerImp&) = delete;
    MailerImp& operator=(const MailerImp&) = delete;

    // The text in the platform's code page (UTF-8).
    const std::string& ToPlatformText(const KelSys::uni16string& text);
    // One encoded word of the text: ISO-8859-1 when it holds every character, else UTF-8;
    // empty for an empty text.
    const std::string& EncodeHeaderWord(const KelSys::uni16string& text);

    bool SetPlatformText(int (transferkit::FileMailer::*setter)(const std::string&),
                         const KelSys::uni16string& text);
    bool SetAuthMechanism(Mailer::AuthType mechanism);
    Mailer::AuthType GetAuthMechanism() const;
    bool SetMailPort(int port);
    bool SetFirewall(Mailer::FirewallType kind, const KelSys::uni16string& host, int port,
                     const KelSys::uni16string& user, const KelSys::uni16string& password);
    bool SetFrom(const KelSys::uni16string& address, const KelSys::uni16string& displayName);
    bool SetSubject(const KelSys::uni16string& subject);
    bool SetMessageText(const KelSys::uni16string& text);
    bool AddAttachment(const KelSys::FileSpec& file);
    int GetAttachmentCount() const { return attachmentCount; }
    bool Connect();
    bool Disconnect();
    bool IsConnected() const;
    bool Send();
    int GetErrorCode() const;
    std::string GetErrorMessage() const;

private:
    std::string convertedText;
    MFileMailer mailer;
    transferkit::MIME composer;
    int attachmentCount = 0;
};

}  // namespace KelNet
