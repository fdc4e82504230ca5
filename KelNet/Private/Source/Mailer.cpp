/*
 * Public face of the mailer: each call is forwarded to a MailerImp owned through mImp. The plain
 * text setters pass a pointer to the matching FileMailer setter, so all of them share one path
 * that converts the text and refuses line breaks. Each bool result reports whether that step
 * succeeded, mostly a kit return of 0.
 */
#include <KelNet/Mailer.h>

#include "MailerImp.h"

namespace KelNet {

using transferkit::FileMailer;

Mailer::Mailer() : mImp(new MailerImp()) {}

Mailer::~Mailer() = default;

// The server name goes through the shared conversion path and is refused if it contains CR, LF or
// NUL.
bool Mailer::SetMailServer(const KelSys::uni16string& server) {
    return mImp->SetPlatformText(&FileMailer::SetMailServer, server);
}

bool Mailer::SetMailPort(int port) {
    return mImp->SetMailPort(port);
}

bool Mailer::SetMailUser(const KelSys::uni16string& user) {
    return mImp->SetPlatformText(&FileMailer::SetUser, user);
}

bool Mailer::SetMailPassword(const KelSys::uni16string& password) {
    return mImp->SetPlatformText(&FileMailer::SetPassword, password);
}

bool Mailer::SetAuthMechanism(AuthType mechanism) {
    return mImp->SetAuthMechanism(mechanism);
}

Mailer::AuthType Mailer::GetAuthMechanism() const {
    return mImp->GetAuthMechanism();
}

bool Mailer::SetLocalHost(const KelSys::uni16string& name) {
    return mImp->SetPlatformText(&FileMailer::SetLocalHost, name);
}

// The settings are applied in order, and the call stops at the first step that fails; steps that
// already succeeded stay applied.
bool Mailer::SetFirewall(FirewallType kind, const KelSys::uni16string& host, int port,
                         const KelSys::uni16string& user, const KelSys::uni16string& password) {
    return mImp->SetFirewall(kind, host, port, user, password);
}

bool Mailer::SetFrom(const KelSys::uni16string& address, const KelSys::uni16string& displayName) {
    return mImp->SetFrom(address, displayName);
}

// The whole address list is passed as one text, unchanged apart from conversion to platform text.
bool Mailer::SetSendTo(const KelSys::uni16string& addresses) {
    return mImp->SetPlatformText(&FileMailer::SetSendTo, addresses);
}

bool Mailer::SetCc(const KelSys::uni16string& addresses) {
    return mImp->SetPlatformText(&FileMailer::SetCc, addresses);
}

bool Mailer::SetBCc(const KelSys::uni16string& addresses) {
    return mImp->SetPlatformText(&FileMailer::SetBCc, addresses);
}

bool Mailer::SetReplyTo(const KelSys::uni16string& addresses) {
    return mImp->SetPlatformText(&FileMailer::SetReplyTo, addresses);
}

bool Mailer::SetReadReceiptTo(const KelSys::uni16string& addresses) {
    return mImp->SetPlatformText(&FileMailer::SetReadReceiptTo, addresses);
}

bool Mailer::SetDeliveryNotificationTo(const KelSys::uni16string& addresses) {
    return mImp->SetPlatformText(&FileMailer::SetDeliveryNotificationTo, addresses);
}

bool Mailer::SetSubject(const KelSys::uni16string& subject) {
    return mImp->SetSubject(subject);
}

bool Mailer::SetMessageText(const KelSys::uni16string& text) {
    return mImp->SetMessageText(text);
}

// Each attachment is appended as the next part after the message text.
bool Mailer::AddAttachment(const KelSys::FileSpec& file) {
    return mImp->AddAttachment(file);
}

int Mailer::GetAttachmentCount() const {
    return mImp->GetAttachmentCount();
}

bool Mailer::Connect() {
    return mImp->Connect();
}

bool Mailer::Disconnect() {
    return mImp->Disconnect();
}

bool Mailer::IsConnected() const {
    return mImp->IsConnected();
}

// The message is built from the parts gathered so far and only then handed over for sending.
bool Mailer::Send() {
    return mImp->Send();
}

// The code and message come from the kit's last reported error.
int Mailer::GetErrorCode() const {
    return mImp->GetErrorCode();
}

std::string Mailer::GetErrorMessage() const {
    return mImp->GetErrorMessage();
}

}  // namespace KelNet
