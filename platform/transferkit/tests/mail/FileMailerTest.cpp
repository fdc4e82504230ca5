// The mail component against a real SMTP server (aiosmtpd) on loopback.
#include <transferkit/FileMailer.h>
#include <transferkit/Private/Source/TestTrust.h>

#include "SmtpPeer.h"
#include "TestPeer.h"

#include <gtest/gtest.h>

#include <string>

using mailtest::Header;
using mailtest::SmtpPeer;
using mailtest::SmtpPeerOptions;
using transferkit::FileMailer;

namespace {

// libcurl's codes for the failures the tests provoke.
constexpr int kCouldNotConnect = 7;
constexpr int kPeerFailedVerification = 60;

constexpr const char* kPassword = "s3cret-Pa55";

// Fills in server, port, sender, one recipient and a body, the least a Send needs. A failed ASSERT
// here leaves only this helper, so the calling test goes on with a partly set mailer.
void Address(FileMailer& mailer, const SmtpPeer& peer) {
    ASSERT_EQ(mailer.SetMailServer("127.0.0.1"), 0);
    ASSERT_EQ(mailer.SetMailPort(peer.Port()), 0);
    ASSERT_EQ(mailer.SetFrom("Sender <from@example.test>"), 0);
    ASSERT_EQ(mailer.SetSendTo("to@example.test"), 0);
    ASSERT_EQ(mailer.SetMessageText("body\n"), 0);
}

// One peer serves every test of the suite and keeps the messages of earlier tests. Tests therefore
// read MessageCount first and look up their messages by number after it; numbering starts at 1.
class FileMailerTest : public mailtest::SmtpPeerSuite {
protected:
    static void SetUpTestSuite() { StartPeer({}); }
};

// Bcc addresses reach the envelope only. Group members are listed one by one in the envelope,
// while the header keeps the group form, and the comma in the quoted name does not split the To
// list.
TEST_F(FileMailerTest, EnvelopeHasEveryRecipientAndHeadersNoBcc) {
    FileMailer mailer;
    Address(mailer, *sPeer);
    ASSERT_EQ(mailer.SetSendTo("\"Doe, John\" <john@example.test>, ann@example.test"), 0);
    ASSERT_EQ(mailer.SetCc("Team: cc1@example.test, cc2@example.test;"), 0);
    ASSERT_EQ(mailer.SetBCc("hidden@example.test"), 0);
    ASSERT_EQ(mailer.SetReplyTo("reply@example.test"), 0);
    ASSERT_EQ(mailer.SetReadReceiptTo("receipt@example.test"), 0);
    ASSERT_EQ(mailer.SetDeliveryNotificationTo("notify@example.test"), 0);
    ASSERT_EQ(mailer.SetSubject("plain subject"), 0);
    // Mixed line ends in the extra headers; the continued line of X-Two must stay attached to it.
    ASSERT_EQ(mailer.SetOtherHeaders("X-One: 1\nX-Two: two\r\n  continued\r\n"), 0);
    // A line that is only "." would end the SMTP data early unless the dot is doubled on the wire
    // and removed again by the server. The text also mixes LF with CR LF and has no final line
    // end.
    ASSERT_EQ(mailer.SetMessageText(".leading dot\nline\r\n.\nend"), 0);
    const int before = sPeer->MessageCount();
    ASSERT_EQ(mailer.Send(), 0) << mailer.LastError();
    const auto record = sPeer->Message(before + 1);
    ASSERT_FALSE(record.is_null());
    EXPECT_EQ(record["mail_from"], "from@example.test");
    EXPECT_EQ(record["rcpt_tos"],
              nlohmann::json({"john@example.test", "ann@example.test", "cc1@example.test",
                              "cc2@example.test", "hidden@example.test"}));
    const auto& headers = record["message"]["raw_headers"];
    EXPECT_EQ(Header(headers, "From"), "Sender <from@example.test>");
    EXPECT_EQ(Header(headers, "To"), "\"Doe, John\" <john@example.test>, ann@example.test");
    EXPECT_EQ(Header(headers, "Cc"), "Team: cc1@example.test, cc2@example.test;");
    EXPECT_EQ(Header(headers, "Bcc"), "<missing>");
    EXPECT_EQ(Header(headers, "Reply-To"), "reply@example.test");
    // SetReadReceiptTo fills Disposition-Notification-To, and SetDeliveryNotificationTo fills
    // Return-Receipt-To.
    EXPECT_EQ(Header(headers, "Disposition-Notification-To"), "receipt@example.test");
    EXPECT_EQ(Header(headers, "Return-Receipt-To"), "notify@example.test");
    EXPECT_EQ(Header(headers, "Subject"), "plain subject");
    EXPECT_EQ(Header(headers, "X-One"), "1");
    EXPECT_EQ(Header(headers, "X-Two"), "two\r\n  continued");
    // Date and Message-ID are added without any setter; for the ID only its domain part is
    // checked.
    EXPECT_NE(Header(headers, "Date"), "<missing>");
    EXPECT_NE(Header(headers, "Message-ID").find("@example.test>"), std::string::npos);
    // Dots at line starts survive the transfer; line ends are CR LF throughout.
    EXPECT_EQ(record["message"]["parts"][0]["latin1"], ".leading dot\r\nline\r\n.\r\nend\r\n");
    // The peer's record must report no LF-only line ends and an empty defects list.
    EXPECT_FALSE(record["message"]["lf_only"].get<bool>());
    EXPECT_TRUE(record["message"]["defects"].empty());
}

// The first Send uses the current local time and a new ID. A date set later is written exactly as
// given, and the ID still differs between the two sends.
TEST_F(FileMailerTest, EveryMessageGetsItsOwnDateAndMessageId) {
    FileMailer mailer;
    Address(mailer, *sPeer);
    const int before = sPeer->MessageCount();
    ASSERT_EQ(mailer.Send(), 0) << mailer.LastError();
    ASSERT_EQ(mailer.SetMessageDate("Tue, 05 Mar 2024 10:00:00 +0100"), 0);
    ASSERT_EQ(mailer.Send(), 0) << mailer.LastError();
    const auto first = sPeer->Message(before + 1)["message"]["raw_headers"];
    const auto second = sPeer->Message(before + 2)["message"]["raw_headers"];
    EXPECT_NE(Header(first, "Message-ID"), Header(second, "Message-ID"));
    EXPECT_EQ(Header(second, "Date"), "Tue, 05 Mar 2024 10:00:00 +0100");
    EXPECT_NE(Header(first, "Date").find(" +"), std::string::npos);
}

// The peer tags each message with the number of the connection that carried it, which tells a kept
// connection from a new one.
TEST_F(FileMailerTest, ConnectKeepsOneConnectionForSeveralSends) {
    FileMailer mailer;
    Address(mailer, *sPeer);
    EXPECT_FALSE(mailer.IsConnected());
    ASSERT_EQ(mailer.Connect(), 0) << mailer.LastError();
    EXPECT_TRUE(mailer.IsConnected());
    const int before = sPeer->MessageCount();
    ASSERT_EQ(mailer.Send(), 0) << mailer.LastError();
    ASSERT_EQ(mailer.Send(), 0) << mailer.LastError();
    EXPECT_TRUE(mailer.IsConnected());
    const int connection = sPeer->Message(before + 1)["connection"];
    EXPECT_EQ(sPeer->Message(before + 2)["connection"], connection);
    ASSERT_EQ(mailer.Disconnect(), 0);
    EXPECT_FALSE(mailer.IsConnected());
    // Without Connect every send has a connection of its own.
    ASSERT_EQ(mailer.Send(), 0) << mailer.LastError();
    ASSERT_EQ(mailer.Send(), 0) << mailer.LastError();
    const int third = sPeer->Message(before + 3)["connection"];
    const int fourth = sPeer->Message(before + 4)["connection"];
    EXPECT_NE(third, connection);
    EXPECT_NE(fourth, third);
    // Sends made without Connect close their connection afterwards, so IsConnected stays false.
    EXPECT_FALSE(mailer.IsConnected());
}

// The checks run in a fixed order, sender, then recipients, then server, and each is reported
// before any network traffic. A Bcc address alone counts as a recipient, and Connect needs the
// server too.
TEST_F(FileMailerTest, MissingPiecesFailBeforeAnythingIsSent) {
    const int before = sPeer->MessageCount();
    {
        FileMailer mailer;
        EXPECT_EQ(mailer.Send(), FileMailer::kErrorNoSender);
        ASSERT_EQ(mailer.SetFrom("<from@example.test>"), 0);
        EXPECT_EQ(mailer.Send(), FileMailer::kErrorNoRecipients);
        EXPECT_EQ(mailer.LastError(), "No recipients");
        ASSERT_EQ(mailer.SetBCc("only-bcc@example.test"), 0);
        EXPECT_EQ(mailer.Send(), FileMailer::kErrorNoServer);
        EXPECT_EQ(mailer.Connect(), FileMailer::kErrorNoServer);
        EXPECT_FALSE(mailer.IsConnected());
    }
    EXPECT_EQ(sPeer->MessageCount(), before);
}

// The mailer first connects to the working peer. Changing the port afterwards makes the next Send
// try the refusing port; the failure returns libcurl's code and leaves the mailer disconnected.
TEST_F(FileMailerTest, AConnectionFailureIsReportedAndDisconnects) {
    clienttest::RefusingPort refusing;
    FileMailer mailer;
    Address(mailer, *sPeer);
    ASSERT_EQ(mailer.Connect(), 0);
    ASSERT_EQ(mailer.SetMailPort(refusing.Port()), 0);
    EXPECT_EQ(mailer.Send(), kCouldNotConnect);
    EXPECT_FALSE(mailer.LastError().empty());
    EXPECT_FALSE(mailer.IsConnected());
}

// Each proxy type points at a port that refuses connections. Every Send must fail, nothing may
// reach the peer by going around the proxy, and the proxy password must not appear in the error
// text.
TEST_F(FileMailerTest, TrafficGoesThroughTheFirewall) {
    clienttest::RefusingPort refusing;
    const int before = sPeer->MessageCount();
    for (int type :
         {FileMailer::kFirewallTunnel, FileMailer::kFirewallSocks4, FileMailer::kFirewallSocks5}) {
        FileMailer mailer;
        Address(mailer, *sPeer);
        ASSERT_EQ(mailer.SetFirewallType(type), 0);
        ASSERT_EQ(mailer.SetFirewallHost("127.0.0.1"), 0);
        ASSERT_EQ(mailer.SetFirewallPort(refusing.Port()), 0);
        ASSERT_EQ(mailer.SetFirewallUser("proxyuser"), 0);
        ASSERT_EQ(mailer.SetFirewallPassword("proxy-secret"), 0);
        EXPECT_NE(mailer.Send(), 0) << type;
        EXPECT_EQ(mailer.LastError().find("proxy-secret"), std::string::npos);
    }
    EXPECT_EQ(sPeer->MessageCount(), before);
    FileMailer mailer;
    Address(mailer, *sPeer);
    // A proxy type set without a proxy host is refused only at Send, as kErrorBadValue.
    ASSERT_EQ(mailer.SetFirewallType(FileMailer::kFirewallSocks5), 0);
    EXPECT_EQ(mailer.Send(), FileMailer::kErrorBadValue);  // no firewall host
}

// Runs without a peer. CR, LF and NUL are refused in every one-line value, and each refusal leaves
// a non-empty LastError.
TEST(FileMailerSetterTest, RefusedValuesLeaveTheOldOneAndSayWhy) {
    FileMailer mailer;
    const std::vector<std::string> broken = {"a\rb", "a\nb", std::string("a\0b", 3)};
    for (const auto& text : broken) {
        EXPECT_EQ(mailer.SetUser(text), FileMailer::kErrorBadValue);
        EXPECT_EQ(mailer.SetPassword(text), FileMailer::kErrorBadValue);
        EXPECT_EQ(mailer.SetMailServer(text), FileMailer::kErrorBadValue);
        EXPECT_EQ(mailer.SetLocalHost(text), FileMailer::kErrorBadValue);
        EXPECT_EQ(mailer.SetFirewallHost(text), FileMailer::kErrorBadValue);
        EXPECT_EQ(mailer.SetFirewallUser(text), FileMailer::kErrorBadValue);
        EXPECT_EQ(mailer.SetFirewallPassword(text), FileMailer::kErrorBadValue);
        EXPECT_EQ(mailer.SetFrom(text + "@example.test"), FileMailer::kErrorBadValue);
        EXPECT_EQ(mailer.SetSendTo(text + "@example.test"), FileMailer::kErrorBadValue);
        EXPECT_EQ(mailer.SetCc(text + "@example.test"), FileMailer::kErrorBadValue);
        EXPECT_EQ(mailer.SetBCc(text + "@example.test"), FileMailer::kErrorBadValue);
        EXPECT_EQ(mailer.SetReplyTo(text + "@example.test"), FileMailer::kErrorBadValue);
        EXPECT_EQ(mailer.SetReadReceiptTo(text + "@example.test"), FileMailer::kErrorBadValue);
        EXPECT_EQ(mailer.SetDeliveryNotificationTo(text + "@example.test"),
                  FileMailer::kErrorBadValue);
        EXPECT_EQ(mailer.SetSubject(text), FileMailer::kErrorBadValue);
        EXPECT_EQ(mailer.SetMessageDate(text), FileMailer::kErrorBadValue);
        EXPECT_FALSE(mailer.LastError().empty());
    }
    // The body may hold line ends but not NUL. Extra headers must not contain an empty line, must
    // have a colon and must not begin with a continuation.
    EXPECT_EQ(mailer.SetMessageText(std::string("a\0b", 3)), FileMailer::kErrorBadValue);
    EXPECT_EQ(mailer.SetOtherHeaders("X-A: 1\r\n\r\nX-B: 2"), FileMailer::kErrorBadValue);
    EXPECT_EQ(mailer.SetOtherHeaders("no colon"), FileMailer::kErrorBadValue);
    EXPECT_EQ(mailer.SetOtherHeaders(" starts folded: x"), FileMailer::kErrorBadValue);
    // From takes exactly one mailbox, not a list or a group.
    EXPECT_EQ(mailer.SetFrom("a@example.test, b@example.test"), FileMailer::kErrorBadValue);
    EXPECT_EQ(mailer.SetFrom("G: a@example.test;"), FileMailer::kErrorBadValue);
    EXPECT_EQ(mailer.SetMailServer("host/path"), FileMailer::kErrorBadValue);
    EXPECT_EQ(mailer.SetMailServer("user@host"), FileMailer::kErrorBadValue);
    // A bracketed IPv6 literal is accepted as the server but refused as the local host name.
    EXPECT_EQ(mailer.SetMailServer("[::1]"), 0);
    EXPECT_EQ(mailer.SetLocalHost("[::1]"), FileMailer::kErrorBadValue);
    EXPECT_EQ(mailer.SetLocalHost("client.example.test"), 0);
    // Ports outside 1..65535 are refused.
    EXPECT_EQ(mailer.SetMailPort(0), FileMailer::kErrorBadValue);
    EXPECT_EQ(mailer.SetMailPort(65536), FileMailer::kErrorBadValue);
    EXPECT_EQ(mailer.SetFirewallPort(-1), FileMailer::kErrorBadValue);
    for (int type : {-1, 4, 99})
        EXPECT_EQ(mailer.SetFirewallType(type), FileMailer::kErrorBadValue);
    ASSERT_EQ(mailer.SetAuthMechanism(FileMailer::kAuthCramMd5), 0);
    // The refused value leaves kAuthCramMd5 in place; this is the only setter whose old value the
    // test reads back.
    EXPECT_EQ(mailer.SetAuthMechanism(2), FileMailer::kErrorBadValue);
    EXPECT_EQ(mailer.GetAuthMechanism(), FileMailer::kAuthCramMd5);
    // Only AllowExtensions=True is accepted; False and unknown keys both give kErrorUnsupported.
    EXPECT_EQ(mailer.Config("AllowExtensions=True"), 0);
    EXPECT_EQ(mailer.Config("AllowExtensions=False"), FileMailer::kErrorUnsupported);
    EXPECT_EQ(mailer.Config("Unknown=1"), FileMailer::kErrorUnsupported);
}

class FileMailerLoginTest : public mailtest::SmtpPeerSuite {
protected:
    static void SetUpTestSuite() {
        SmtpPeerOptions options;
        options.users = {std::string("mailuser:") + kPassword};
        options.refuse = {"nobody@example.test"};
        StartPeer(options);
    }
};

// Each case starts its own peer without the listed mechanisms. kAuthUserPassword uses PLAIN when
// it is offered and falls back to LOGIN; kAuthCramMd5 uses only CRAM-MD5, so without it no login
// happens and nothing is sent.
TEST(FileMailerMechanismTest, LogsInWithWhatTheServerOffers) {
    struct Case {
        int mechanism;
        std::vector<std::string> excluded;
        const char* used;  // null: no login possible
    };
    const Case cases[] = {
        {FileMailer::kAuthUserPassword, {}, "PLAIN"},
        {FileMailer::kAuthUserPassword, {"PLAIN"}, "LOGIN"},
        {FileMailer::kAuthUserPassword, {"LOGIN"}, "PLAIN"},
        {FileMailer::kAuthUserPassword, {"LOGIN", "PLAIN"}, nullptr},
        {FileMailer::kAuthCramMd5, {}, "CRAM-MD5"},
        {FileMailer::kAuthCramMd5, {"CRAM-MD5"}, nullptr},
    };
    for (const auto& c : cases) {
        SmtpPeerOptions options;
        options.users = {std::string("mailuser:") + kPassword};
        options.excludeAuth = c.excluded;
        SmtpPeer peer(options);
        FileMailer mailer;
        Address(mailer, peer);
        ASSERT_EQ(mailer.SetUser("mailuser"), 0);
        ASSERT_EQ(mailer.SetPassword(kPassword), 0);
        ASSERT_EQ(mailer.SetAuthMechanism(c.mechanism), 0);
        const int rc = mailer.Send();
        if (c.used == nullptr) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(peer.MessageCount(), 0);
            continue;
        }
        ASSERT_EQ(rc, 0) << mailer.LastError();
        const auto record = peer.Message(1);
        EXPECT_EQ(record["login"]["user"], "mailuser");
        EXPECT_EQ(record["login"]["mechanism"], c.used);
        // This peer offers login without TLS, so the login happens on the plain connection.
        EXPECT_FALSE(record["tls"].get<bool>());
    }
}

