// Mailers used on several threads at once (run under ThreadSanitizer too).
#include <KelNet/Mailer.h>

#include "SmtpPeer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using KelNet::Mailer;
using KelSys::uni16string;
using mailtest::SmtpPeer;

namespace {

// Mailers on different threads share nothing but the transfer library.
TEST(MailerThreadTest, MailersOnSeveralThreadsSendAtOnce) {
    // Four threads each send three mails, so the peer must end with 12 messages.
    constexpr int kThreads = 4;
    constexpr int kMailsEach = 3;
    SmtpPeer peer;
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the slots are read only after every join.
    std::vector<int> sent(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &sent, &peer] {
            Mailer mailer;
            mailer.SetMailServer(u"127.0.0.1");
            mailer.SetMailPort(peer.Port());
            mailer.SetFrom(u"thread@example.test", u"Thread " + uni16string(1, u'0' + t));
            mailer.SetSendTo(u"to@example.test");
            mailer.SetSubject(u"from thread \u00e4");
            // Even threads connect once and reuse that connection, while odd ones let every Send
            // connect on its own, so both paths run at the same time.
            if (t % 2 == 0) mailer.Connect();
            for (int i = 0; i < kMailsEach; ++i) sent[t] += mailer.Send() ? 1 : 0;
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(sent[t], kMailsEach);
    EXPECT_EQ(peer.MessageCount(), kThreads * kMailsEach);
    // Messages are numbered from 1, so this walks every stored message.
    for (int n = 1; n <= kThreads * kMailsEach; ++n)
        EXPECT_EQ(peer.Message(n)["message"]["subject"], "from thread \u00e4");
}

}  // namespace
