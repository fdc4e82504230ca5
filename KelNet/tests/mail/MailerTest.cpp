// KelNet::Mailer against a real SMTP server (aiosmtpd) on loopback; the messages are read back
// with Python's email package.
#include <KelNet/Mailer.h>

#include <KelSys/FileSpec.h>
#include <KelSys/TextFunctions.h>

#include <transferkit/Private/Source/TestTrust.h>

#include "SmtpPeer.h"
#include "TestPeer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using KelNet::Mailer;
using KelSys::uni16string;
using mailtest::Header;
using mailtest::SmtpPeer;
using mailtest::SmtpPeerOptions;

namespace {

// The exact Content-Type the tests expect on the text part, both for a text-only mail and as the
// first part beside attachments.
constexpr const char* kTextType = "text/plain; charset=ISO-8859-1; format=flowed";
// The one password the login suites register with their peers and set on the mailers; the failure
// tests also check that it never shows in an error message.
const uni16string kPassword = u"pa55-W0rd";

// The peer's records hold UTF-8 JSON strings, so UTF-16 inputs are converted before they are
// compared.
std::string Utf8(const uni16string& text) {
    return KelSys::ToUTF8(text);
}

// A fresh directory for one test, removed with everything in it when the object goes out of scope.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the trailing six X characters in place, so this string's buffer
        // receives the created name, and the pattern must end in exactly those characters.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "mailer-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        mPath = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(mPath, ignored);
    }
    KelSys::FileSpec Write(const std::string& name, const std::string& bytes) const {
        const std::string path = mPath + "/" + name;
        // Opening in binary mode truncates an existing file, so writing the same name again
        // replaces its bytes, as the checksum loop does with "check".
        std::ofstream(path, std::ios::binary) << bytes;
        return KelSys::FileSpec::FromUTF8(path);
    }
    // A path inside the folder that nothing ever writes, for an attachment that cannot be read at
    // send time.
    KelSys::FileSpec Missing() const { return KelSys::FileSpec::FromUTF8(mPath + "/missing"); }

private:
    std::string mPath;
};

// ASSERT_TRUE inside a void helper only leaves this function, so a failed setter is recorded while
// the calling test keeps running.
void Address(Mailer& mailer, const SmtpPeer& peer) {
    ASSERT_TRUE(mailer.SetMailServer(u"127.0.0.1"));
    ASSERT_TRUE(mailer.SetMailPort(peer.Port()));
    ASSERT_TRUE(mailer.SetFrom(u"from@example.test", u""));
    ASSERT_TRUE(mailer.SetSendTo(u"to@example.test"));
}

// Sends and answers the stored record of the message, or null.
nlohmann::json SendAndRead(Mailer& mailer, const SmtpPeer& peer) {
    // The suite's peer keeps every message from earlier tests, so the count is taken first and the
    // new message is the one numbered right after it.
    const int before = peer.MessageCount();
    if (!mailer.Send()) {
        // The mailer's code and text go into the failure. The null JSON return lets callers assert
        // with is_null().
        ADD_FAILURE() << "Send failed: " << mailer.GetErrorCode() << " "
                      << mailer.GetErrorMessage();
        return nullptr;
    }
    return peer.Message(before + 1);
}

class MailerTest : public mailtest::SmtpPeerSuite {
protected:
    // One peer serves every test of the suite. It refuses the single address given here, which the
    // refusal and connection tests use as a recipient.
    static void SetUpTestSuite() {
        SmtpPeerOptions options;
        options.refuse = {"nobody@example.test"};
        StartPeer(options);
    }
};

