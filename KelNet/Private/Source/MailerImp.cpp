/*
 * Turns UTF-16 texts into what the mail kit takes and collects the message in two kit objects.
 * Header values and addresses containing CR, LF or NUL are refused before conversion. Display
 * names and the subject are sent as one encoded word each. The body is part 0 of the composer, as
 * quoted-printable Latin-1, and attachments take parts 1 to n in the order they were added. Send
 * encodes the composer and copies its text and headers into the mail component before sending.
 */
#include "MailerImp.h"

#include <KelSys/FileSpec.h>
#include <KelSys/TextFunctions.h>

#include <transferkit/NetCode.h>

#include <vector>

namespace KelNet {
namespace {

constexpr const char* kTextContentType = "text/plain; charset=ISO-8859-1; format=flowed";

// Header texts and addresses never carry these: they would end a header line or a command.
bool HasLineBreakOrNul(const KelSys::uni16string& text) {
    // find_first_of with a count of 2 matches only CR and LF, so NUL has to be searched for
    // separately.
    return text.find_first_of(u"\r\n", 0, 2) != KelSys::uni16string::npos ||
           text.find(u'\0') != KelSys::uni16string::npos;
}

// Whether ISO-8859-1 holds every character (the converter writes "?" for the others).
bool IsLatin1(const KelSys::uni16string& text) {
    for (const char16_t c : text)
        if (c > 0xFF) return false;
    return true;
}

std::string ToLatin1(const KelSys::uni16string& text) {
    std::vector<char> buffer(2 * text.size() + 1);
    const int64_t length =
        KelSys::Uni16CharToISOLatin1CString(text.c_str(), buffer.data(), buffer.size());
    // A failed or zero-length conversion gives an empty string.
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length))
                      : std::string();
}

}  // namespace

MailerImp::MFileMailer::MFileMailer() {
    Config("AllowExtensions=True");
}

MailerImp::MailerImp() {
    mailer.SetMessageDate("");
    // Starts with a single part, which holds the message text.
    composer.SetPartCount(1);
    // Until a text is set the mail carries the text an empty one gives.
    SetMessageText(KelSys::uni16string());
}

const std::string& MailerImp::ToPlatformText(const KelSys::uni16string& text) {
    // Three bytes per UTF-16 unit is enough for UTF-8, because a surrogate pair becomes four bytes
    // from two units; the extra byte is for the terminator.
    std::vector<char> buffer(3 * text.size() + 1);
    const int64_t length =
        KelSys::Uni16CharToPlatformCString(text.c_str(), buffer.data(), buffer.size());
    // The result lives in convertedText and is overwritten by the next conversion, so callers must
    // use or copy it first.
    convertedText.assign(buffer.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    return convertedText;
}

const std::string& MailerImp::EncodeHeaderWord(const KelSys::uni16string& text) {
    convertedText.clear();
    if (text.empty()) return convertedText;
    // A name such as "Zoë" fits Latin-1 and becomes "=?ISO-8859-1?Q?...?="; text with any
    // character above 0xFF becomes "=?UTF-8?Q?...?=".
    if (IsLatin1(text)) {
        convertedText =
            "=?ISO-8859-1?Q?" + transferkit::NetCode::EncodeHeaderQ(ToLatin1(text)) + "?=";
    } else {
        convertedText =
            "=?UTF-8?Q?" + transferkit::NetCode::EncodeHeaderQ(KelSys::ToUTF8(text)) + "?=";
    }
    return convertedText;
}

bool MailerImp::SetPlatformText(int (transferkit::FileMailer::*setter)(const std::string&),
                                const KelSys::uni16string& text) {
    if (HasLineBreakOrNul(text)) return false;
    return (mailer.*setter)(ToPlatformText(text)) == 0;
}

bool MailerImp::SetAuthMechanism(Mailer::AuthType mechanism) {
    return mailer.SetAuthMechanism(static_cast<int>(mechanism)) == 0;
}

Mailer::AuthType MailerImp::GetAuthMechanism() const {
    // Only the kit value 1 reads as CRAM-MD5; any other value reads as user/password.
    return mailer.GetAuthMechanism() == 1 ? Mailer::kAuthCRAMMD5 : Mailer::kAuthUserPassword;
}

bool MailerImp::SetMailPort(int port) {
    return mailer.SetMailPort(port) == 0;
}

bool MailerImp::SetFirewall(Mailer::FirewallType kind, const KelSys::uni16string& host, int port,
                            const KelSys::uni16string& user, const KelSys::uni16string& password) {
    return mailer.SetFirewallType(static_cast<int>(kind)) == 0 &&
           SetPlatformText(&transferkit::FileMailer::SetFirewallHost, host) &&
           mailer.SetFirewallPort(port) == 0 &&
           SetPlatformText(&transferkit::FileMailer::SetFirewallUser, user) &&
           SetPlatformText(&transferkit::FileMailer::SetFirewallPassword, password);
}

bool MailerImp::SetFrom(const KelSys::uni16string& address,
                        const KelSys::uni16string& displayName) {
    if (HasLineBreakOrNul(address) || HasLineBreakOrNul(displayName)) return false;
    std::string sender;
    // The encoded name is copied into sender before ToPlatformText reuses convertedText. Sender
    // becomes "<encoded name> <address>", or just "<address>" when no display name is given.
    if (!displayName.empty()) sender = EncodeHeaderWord(displayName) + " ";
    sender += "<" + ToPlatformText(address) + ">";
    return mailer.SetFrom(sender) == 0;
}

bool MailerImp::SetSubject(const KelSys::uni16string& subject) {
    if (HasLineBreakOrNul(subject)) return false;
    return mailer.SetSubject(EncodeHeaderWord(subject)) == 0;
}

bool MailerImp::SetMessageText(const KelSys::uni16string& text) {
    // Text with any character above 0xFF is refused, and part 0 keeps its earlier content.
    if (!IsLatin1(text)) return false;
    std::string bytes = ToLatin1(text);
    // An empty text becomes a single space, so part 0 always holds at least one byte.
    if (bytes.empty()) bytes.push_back(' ');
    composer.SetPartDecodedString(0, bytes);
    composer.SetPartEncoding(0, transferkit::MIME::kQuotedPrintable);
    composer.SetPartContentType(0, kTextContentType);
    return true;
}

bool MailerImp::AddAttachment(const KelSys::FileSpec& file) {
    const std::string path = file.GetFullPathUTF8();
    // Part 0 stays the text, so the n-th attachment goes into part n: after two calls the composer
    // has three parts. The file is not opened here, and the call always succeeds.
    ++attachmentCount;
    composer.SetPartCount(attachmentCount + 1);
    composer.SetPartDecodedFile(attachmentCount, path);
    return true;
}

bool MailerImp::Connect() {
    return mailer.Connect() == 0;
}

bool MailerImp::Disconnect() {
    return mailer.Disconnect() == 0;
}

bool MailerImp::IsConnected() const {
    return mailer.IsConnected();
}

bool MailerImp::Send() {
    // Both a failed encode and an empty encoded message stop the send before anything reaches the
    // mail component.
    if (composer.Encode() != 0) return false;
    if (composer.Message().empty()) return false;
    mailer.SetMessageText(composer.Message());
    mailer.SetOtherHeaders(composer.MessageHeaders());
    return mailer.Send() == 0;
}

int MailerImp::GetErrorCode() const {
    return mailer.LastErrorCode();
}

std::string MailerImp::GetErrorMessage() const {
    return mailer.LastError();
}

}  // namespace KelNet