// A failed login returns the server's reply code as the result and its reply line as LastError,
// for Send and Connect alike, and the password does not appear in it.
TEST_F(FileMailerLoginTest, AWrongPasswordGivesTheServersReasonWithoutThePassword) {
    for (int mechanism : {FileMailer::kAuthUserPassword, FileMailer::kAuthCramMd5}) {
        FileMailer mailer;
        Address(mailer, *sPeer);
        ASSERT_EQ(mailer.SetUser("mailuser"), 0);
        ASSERT_EQ(mailer.SetPassword("wrong-password"), 0);
        ASSERT_EQ(mailer.SetAuthMechanism(mechanism), 0);
        const int before = sPeer->MessageCount();
        EXPECT_EQ(mailer.Send(), 535);
        EXPECT_EQ(mailer.LastError(), "535 5.7.8 Authentication credentials invalid");
        EXPECT_EQ(mailer.Connect(), 535);
        EXPECT_FALSE(mailer.IsConnected());
        EXPECT_EQ(mailer.LastError().find("wrong-password"), std::string::npos);
        EXPECT_EQ(sPeer->MessageCount(), before);
    }
}

// A password without a user leads to no login, and the server's demand for one comes back as 530.
TEST_F(FileMailerLoginTest, WithoutAUserThereIsNoLogin) {
    FileMailer mailer;
    Address(mailer, *sPeer);
    ASSERT_EQ(mailer.SetPassword(kPassword), 0);
    EXPECT_EQ(mailer.Send(), 530);
    EXPECT_NE(mailer.LastError().find("Authentication required"), std::string::npos)
        << mailer.LastError();
}