TEST_F(MailerTest, ToAndCcAreHeadersAndEnvelopeBccOnlyEnvelope) {
    Mailer mailer;
    Address(mailer, *sPeer);
    // The quoted display name holds a comma, yet the list still has only two addresses, john and
    // ann.
    ASSERT_TRUE(mailer.SetSendTo(u"\"Doe, John\" <john@example.test>, ann@example.test"));
    ASSERT_TRUE(mailer.SetCc(u"J\u00f6rg M\u00fcller <joerg@example.test>"));
    ASSERT_TRUE(mailer.SetBCc(u"hidden@example.test, Boss <boss@example.test>"));
    const auto record = SendAndRead(mailer, *sPeer);
    ASSERT_FALSE(record.is_null());
    // The envelope is expected to list the To, Cc and Bcc addresses in that order, each in the
    // order it was set.
    EXPECT_EQ(record["rcpt_tos"],
              nlohmann::json({"john@example.test", "ann@example.test", "joerg@example.test",
                              "hidden@example.test", "boss@example.test"}));
    const auto& headers = record["message"]["headers"];
    EXPECT_EQ(Header(headers, "To"), "\"Doe, John\" <john@example.test>, ann@example.test");
    EXPECT_EQ(Header(headers, "Cc"), "J\u00f6rg M\u00fcller <joerg@example.test>");
    // "<missing>" is the expected form of a header the message does not carry, so the Bcc
    // addresses reach only the envelope.
    EXPECT_EQ(Header(headers, "Bcc"), "<missing>");
    // dump() turns all raw headers into one string, so no header of any name may mention the
    // hidden address.
    EXPECT_EQ(record["message"]["raw_headers"].dump().find("hidden"), std::string::npos);
    // Raw() is the whole latest message with its body, so the second Bcc address must not appear
    // anywhere in it.
    EXPECT_EQ(sPeer->Raw(sPeer->MessageCount()).find("boss@"), std::string::npos);
    EXPECT_NE(Header(headers, "Date"), "<missing>");
    EXPECT_NE(Header(headers, "Message-ID"), "<missing>");
    EXPECT_TRUE(record["message"]["defects"].empty());
}

TEST_F(MailerTest, SubjectsDecodeToTheOriginal) {
    // Every third character (i = 0, 3, 6 ...) is U+00C4 and the rest are lowercase letters by i %
    // 26, so i = 1 gives 'b'. Its 200 characters force the header to fold.
    uni16string long200;
    for (int i = 0; i < 200; ++i)
        long200 += static_cast<char16_t>(i % 3 == 0 ? u'\u00c4' : u'a' + i % 26);
    uni16string longEuro;
    // Forty copies of a nine-character piece give 360 characters. They mix a sign outside Latin-1
    // with '_', '=' and '?', which the Q encoding treats specially.
    for (int i = 0; i < 40; ++i) longEuro += u"\u20ac a_b=c? ";
    const std::vector<uni16string> subjects = {
        u"\u00c4\u2026", u"\u00c4rger",  u"Job done?",          u"a_b=c",    long200, u"\u20ac",
        longEuro,        u"plain ascii", u"  blanks  around  ", u"tab\there"};
    for (const auto& subject : subjects) {
        Mailer mailer;
        Address(mailer, *sPeer);
        ASSERT_TRUE(mailer.SetSubject(subject));
        const auto record = SendAndRead(mailer, *sPeer);
        ASSERT_FALSE(record.is_null());
        EXPECT_EQ(record["message"]["subject"], Utf8(subject));
        EXPECT_EQ(Header(record["message"]["headers"], "Subject"), Utf8(subject));
        // Raw header lines must stay within 78 characters, so long subjects have to be split over
        // several encoded words.
        EXPECT_LE(record["message"]["longest_header_line"].get<int>(), 78) << Utf8(subject);
        const std::string raw = Header(record["message"]["raw_headers"], "Subject");
        // Only subjects holding U+2026 or U+20AC fall outside Latin-1 and are expected as UTF-8
        // encoded words. Every other one, plain ASCII included, is expected as an ISO-8859-1 word.
        const bool latin1 = subject.find_first_of(u"\u2026\u20ac") == uni16string::npos;
        // rfind starting at position 0 can only match there, which makes this a starts-with check.
        EXPECT_EQ(raw.rfind(latin1 ? "=?ISO-8859-1?Q?" : "=?UTF-8?Q?", 0), 0u) << raw;
    }
    // The Latin-1 bytes follow the word's start directly.
    Mailer mailer;
    Address(mailer, *sPeer);
    ASSERT_TRUE(mailer.SetSubject(u"\u00c4rger"));
    const auto record = SendAndRead(mailer, *sPeer);
    // U+00C4 is the Latin-1 byte 0xC4, so it is written as "=C4".
    EXPECT_EQ(Header(record["message"]["raw_headers"], "Subject"), "=?ISO-8859-1?Q?=C4rger?=");
}

