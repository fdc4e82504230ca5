/*
 * Checks how Vessa::Sender delivers messages, using Trace receivers that write each call into an
 * EventLog; the log is then compared with the expected event strings. Each DeliveryCase builds its
 * receivers inside run and stores them in the keep vector that the loop supplies, so they stay
 * alive while the message is delivered. A receiver that is reset before sending acts as an expired
 * subscription. Further tests cover a receiver that throws, IsReceiver lookups, the fact that a
 * subscription does not own its receiver, and a Trace that no shared_ptr owns. The FourCharCode
 * test fixes the byte order of message codes.
 */
#include "VessaTestSupport.h"

#include <gtest/gtest.h>

using namespace VessaTest;

namespace {

// Adds nothing to Sender; the tests use it as a concrete sender object.
class PlainSender : public Vessa::Sender {};

// Message code for every case except the relay; the receivers log it back as Test, so the expected
// lines read "sender Test".
constexpr Vessa::MessageCode kCode = Vessa::FourCharCode("Test");

// The first character goes into the top byte, so "CtCh" gives 0x43 there and 0x68 in the lowest
// byte. The static_assert proves that FourCharCode is constexpr and that a byte above 0x7F is not
// sign-extended: 0xFF stays in the top byte and the lower bytes are not filled with ones.
TEST(FourCharCode, FirstCharacterInTheHighByte) {
    EXPECT_EQ(Vessa::kJobAddedMessage, 0x567A6A61u);
    EXPECT_EQ(Vessa::kNeedsAttentionChangedMessage, 0x567A6321u);
    EXPECT_EQ(Vessa::FourCharCode("CtCh"), 0x43744368u);
    static_assert(Vessa::FourCharCode("\xff\x01\x02\x03") == 0xFF010203u);
}

// One row of the delivery table: the loop compares what run returns, and the events it leaves in
// the log, with the two expected fields.
struct DeliveryCase {
    const char* name;
    // Sets up receivers on the sender and sends; returns DoSendMessage's result.
    std::function<bool(PlainSender&, EventLog&, std::vector<std::shared_ptr<Trace>>&)> run;
    bool expectedResult;
    std::vector<std::string> expectedEvents;
};

TEST(Sender, DeliveryTable) {
    const std::vector<DeliveryCase> cases = {
        {"no receivers",
         [](PlainSender& s, EventLog&, auto&) { return s.DoSendMessage(kCode, nullptr); },
         true,
         {}},
        {"subscription order",
         [](PlainSender& s, EventLog& log, auto& keep) {
             keep = {Trace::Make(log, "A"), Trace::Make(log, "B")};
             s.AddReceiver(keep[0]);
             s.AddReceiver(keep[1]);
             return s.DoSendMessage(kCode, nullptr);
         },
         true,
         {"A <- sender Test -", "B <- sender Test -"}},
        {"duplicate receiver is called twice",
         [](PlainSender& s, EventLog& log, auto& keep) {
             keep = {Trace::Make(log, "A")};
             s.AddReceiver(keep[0]);
             // The same receiver added twice keeps two entries, so it is called once for each
             // entry.
             s.AddReceiver(keep[0]);
             return s.DoSendMessage(kCode, nullptr);
         },
         true,
         {"A <- sender Test -", "A <- sender Test -"}},
        {"one RemoveReceiver removes both entries",
         [](PlainSender& s, EventLog& log, auto& keep) {
             keep = {Trace::Make(log, "A"), Trace::Make(log, "B")};
             s.AddReceiver(keep[0]);
             s.AddReceiver(keep[1]);
             s.AddReceiver(keep[0]);
             // A sits at two places in the list; one RemoveReceiver drops every entry for A and
             // leaves only B.
             s.RemoveReceiver(keep[0]);
             return s.DoSendMessage(kCode, nullptr);
         },
         true,
         {"B <- sender Test -"}},
        {"false stops later receivers",
         [](PlainSender& s, EventLog& log, auto& keep) {
             keep = {Trace::Make(log, "A"), Trace::Make(log, "B"), Trace::Make(log, "C")};
             // B answers false, so delivery stops after B, C is never called, and DoSendMessage
             // itself returns false.
             keep[1]->answer = false;
             for (auto& r : keep) s.AddReceiver(r);
             return s.DoSendMessage(kCode, nullptr);
         },
         false,
         {"A <- sender Test -", "B <- sender Test -"}},
        {"expired receiver is skipped and pruned",
         [](PlainSender& s, EventLog& log, auto& keep) {
             keep = {Trace::Make(log, "A")};
             auto gone = Trace::Make(log, "gone");
             s.AddReceiver(gone);
             s.AddReceiver(keep[0]);
             // Dropping the only owner expires the first entry; delivery skips it, then logs at
             // level 4 that one expired receiver was removed.
             gone.reset();
             return s.DoSendMessage(kCode, nullptr);
         },
         true,
         {"A <- sender Test -", "L4 Removed 1 expired receivers"}},
        {"false answer still prunes",
         [](PlainSender& s, EventLog& log, auto& keep) {
             keep = {Trace::Make(log, "A"), Trace::Make(log, "B")};
             auto gone = Trace::Make(log, "gone");
             s.AddReceiver(gone);
             s.AddReceiver(keep[0]);
             s.AddReceiver(keep[1]);
             keep[0]->answer = false;
             // A's false answer ends delivery before B is called, yet the expired entry is still
             // pruned and logged.
             gone.reset();
             return s.DoSendMessage(kCode, nullptr);
         },
         false,
         {"A <- sender Test -", "L4 Removed 1 expired receivers"}},
        {"receiver added during delivery hears only later messages",
         [](PlainSender& s, EventLog& log, auto& keep) {
             keep = {Trace::Make(log, "A"), Trace::Make(log, "late")};
             // A's hook subscribes late during the first delivery; late does not get that message,
             // only the second one.
             keep[0]->hook = [&s, late = keep[1]](auto, auto, auto) { s.AddReceiver(late); };
             s.AddReceiver(keep[0]);
             s.DoSendMessage(kCode, nullptr);
             keep[0]->hook = nullptr;
             // Marker between the two deliveries in the log.
             log.Add("second");
             return s.DoSendMessage(kCode, nullptr);
         },
         true,
         {"A <- sender Test -", "second", "A <- sender Test -", "late <- sender Test -"}},
        {"receiver removed during delivery still gets the current message",
         [](PlainSender& s, EventLog& log, auto& keep) {
             keep = {Trace::Make(log, "A"), Trace::Make(log, "B")};
             // A removes B while the first message is being delivered; B still gets that message
             // and is left out only from the second.
             keep[0]->hook = [&s, b = keep[1]](auto, auto, auto) { s.RemoveReceiver(b); };
             s.AddReceiver(keep[0]);
             s.AddReceiver(keep[1]);
             s.DoSendMessage(kCode, nullptr);
             keep[0]->hook = nullptr;
             return s.DoSendMessage(kCode, nullptr);
         },
         true,
         {"A <- sender Test -", "B <- sender Test -", "A <- sender Test -"}},
        {"relay carries the given origin",
         [](PlainSender& s, EventLog& log, auto& keep) {
             // DoRedirectMessage delivers kJobChangedMessage with this queue as origin, so the
             // receiver logs the queue, not the sender.
             FakeQueue origin("Q7", u"step@flow");
             keep = {Trace::Make(log, "A")};
             s.AddReceiver(keep[0]);
             return s.DoRedirectMessage(&origin, Vessa::kJobChangedMessage, nullptr);
         },
         true,
         {"A <- queue Q7 Vzjc -"}},
    };
    for (const DeliveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new log at trace level for each row, so the level-4 prune lines are recorded and no
        // events carry over from earlier rows.
        EventLog log(KelSys::DebugLog::kLevelTrace);
        PlainSender sender;
        // keep lives until the row's checks are done, so the receivers run creates stay alive and
        // subscribed through delivery.
        std::vector<std::shared_ptr<Trace>> keep;
        EXPECT_EQ(c.run(sender, log, keep), c.expectedResult);
        EXPECT_EQ(log.Events(), c.expectedEvents);
    }
}

// An exception from a receiver leaves DoSendMessage before the prune step: B is not called and no
// removal line is logged, even though the expired entry comes first in the list.
TEST(Sender, ThrowingReceiverLeavesDeliveryWithoutPruning) {
    EventLog log(KelSys::DebugLog::kLevelTrace);
    PlainSender sender;
    auto a = Trace::Make(log, "A");
    auto b = Trace::Make(log, "B");
    auto gone = Trace::Make(log, "gone");
    a->hook = [](auto, auto, auto) { throw std::runtime_error("boom"); };
    sender.AddReceiver(gone);
    sender.AddReceiver(a);
    sender.AddReceiver(b);
    gone.reset();
    EXPECT_THROW(sender.DoSendMessage(kCode, nullptr), std::runtime_error);
    EXPECT_EQ(log.Events(), std::vector<std::string>{"A <- sender Test -"});
    // The sender is still usable (its lock is free) and prunes on the next delivery.
    a->hook = nullptr;
    log.Clear();
    // Once A no longer throws, the next delivery reaches both receivers and then prunes the
    // expired entry.
    EXPECT_TRUE(sender.DoSendMessage(kCode, nullptr));
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"A <- sender Test -", "B <- sender Test -",
                                                      "L4 Removed 1 expired receivers"}));
}