// One refused recipient makes Send fail with that reply, and the peer stores no message at all,
// not even for the accepted address.
TEST_F(FileMailerLoginTest, ARefusedRecipientStopsTheWholeMessage) {
    FileMailer mailer;
    Address(mailer, *sPeer);
    ASSERT_EQ(mailer.SetUser("mailuser"), 0);
    ASSERT_EQ(mailer.SetPassword(kPassword), 0);
    ASSERT_EQ(mailer.SetSendTo("ok@example.test, nobody@example.test"), 0);
    const int before = sPeer->MessageCount();
    EXPECT_EQ(mailer.Send(), 550);
    EXPECT_EQ(mailer.LastError(),
              "550 5.1.1 <nobody@example.test>: Recipient address rejected: no such user");
    EXPECT_EQ(sPeer->MessageCount(), before);
}

// StartPeers runs both sPeer and sRogue with the given user. Below, sPeer is reached over TLS, and
// sRogue's certificate is expected to be rejected.
class FileMailerTlsTest : public mailtest::SecureSmtpPeerSuite {
protected:
    static void SetUpTestSuite() { StartPeers(std::string("mailuser:") + kPassword); }
};

// Both mechanisms must log in on a connection already upgraded by STARTTLS, as the tls flag of the
// login record shows.
TEST_F(FileMailerTlsTest, LogsInOnlyAfterStartTls) {
    for (int mechanism : {FileMailer::kAuthUserPassword, FileMailer::kAuthCramMd5}) {
        FileMailer mailer;
        Address(mailer, *sPeer);
        ASSERT_EQ(mailer.SetUser("mailuser"), 0);
        ASSERT_EQ(mailer.SetPassword(kPassword), 0);
        ASSERT_EQ(mailer.SetAuthMechanism(mechanism), 0);
        const int before = sPeer->MessageCount();
        ASSERT_EQ(mailer.Send(), 0) << mailer.LastError();
        const auto record = sPeer->Message(before + 1);
        EXPECT_TRUE(record["tls"].get<bool>());
        EXPECT_TRUE(record["login"]["tls"].get<bool>());
    }
}

// A failed verification ends both Send and Connect with libcurl's code 60, and no message reaches
// the peer, so the mailer does not retry without TLS.
TEST_F(FileMailerTlsTest, AnUntrustedCertificateFailsWithoutFallingBackToPlain) {
    FileMailer mailer;
    Address(mailer, *sRogue);
    ASSERT_EQ(mailer.SetUser("mailuser"), 0);
    ASSERT_EQ(mailer.SetPassword(kPassword), 0);
    EXPECT_EQ(mailer.Send(), kPeerFailedVerification);
    EXPECT_EQ(mailer.Connect(), kPeerFailedVerification);
    EXPECT_FALSE(mailer.IsConnected());
    EXPECT_EQ(sRogue->MessageCount(), 0);
}

}  // namespace