TEST_F(MailerTest, AnEmptySubjectIsAnEmptyHeader) {
    Mailer mailer;
    Address(mailer, *sPeer);
    // Setting a subject first shows that the empty one replaces it and still gives a present,
    // empty header rather than none.
    ASSERT_TRUE(mailer.SetSubject(u"x"));
    ASSERT_TRUE(mailer.SetSubject(u""));
    const auto record = SendAndRead(mailer, *sPeer);
    ASSERT_FALSE(record.is_null());
    EXPECT_EQ(Header(record["message"]["raw_headers"], "Subject"), "");
}

TEST_F(MailerTest, FromWithAndWithoutADisplayName) {
    struct Case {
        uni16string name;
        std::string raw;
        std::string decoded;
    };
    // For the empty name the raw From is a bare angle address. A plain ASCII name is still sent as
    // an encoded word, with '_' for its blank. The third name, with its comma, quotes and euro
    // sign, is checked only after decoding, where it comes back quoted with its inner quotes
    // escaped.
    const Case cases[] = {
        {u"", "<from@example.test>", "from@example.test"},
        {u"Job Server", "=?ISO-8859-1?Q?Job_Server?= <from@example.test>",
         "Job Server <from@example.test>"},
        {u"J\u00f6rg, \"Print\" \u20ac", "",
         "\"J\u00f6rg, \\\"Print\\\" \u20ac\" <from@example.test>"},
    };
    for (const auto& c : cases) {
        Mailer mailer;
        Address(mailer, *sPeer);
        ASSERT_TRUE(mailer.SetFrom(u"from@example.test", c.name));
        const auto record = SendAndRead(mailer, *sPeer);
        ASSERT_FALSE(record.is_null());
        // The envelope sender stays the bare address, whatever display name is set.
        EXPECT_EQ(record["mail_from"], "from@example.test");
        if (!c.raw.empty()) {
            EXPECT_EQ(Header(record["message"]["raw_headers"], "From"), c.raw);
        }
        EXPECT_EQ(Header(record["message"]["headers"], "From"), c.decoded);
    }
}

TEST_F(MailerTest, AnEmptyTextIsOneBlankOfTheTextType) {
    // An explicitly empty text and a mailer given no text at all must give the same single text
    // part.
    for (bool setText : {true, false}) {
        Mailer mailer;
        Address(mailer, *sPeer);
        if (setText) {
            ASSERT_TRUE(mailer.SetMessageText(u""));
        }
        const auto record = SendAndRead(mailer, *sPeer);
        ASSERT_FALSE(record.is_null());
        const auto& parts = record["message"]["parts"];
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0]["content_type"], kTextType);
        EXPECT_EQ(Header(record["message"]["raw_headers"], "Content-Type"), kTextType);
        // SMTP ends the last line of every message.
        EXPECT_EQ(parts[0]["latin1"], " \r\n");
    }
}