// IsReceiver follows AddReceiver and RemoveReceiver separately for each object.
TEST(Sender, IsReceiver) {
    EventLog log;
    PlainSender sender;
    auto a = Trace::Make(log, "A");
    auto b = Trace::Make(log, "B");
    EXPECT_FALSE(sender.IsReceiver(a));
    sender.AddReceiver(a);
    sender.AddReceiver(b);
    EXPECT_TRUE(sender.IsReceiver(a));
    sender.RemoveReceiver(a);
    EXPECT_FALSE(sender.IsReceiver(a));
    EXPECT_TRUE(sender.IsReceiver(b));
    // Removing a receiver that is not subscribed changes nothing.
    sender.RemoveReceiver(a);
    EXPECT_TRUE(sender.IsReceiver(b));
}

// The expired entry left by A does not match a new receiver B, even if B lands at the address A
// had.
TEST(Sender, IsReceiverIsFalseForExpiredEntryOfTheSameObject) {
    EventLog log;
    PlainSender sender;
    std::weak_ptr<Trace> weak;
    {
        auto a = Trace::Make(log, "A");
        weak = a;
        sender.AddReceiver(a);
        EXPECT_TRUE(sender.IsReceiver(a));
    }
    EXPECT_TRUE(weak.expired());
    auto b = Trace::Make(log, "B");
    EXPECT_FALSE(sender.IsReceiver(b));
}

// AddReceiver holds no owning reference: resetting the only shared_ptr destroys the receiver while
// it is still subscribed.
TEST(Sender, SubscriptionDoesNotKeepReceiverAlive) {
    EventLog log;
    PlainSender sender;
    auto a = Trace::Make(log, "A");
    std::weak_ptr<Trace> weak = a;
    sender.AddReceiver(a);
    a.reset();
    EXPECT_TRUE(weak.expired());
}

// Handle needs the object to be owned by a shared_ptr; on a stack object it throws
// std::bad_weak_ptr.
TEST(Receiver, GetReceiverWithoutOwnerThrows) {
    EventLog log;
    Trace unowned(log, "U");
    EXPECT_THROW(unowned.Handle(), std::bad_weak_ptr);
}

}  // namespace