TEST_F(MailerTest, ALatin1TextRoundTripsWithItsLines) {
    Mailer mailer;
    Address(mailer, *sPeer);
    // The text mixes LF and CR LF line ends with a line that starts with a dot, an '=' and
    // trailing blanks. Only the line ends are expected to change, to CR LF.
    const uni16string text =
        u"Gr\u00fc\u00dfe\nline two\r\n.single dot line\r\n\nlast line with = and \u00ff  ";
    ASSERT_TRUE(mailer.SetMessageText(text));
    // A text Latin-1 cannot hold is refused and the earlier one stays.
    EXPECT_FALSE(mailer.SetMessageText(u"costs 5 \u20ac"));
    const auto record = SendAndRead(mailer, *sPeer);
    ASSERT_FALSE(record.is_null());
    const auto& part = record["message"]["parts"][0];
    EXPECT_EQ(part["encoding"], "quoted-printable");
    // The two blanks kept before the final line end show that trailing white space survives
    // quoted-printable.
    EXPECT_EQ(part["latin1"],
              "Gr\u00fc\u00dfe\r\nline two\r\n.single dot line\r\n\r\nlast line with = and "
              "\u00ff  \r\n");
}

TEST_F(MailerTest, AttachmentsArriveWholeAfterTheText) {
    TempFolder folder;
    std::string binary(70000, '\0');
    // Each byte is the low byte of (i * 131) >> 3, so i = 1 gives 16 and i = 2 gives 32, and the
    // first byte is NUL.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131) >> 3);
    Mailer mailer;
    Address(mailer, *sPeer);
    ASSERT_TRUE(mailer.SetMessageText(u"see attached"));
    EXPECT_TRUE(mailer.AddAttachment(folder.Write("data.bin", binary)));
    // An empty file must still arrive as a part of its own, with size 0.
    EXPECT_TRUE(mailer.AddAttachment(folder.Write("empty.txt", "")));
    // The name holds the UTF-8 bytes of U+00FC and must come back as the same filename.
    EXPECT_TRUE(mailer.AddAttachment(folder.Write("report \xc3\xbc.pdf", "%PDF-1.4\n")));
    EXPECT_EQ(mailer.GetAttachmentCount(), 3);
    const auto record = SendAndRead(mailer, *sPeer);
    ASSERT_FALSE(record.is_null());
    const auto& parts = record["message"]["parts"];
    // The text part comes first, then one part for each attachment in the order it was added.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0]["content_type"], kTextType);
    EXPECT_EQ(parts[0]["latin1"], "see attached");
    const std::vector<std::string> names = {"data.bin", "empty.txt", "report \xc3\xbc.pdf"};
    const std::vector<std::string> contents = {binary, "", "%PDF-1.4\n"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& part = parts[i + 1];
        EXPECT_EQ(part["filename"], names[i]);
        EXPECT_EQ(part["content_type"], "application/octet-stream");
        EXPECT_EQ(part["encoding"], "base64");
        EXPECT_EQ(part["size"], contents[i].size());
        // The expected hash comes from writing the same bytes to a file in the folder and hashing
        // that file; each pass overwrites "check".
        EXPECT_EQ(part["sha256"],
                  clienttest::Sha256OfFile(folder.Write("check", contents[i]).GetFullPathUTF8()));
        EXPECT_TRUE(part["defects"].empty());
    }
    EXPECT_TRUE(record["message"]["defects"].empty());
    // Attachments stay for the next mail.
    const auto again = SendAndRead(mailer, *sPeer);
    EXPECT_EQ(again["message"]["parts"].size(), 4u);
}

TEST_F(MailerTest, AMissingAttachmentFailsTheSendBeforeAnythingIsSent) {
    TempFolder folder;
    Mailer mailer;
    Address(mailer, *sPeer);
    // AddAttachment accepts the readable file, the missing path and an empty FileSpec alike, and
    // the count of 3 shows that none was rejected when added.
    EXPECT_TRUE(mailer.AddAttachment(folder.Write("there.txt", "x")));
    EXPECT_TRUE(mailer.AddAttachment(folder.Missing()));
    EXPECT_TRUE(mailer.AddAttachment(KelSys::FileSpec()));
    EXPECT_EQ(mailer.GetAttachmentCount(), 3);
    const int before = sPeer->MessageCount();
    // The unchanged count shows the failure came before any message reached the peer.
    EXPECT_FALSE(mailer.Send());
    EXPECT_EQ(sPeer->MessageCount(), before);
}

TEST_F(MailerTest, ARefusedRecipientFailsWithTheServersReason) {
    Mailer mailer;
    Address(mailer, *sPeer);
    // The suite's peer refuses this address, so the send fails at the Cc recipient even though the
    // To address is acceptable.
    ASSERT_TRUE(mailer.SetCc(u"nobody@example.test"));
    const int before = sPeer->MessageCount();
    EXPECT_FALSE(mailer.Send());
    EXPECT_EQ(mailer.GetErrorCode(), 550);
    // The expected message is the server's reply line exactly as received, code included.
    EXPECT_EQ(mailer.GetErrorMessage(),
              "550 5.1.1 <nobody@example.test>: Recipient address rejected: no such user");
    EXPECT_EQ(sPeer->MessageCount(), before);
}

TEST_F(MailerTest, EverySetterRefusesLineBreaksAndNul) {
    Mailer mailer;
    Address(mailer, *sPeer);
    using TextSetter = bool (Mailer::*)(const uni16string&);
    // Every setter that takes a single text is driven through the same pointer-to-member call.
    const TextSetter setters[] = {&Mailer::SetMailServer,    &Mailer::SetMailUser,
                                  &Mailer::SetMailPassword,  &Mailer::SetLocalHost,
                                  &Mailer::SetSendTo,        &Mailer::SetCc,
                                  &Mailer::SetBCc,           &Mailer::SetReplyTo,
                                  &Mailer::SetReadReceiptTo, &Mailer::SetDeliveryNotificationTo,
                                  &Mailer::SetSubject};
    for (const uni16string& bad :
         {uni16string(u"a@example.test\r\nRCPT TO:<x@y>"), uni16string(u"a@example.test\nBcc: x@y"),
          uni16string(u"a@example.test\rx"), uni16string(u"a@example.test\0x", 16)}) {
        for (const auto setter : setters) EXPECT_FALSE((mailer.*setter)(bad));
        EXPECT_FALSE(mailer.SetFrom(bad, u""));
        EXPECT_FALSE(mailer.SetFrom(u"from@example.test", bad));
        // SetFirewall is tried with the bad text as host, then user, then password, each time with
        // the other arguments valid.
        EXPECT_FALSE(mailer.SetFirewall(Mailer::kFirewallSOCKS5, bad, 1080, u"", u""));
        EXPECT_FALSE(mailer.SetFirewall(Mailer::kFirewallNone, u"127.0.0.1", 1080, bad, u""));
        EXPECT_FALSE(mailer.SetFirewall(Mailer::kFirewallNone, u"127.0.0.1", 1080, u"", bad));
    }
    // Nothing of it was taken: the mail goes to the first addresses, as set before.
    ASSERT_TRUE(mailer.SetFirewall(Mailer::kFirewallNone, u"", 0, u"", u""));
    const auto record = SendAndRead(mailer, *sPeer);
    ASSERT_FALSE(record.is_null());
    EXPECT_EQ(record["rcpt_tos"], nlohmann::json({"to@example.test"}));
    EXPECT_EQ(record["mail_from"], "from@example.test");
}

TEST_F(MailerTest, AuthMechanismReadsBackAsZeroOrOne) {
    Mailer mailer;
    // A fresh mailer starts with the user/password mechanism.
    EXPECT_EQ(mailer.GetAuthMechanism(), Mailer::kAuthUserPassword);
    EXPECT_TRUE(mailer.SetAuthMechanism(Mailer::kAuthCRAMMD5));
    EXPECT_EQ(mailer.GetAuthMechanism(), Mailer::kAuthCRAMMD5);
    // 2 is neither mechanism, so it is refused and the earlier choice stays.
    EXPECT_FALSE(mailer.SetAuthMechanism(static_cast<Mailer::AuthType>(2)));
    EXPECT_EQ(mailer.GetAuthMechanism(), Mailer::kAuthCRAMMD5);
    EXPECT_TRUE(mailer.SetAuthMechanism(Mailer::kAuthUserPassword));
    EXPECT_EQ(mailer.GetAuthMechanism(), Mailer::kAuthUserPassword);
}

TEST_F(MailerTest, SetFirewallStopsAtTheFirstRefusal) {
    clienttest::RefusingPort refusing;
    Mailer mailer;
    Address(mailer, *sPeer);
    // Host and port set while no firewall is in the way: mail still goes straight through.
    ASSERT_TRUE(mailer.SetFirewall(Mailer::kFirewallNone, u"127.0.0.1", refusing.Port(), u"", u""));
    ASSERT_FALSE(SendAndRead(mailer, *sPeer).is_null());
    // An unknown kind is refused first: nothing else changes.
    EXPECT_FALSE(
        mailer.SetFirewall(static_cast<Mailer::FirewallType>(7), u"127.0.0.1", 1, u"u", u"p"));
    ASSERT_FALSE(SendAndRead(mailer, *sPeer).is_null());
    // A refused host leaves the kind set, and host and port as they were.
    const int before = sPeer->MessageCount();
    EXPECT_FALSE(mailer.SetFirewall(Mailer::kFirewallSOCKS5, u"bad/host", 1, u"u", u"p"));
    EXPECT_FALSE(mailer.Send());
    // The error names the refusing port, so the send went through the SOCKS5 kind set by the
    // refused call to the port set by the first call.
    EXPECT_NE(mailer.GetErrorMessage().find(std::to_string(refusing.Port())), std::string::npos)
        << mailer.GetErrorMessage();
    EXPECT_EQ(sPeer->MessageCount(), before);
}

TEST_F(MailerTest, ConnectServesSeveralSendsUntilDisconnect) {
    Mailer mailer;
    Address(mailer, *sPeer);
    // A new mailer starts unconnected. Send also works without Connect, as the third send below
    // shows.
    EXPECT_FALSE(mailer.IsConnected());
    ASSERT_TRUE(mailer.Connect()) << mailer.GetErrorMessage();
    EXPECT_TRUE(mailer.IsConnected());
    const auto first = SendAndRead(mailer, *sPeer);
    const auto second = SendAndRead(mailer, *sPeer);
    ASSERT_FALSE(first.is_null());
    ASSERT_FALSE(second.is_null());
    // Equal connection values mean both mails went over the one connection Connect opened.
    EXPECT_EQ(first["connection"], second["connection"]);
    EXPECT_TRUE(mailer.Disconnect());
    EXPECT_FALSE(mailer.IsConnected());
    const auto third = SendAndRead(mailer, *sPeer);
    ASSERT_FALSE(third.is_null());
    // After Disconnect, Send opens a connection of its own, which shows up as a different
    // connection value.
    EXPECT_NE(third["connection"], second["connection"]);
    // A failure ends the connection state.
    ASSERT_TRUE(mailer.Connect());
    ASSERT_TRUE(mailer.SetSendTo(u"nobody@example.test"));
    // The refused recipient makes this send fail, and IsConnected then reads false.
    EXPECT_FALSE(mailer.Send());
    EXPECT_FALSE(mailer.IsConnected());
}

class MailerLoginTest : public mailtest::SmtpPeerSuite {
protected:
    static void SetUpTestSuite() {
        SmtpPeerOptions options;
        // The user entry is the name and the password joined by a colon.
        options.users = {"mailuser:" + Utf8(kPassword)};
        // LOGIN is used only where PLAIN is not offered.
        options.excludeAuth = {"PLAIN"};
        StartPeer(options);
    }
};

TEST_F(MailerLoginTest, LoginAndCramMd5Succeed) {
    // With PLAIN excluded, the user/password mechanism is expected to log in with LOGIN, and
    // kAuthCRAMMD5 with CRAM-MD5.
    for (const auto mechanism : {Mailer::kAuthUserPassword, Mailer::kAuthCRAMMD5}) {
        Mailer mailer;
        Address(mailer, *sPeer);
        ASSERT_TRUE(mailer.SetMailUser(u"mailuser"));
        ASSERT_TRUE(mailer.SetMailPassword(kPassword));
        ASSERT_TRUE(mailer.SetAuthMechanism(mechanism));
        const auto record = SendAndRead(mailer, *sPeer);
        ASSERT_FALSE(record.is_null());
        EXPECT_EQ(record["login"]["mechanism"],
                  mechanism == Mailer::kAuthCRAMMD5 ? "CRAM-MD5" : "LOGIN");
    }
}

TEST_F(MailerLoginTest, AWrongPasswordFailsWithTheServersTextOnly) {
    for (const auto mechanism : {Mailer::kAuthUserPassword, Mailer::kAuthCRAMMD5}) {
        Mailer mailer;
        Address(mailer, *sPeer);
        ASSERT_TRUE(mailer.SetMailUser(u"mailuser"));
        ASSERT_TRUE(mailer.SetMailPassword(u"Wrong-Secret"));
        ASSERT_TRUE(mailer.SetAuthMechanism(mechanism));
        const int before = sPeer->MessageCount();
        // With a wrong password Connect already fails and leaves no connection. Send then fails
        // with the same server reply.
        EXPECT_FALSE(mailer.Connect());
        EXPECT_FALSE(mailer.IsConnected());
        EXPECT_FALSE(mailer.Send());
        EXPECT_EQ(mailer.GetErrorCode(), 535);
        // The expected text is the server's reply line alone, so nothing the client sent is
        // appended to it.
        EXPECT_EQ(mailer.GetErrorMessage(), "535 5.7.8 Authentication credentials invalid");
        EXPECT_EQ(mailer.GetErrorMessage().find("Wrong-Secret"), std::string::npos);
        EXPECT_EQ(sPeer->MessageCount(), before);
    }
}

class MailerTlsTest : public mailtest::SecureSmtpPeerSuite {
protected:
    // The secure suite starts its peers with this one user. The tests expect sPeer to be trusted
    // and sRogue not.
    static void SetUpTestSuite() { StartPeers("mailuser:" + Utf8(kPassword)); }
};

TEST_F(MailerTlsTest, TheLoginHappensOnlyOverTls) {
    Mailer mailer;
    Address(mailer, *sPeer);
    ASSERT_TRUE(mailer.SetMailUser(u"mailuser"));
    ASSERT_TRUE(mailer.SetMailPassword(kPassword));
    ASSERT_TRUE(mailer.Connect()) << mailer.GetErrorMessage();
    const auto record = SendAndRead(mailer, *sPeer);
    ASSERT_FALSE(record.is_null());
    // Both the session and the login itself must be recorded as running over TLS.
    EXPECT_TRUE(record["tls"].get<bool>());
    EXPECT_TRUE(record["login"]["tls"].get<bool>());
}

TEST_F(MailerTlsTest, AnUntrustedCertificateFails) {
    Mailer mailer;
    // Address aims the mailer at the rogue peer's port rather than the trusted one.
    Address(mailer, *sRogue);
    ASSERT_TRUE(mailer.SetMailUser(u"mailuser"));
    ASSERT_TRUE(mailer.SetMailPassword(kPassword));
    EXPECT_FALSE(mailer.Send());
    EXPECT_FALSE(mailer.GetErrorMessage().empty());
    // A failed certificate check must not leak the password into the error text.
    EXPECT_EQ(mailer.GetErrorMessage().find(Utf8(kPassword)), std::string::npos);
    // A count of 0 shows that nothing reached the rogue peer.
    EXPECT_EQ(sRogue->MessageCount(), 0);
}

}  // namespace
