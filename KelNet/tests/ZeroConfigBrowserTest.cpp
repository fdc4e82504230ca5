/*
 * Tests ZeroConfigServiceBrowser against DNS-SD calls that Fake() records and answers. A test
 * starts a browse, posts browse replies with the add and more-coming flags, and may script or post
 * resolve answers. The browser is expected to start resolves when a batch ends and to keep the
 * services that resolve fully. It sends kZCas or kZCrs to each MessageRecorder added as a
 * receiver. The checks read recorded call arguments, the references still alive, and the lists
 * from getAllServices, getAddedServices and getRemovedServices. Replies arrive asynchronously, so
 * WaitUntil, Delivered and the recorder's WaitFor poll before anything is asserted.
 */
#include <KelNet/ZeroConfigServiceBrowser.h>

#include "DNSSDTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using dnssdtest::CallsOf;
using dnssdtest::CountCalls;
using dnssdtest::Fake;
using dnssdtest::kZCas;
using dnssdtest::kZCrs;
using dnssdtest::WaitUntil;
using KelNet::DNSServiceRef;
using KelNet::ZeroConfigServiceBrowser;
using KelNet::ZeroConfigServiceInfo;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr KelNet::DNSServiceFlags kAdd = KelNet::kDNSServiceFlagsAdd;
constexpr KelNet::DNSServiceFlags kMore = KelNet::kDNSServiceFlagsMoreComing;

// Every answer names the host "localhost.", which the tests expect to yield kLoopback. Port, full
// name and TXT data vary per test.
FakeDnsSd::ResolveAnswer Answer(const std::string& fullname, uint16_t port,
                                const std::string& txt) {
    FakeDnsSd::ResolveAnswer answer;
    answer.fullname = fullname;
    answer.hosttarget = "localhost.";
    answer.port = port;
    answer.txt = txt;
    return answer;
}

class ZeroConfigBrowserTest : public dnssdtest::FakeLibraryTest {
protected:
    // Each test gets a new browser with the recorder attached before any browse starts, so no
    // message is missed.
    void SetUp() override {
        dnssdtest::FakeLibraryTest::SetUp();
        mRecorder = std::make_shared<dnssdtest::MessageRecorder>();
        mBrowser = std::make_unique<ZeroConfigServiceBrowser>();
        mBrowser->AddReceiver(mRecorder);
    }
    void TearDown() override {
        // The browser goes first so its references end while Fake() is still set up.
        mBrowser.reset();
        dnssdtest::FakeLibraryTest::TearDown();
    }

    // Starts browsing "_dv._tcp" and answers the browse reference.
    DNSServiceRef Start() {
        EXPECT_EQ(mBrowser->startBrowsing(u"_dv._tcp", u""), 0);
        const auto refs = Fake().LiveRefs("DNSServiceBrowse");
        EXPECT_EQ(refs.size(), 1u);
        // When the count check above failed, it has already reported the problem, and null is
        // returned.
        return refs.empty() ? nullptr : refs.back();
    }
    void Reply(DNSServiceRef ref, KelNet::DNSServiceFlags flags, const std::string& name,
               uint32_t interfaceIndex = 1) {
        // The interface index defaults to 1. A reply for the same name on another index counts as
        // a separate add, as the removal tests show.
        ASSERT_TRUE(
            Fake().PostBrowseReply(ref, flags, interfaceIndex, 0, name, "_dv._tcp.", "local."));
    }
    // Waits until `count` replies in all were delivered.
    static bool Delivered(size_t count) {
        // Passing nullptr counts delivered replies across all references, not just one.
        return WaitUntil([&] { return Fake().Delivered(nullptr) >= count; });
    }
    std::vector<ZeroConfigServiceInfo> All() const {
        std::vector<ZeroConfigServiceInfo> out;
        mBrowser->getAllServices(out);
        return out;
    }

    std::shared_ptr<dnssdtest::MessageRecorder> mRecorder;
    std::unique_ptr<ZeroConfigServiceBrowser> mBrowser;
};

TEST_F(ZeroConfigBrowserTest, BrowseArguments) {
    ASSERT_EQ(mBrowser->startBrowsing(u"_dv._tcp", u""), 0);
    ASSERT_EQ(mBrowser->startBrowsing(u"_dv._tcp", u"example.com."), 0);
    const auto calls = CallsOf("DNSServiceBrowse");
    ASSERT_EQ(calls.size(), 2u);
    // Every browse uses flags 0 and interface 0. An empty domain argument means no domain is
    // passed at all.
    EXPECT_EQ(calls[0].flags, 0u);
    EXPECT_EQ(calls[0].interfaceIndex, 0u);
    EXPECT_EQ(calls[0].regtype, "_dv._tcp");
    EXPECT_FALSE(calls[0].hasDomain);  // default domains
    EXPECT_TRUE(calls[1].hasDomain);
    EXPECT_EQ(calls[1].domain, "example.com.");
    // The browser passes itself as the callback context.
    EXPECT_EQ(calls[1].context, mBrowser.get());
}

TEST_F(ZeroConfigBrowserTest, AddedServiceIsResolvedAndAnnounced) {
    // Scripted before the browse, so the resolve answers on its own. The full name spells the
    // space as an escape that the browser must still match to "Press 1".
    Fake().ScriptResolve("Press 1", Answer("Press\\0321._dv._tcp.local.", 5182,
                                           "\x03"
                                           "abc"));
    const DNSServiceRef ref = Start();
    Reply(ref, kAdd, "Press 1");
    ASSERT_TRUE(mRecorder->WaitFor(kZCas));
    const auto resolves = CallsOf("DNSServiceResolve");
    ASSERT_EQ(resolves.size(), 1u);
    EXPECT_EQ(resolves[0].name, "Press 1");
    // The resolve uses the type and domain from the browse reply, trailing dots included, not the
    // "_dv._tcp" given to startBrowsing.
    EXPECT_EQ(resolves[0].regtype, "_dv._tcp.");
    EXPECT_EQ(resolves[0].domain, "local.");
    EXPECT_EQ(resolves[0].flags, 0u);
    EXPECT_EQ(resolves[0].interfaceIndex, 0u);
    const auto all = All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].getName(), u"Press 1");
    // Only the text of the TXT string, without its length byte, becomes the protocol-specific
    // value.
    EXPECT_EQ(all[0].getProtocolSpecific(), u"abc");
    // Host "localhost." leads to the single address kLoopback.
    EXPECT_EQ(all[0].getIPs(), std::set<uint32_t>{kLoopback});
    EXPECT_EQ(all[0].getPort(), 5182u);
    EXPECT_EQ(all[0].getType(), u"_dv._tcp.");
    EXPECT_EQ(all[0].getDomain(), u"local.");
    // The resolver went with its reply.
    EXPECT_TRUE(WaitUntil([] { return Fake().LiveRefs("DNSServiceResolve").empty(); }));
    // The resolver ending does not count as a removal.
    EXPECT_EQ(mRecorder->Count(kZCrs), 0u);
}

TEST_F(ZeroConfigBrowserTest, ResolvesStartAtTheEndOfABatch) {
    const DNSServiceRef ref = Start();
    // More-coming keeps the batch open, so no resolve starts. The next reply closes the batch, and
    // both names are resolved in reply order.
    Reply(ref, kAdd | kMore, "a");
    ASSERT_TRUE(Delivered(1));
    EXPECT_EQ(CountCalls("DNSServiceResolve"), 0u);
    Reply(ref, kAdd, "b");
    ASSERT_TRUE(WaitUntil([] { return CountCalls("DNSServiceResolve") == 2; }));
    const auto resolves = CallsOf("DNSServiceResolve");
    EXPECT_EQ(resolves[0].name, "a");
    EXPECT_EQ(resolves[1].name, "b");
    EXPECT_TRUE(All().empty());  // nothing resolved yet
    // A further add reply starts a resolve for every record still unresolved.
    Reply(ref, kAdd, "b", 2);
    // The add of "b" on interface 2 closes a batch while "a" and "b" are both unresolved, so two
    // more resolves start: 2 + 2 = 4.
    ASSERT_TRUE(WaitUntil([] { return CountCalls("DNSServiceResolve") == 4; }));
    // Stopping ends the browse and every pending resolve, leaving no live reference of any kind.
    mBrowser->stopBrowsing();
    EXPECT_TRUE(Fake().LiveRefs("").empty());
}

TEST_F(ZeroConfigBrowserTest, AllResolvedOnlyWhenNoneIsLeft) {
    Fake().ScriptResolve("a", Answer("a._dv._tcp.local.", 1, ""));
    const DNSServiceRef ref = Start();
    Reply(ref, kAdd | kMore, "a");
    Reply(ref, kAdd, "b");  // its resolve waits
    ASSERT_TRUE(WaitUntil([] { return CountCalls("DNSServiceResolve") == 2; }));
    // One resolved service is listed, but kZCas waits until none is left unresolved.
    ASSERT_TRUE(WaitUntil([&] { return All().size() == 1; }));
    EXPECT_EQ(mRecorder->Count(kZCas), 0u);
    DNSServiceRef pending = nullptr;
    for (const auto& call : CallsOf("DNSServiceResolve")) {
        if (call.name == "b") pending = call.ref;
    }
    // TXT "\x01z" gives the protocol-specific value "z".
    ASSERT_TRUE(Fake().PostResolveReply(pending, Answer("b._dv._tcp.local.", 2, "\x01z")));
    ASSERT_TRUE(mRecorder->WaitFor(kZCas));
    const auto all = All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].getName(), u"a");
    // Services are listed by name, so "a" comes before "b".
    EXPECT_EQ(all[1].getName(), u"b");
    EXPECT_EQ(all[1].getProtocolSpecific(), u"z");
}

TEST_F(ZeroConfigBrowserTest, RemovalOfAnUnknownNameStillSendsRemoved) {
    const DNSServiceRef ref = Start();
    // Flags 0 means a removal. A name never added still sends kZCrs and never starts a resolve.
    Reply(ref, 0, "ghost");
    ASSERT_TRUE(mRecorder->WaitFor(kZCrs));
    EXPECT_TRUE(All().empty());
    EXPECT_EQ(CountCalls("DNSServiceResolve"), 0u);
}

TEST_F(ZeroConfigBrowserTest, RemovedWhenEveryAddIsWithdrawn) {
    Fake().ScriptResolve("a", Answer("a._dv._tcp.local.", 1, ""));
    const DNSServiceRef ref = Start();
    // The same name on interfaces 1 and 2 forms one listed service with two adds behind it.
    Reply(ref, kAdd | kMore, "a", 1);
    Reply(ref, kAdd, "a", 2);  // the same service on a second interface
    ASSERT_TRUE(mRecorder->WaitFor(kZCas));
    std::vector<ZeroConfigServiceInfo> before = All();
    ASSERT_EQ(before.size(), 1u);
    Reply(ref, 0, "a", 1);
    // Each withdrawal sends its own kZCrs, but the service stays listed until the last interface
    // withdraws it.
    ASSERT_TRUE(mRecorder->WaitFor(kZCrs, 1));
    EXPECT_EQ(All().size(), 1u);  // still there on interface 2
    Reply(ref, 0, "a", 2);
    ASSERT_TRUE(mRecorder->WaitFor(kZCrs, 2));
    EXPECT_TRUE(All().empty());
    std::vector<ZeroConfigServiceInfo> removed;
    // Against the snapshot taken while "a" was listed, "a" now shows as removed.
    mBrowser->getRemovedServices(before, removed);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].getName(), u"a");
}

TEST_F(ZeroConfigBrowserTest, ResolveReplyAfterRemovalChangesNothing) {
    const DNSServiceRef ref = Start();
    Reply(ref, kAdd, "late");
    ASSERT_TRUE(WaitUntil([] { return CountCalls("DNSServiceResolve") == 1; }));
    Reply(ref, 0, "late");
    ASSERT_TRUE(mRecorder->WaitFor(kZCrs));
    const DNSServiceRef resolveRef = CallsOf("DNSServiceResolve")[0].ref;
    // The answer comes after the name was withdrawn, so it must neither bring the service back nor
    // send kZCas. Only the earlier kZCrs appears.
    ASSERT_TRUE(Fake().PostResolveReply(resolveRef, Answer("late._dv._tcp.local.", 9, "")));
    ASSERT_TRUE(WaitUntil([] { return Fake().LiveRefs("DNSServiceResolve").empty(); }));
    EXPECT_TRUE(All().empty());
    EXPECT_EQ(mRecorder->Codes(), std::vector<uint32_t>{kZCrs});
}

struct FailedResolveCase {
    // Shown by SCOPED_TRACE, so a failure names its case.
    const char* label;
    FakeDnsSd::ResolveAnswer answer;
};

TEST_F(ZeroConfigBrowserTest, FailedResolvesLeaveTheServiceUnresolved) {
    FakeDnsSd::ResolveAnswer error = Answer("x._dv._tcp.local.", 1, "");
    // Any nonzero error code in the answer must make the resolve fail.
    error.errorCode = -65537;
    FakeDnsSd::ResolveAnswer noHost = Answer("x._dv._tcp.local.", 1, "");
    noHost.hosttarget = "no-such-host.invalid.";
    const std::vector<FailedResolveCase> cases = {
        {"error code", error},
        {"host without an IPv4 address", noHost},
        {"full name that does not split", Answer("x._dv._tcp.local", 1, "")},
        {"full name of another service", Answer("y._dv._tcp.local.", 1, "")},
    };
    for (const FailedResolveCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts each case with Fake() reset, so CountCalls and LiveRefs see only this case's
        // calls.
        Fake().Reset();
        Fake().ScriptResolve("x", c.answer);
        const DNSServiceRef ref = Start();
        Reply(ref, kAdd, "x");
        // Waiting until the resolve reference has ended ensures the failed answer was handled
        // before the empty list is checked.
        ASSERT_TRUE(WaitUntil([] {
            return CountCalls("DNSServiceResolve") == 1 &&
                   Fake().LiveRefs("DNSServiceResolve").empty();
        }));
        EXPECT_TRUE(All().empty());
        EXPECT_EQ(mRecorder->Count(kZCas), 0u);
        // Stopping leaves no browse reference, so the next case's Start finds exactly one.
        mBrowser->stopBrowsing();
    }
}

TEST_F(ZeroConfigBrowserTest, EscapedAndMultiLabelNamesResolve) {
    // The dot inside the instance name is escaped so the name stays one label. The browser must
    // match the full name back to "My.Service x".
    Fake().ScriptResolve("My.Service x", Answer("My\\.Service\\032x._dv._tcp.local.", 1, ""));
    Fake().ScriptResolve(
        "Dr\xc3\xbc"
        "ck (A)",
        Answer("Dr\\195\\188ck\\032\\040A\\041._dv._tcp.local.", 2, ""));
    Fake().ScriptResolve("back\\slash", Answer("back\\\\slash._dv._tcp.local.", 3, ""));
    const DNSServiceRef ref = Start();
    Reply(ref, kAdd | kMore, "My.Service x");
    // The non-ASCII bytes and the parentheses come back as decimal escapes in the scripted full
    // name.
    Reply(ref, kAdd | kMore,
          "Dr\xc3\xbc"
          "ck (A)");
    Reply(ref, kAdd, "back\\slash");
    ASSERT_TRUE(mRecorder->WaitFor(kZCas));
    const auto all = All();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].getName(), u"Dr\u00fcck (A)");
    EXPECT_EQ(all[1].getName(), u"My.Service x");
    EXPECT_EQ(all[2].getName(), u"back\\slash");

    // A second browser on another domain checks that the reply's domain, not "local.", is stored
    // with the service.
    ZeroConfigServiceBrowser other;
    ASSERT_EQ(other.startBrowsing(u"_dv._tcp", u"example.com."), 0);
    auto recorder = std::make_shared<dnssdtest::MessageRecorder>();
    other.AddReceiver(recorder);
    Fake().ScriptResolve("a", Answer("a._dv._tcp.example.com.", 4, ""));
    DNSServiceRef otherRef = Fake().LiveRefs("DNSServiceBrowse").back();
    ASSERT_TRUE(Fake().PostBrowseReply(otherRef, kAdd, 1, 0, "a", "_dv._tcp.", "example.com."));
    ASSERT_TRUE(recorder->WaitFor(kZCas));
    std::vector<ZeroConfigServiceInfo> found;
    other.getAllServices(found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].getDomain(), u"example.com.");
    EXPECT_EQ(found[0].getPort(), 4u);
}

TEST_F(ZeroConfigBrowserTest, AddedAndRemovedAgainstAPreviousList) {
    Fake().ScriptResolve("a", Answer("a._dv._tcp.local.", 80, ""));
    Fake().ScriptResolve("b", Answer("b._dv._tcp.local.", 81, ""));
    const DNSServiceRef ref = Start();
    Reply(ref, kAdd | kMore, "a");
    Reply(ref, kAdd, "b");
    ASSERT_TRUE(mRecorder->WaitFor(kZCas));
    const auto all = All();
    ASSERT_EQ(all.size(), 2u);
    // The previous list holds "a" unchanged, "b" with another port, and "c", which is no longer
    // present.
    const ZeroConfigServiceInfo sameA = all[0];
    const ZeroConfigServiceInfo otherPortB(u"b", u"", kLoopback, 99, u"_dv._tcp.", u"local.");
    const ZeroConfigServiceInfo goneC(u"c", u"", kLoopback, 82, u"_dv._tcp.", u"local.");
    const std::vector<ZeroConfigServiceInfo> previous = {sameA, otherPortB, goneC};
    std::vector<ZeroConfigServiceInfo> added = {goneC};  // not emptied first
    // getAddedServices appends without clearing. "b" counts as added because its port differs, so
    // goneC is followed by "b" on port 81.
    mBrowser->getAddedServices(previous, added);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[1].getName(), u"b");
    EXPECT_EQ(added[1].getPort(), 81u);
    std::vector<ZeroConfigServiceInfo> removed;
    // Only "c", missing now, is removed. "b", whose port changed, is not.
    mBrowser->getRemovedServices(previous, removed);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].getName(), u"c");
    std::vector<ZeroConfigServiceInfo> emptied = {goneC};
    // Unlike getAddedServices, getAllServices replaces the content: the two current services, with
    // goneC gone.
    mBrowser->getAllServices(emptied);
    EXPECT_EQ(emptied.size(), 2u);
}

TEST_F(ZeroConfigBrowserTest, TwoBrowsersKeepTheirOwnBatches) {
    Fake().ScriptResolve("mine", Answer("mine._dv._tcp.local.", 1, ""));
    const DNSServiceRef ref = Start();
    ZeroConfigServiceBrowser second;
    auto recorder = std::make_shared<dnssdtest::MessageRecorder>();
    second.AddReceiver(recorder);
    ASSERT_EQ(second.startBrowsing(u"_dv._tcp", u""), 0);
    const DNSServiceRef secondRef = Fake().LiveRefs("DNSServiceBrowse").back();
    ASSERT_NE(secondRef, ref);
    // The second browser's batch stays open (more coming) with a removal in it.
    ASSERT_TRUE(Fake().PostBrowseReply(secondRef, kMore, 1, 0, "x", "_dv._tcp.", "local."));
    Reply(ref, kAdd, "mine");
    ASSERT_TRUE(mRecorder->WaitFor(kZCas));
    // Both replies, one to each browser, were delivered by now.
    ASSERT_TRUE(Delivered(2));
    // The first browser closed its batch and announced. The second browser, whose batch is still
    // open, has sent nothing.
    EXPECT_EQ(mRecorder->Codes(), std::vector<uint32_t>{kZCas});
    EXPECT_TRUE(recorder->Codes().empty());
    std::vector<ZeroConfigServiceInfo> secondAll;
    second.getAllServices(secondAll);
    EXPECT_TRUE(secondAll.empty());
    // This reply has no more-coming flag, so it closes the second batch. Its removals send kZCrs
    // to the second recorder only.
    ASSERT_TRUE(Fake().PostBrowseReply(secondRef, 0, 1, 0, "y", "_dv._tcp.", "local."));
    ASSERT_TRUE(recorder->WaitFor(kZCrs));
    EXPECT_EQ(mRecorder->Count(kZCrs), 0u);
}

TEST_F(ZeroConfigBrowserTest, RestartEndsTheOldBrowseFirst) {
    Fake().ScriptResolve("a", Answer("a._dv._tcp.local.", 1, ""));
    const DNSServiceRef first = Start();
    Reply(first, kAdd, "a");
    ASSERT_TRUE(mRecorder->WaitFor(kZCas));
    // Restarting deallocates the old browse reference just before the new DNSServiceBrowse call,
    // and drops the services found under the old type.
    ASSERT_EQ(mBrowser->startBrowsing(u"_other._tcp", u""), 0);
    const auto calls = Fake().Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].function, "DNSServiceRefDeallocate");
    EXPECT_EQ(calls[calls.size() - 2].ref, first);
    EXPECT_EQ(calls.back().function, "DNSServiceBrowse");
    EXPECT_EQ(calls.back().regtype, "_other._tcp");
    EXPECT_TRUE(All().empty());
    EXPECT_EQ(Fake().LiveRefs("DNSServiceBrowse").size(), 1u);
}

TEST_F(ZeroConfigBrowserTest, PendingResolvesEndWithTheBrowse) {
    // Resolves that never answer, then stop, restart and destruction: each ends them all, and a
    // reply queued just before is never delivered to a browser that moved on (ASan checks).
    for (int round = 0; round < 20; ++round) {
        const DNSServiceRef ref = Start();
        Reply(ref, kAdd | kMore, "a");
        Reply(ref, kAdd, "b");
        ASSERT_TRUE(WaitUntil([&] { return Fake().LiveRefs("DNSServiceResolve").size() == 2; }));
        for (DNSServiceRef pending : Fake().LiveRefs("DNSServiceResolve")) {
            Fake().PostResolveReply(pending, Answer("a._dv._tcp.local.", 1, ""));
        }
        // The rounds rotate through three endings: stop, restart then stop, or replacing the
        // browser, which destroys the old one.
        switch (round % 3) {
            case 0:
                mBrowser->stopBrowsing();
                break;
            case 1:
                ASSERT_EQ(mBrowser->startBrowsing(u"_dv._tcp", u""), 0);
                mBrowser->stopBrowsing();
                break;
            default:
                mBrowser = std::make_unique<ZeroConfigServiceBrowser>();
                mBrowser->AddReceiver(mRecorder);
                break;
        }
        EXPECT_TRUE(Fake().LiveRefs("").empty());
        EXPECT_TRUE(All().empty());
        // Clears Fake() so the next round's Start finds a single browse reference.
        Fake().Reset();
    }
}

TEST_F(ZeroConfigBrowserTest, FailuresToStart) {
    // A failing DNSServiceBrowse makes startBrowsing return -1 and leaves no reference behind.
    Fake().SetResult("DNSServiceBrowse", -65537);
    EXPECT_EQ(mBrowser->startBrowsing(u"_dv._tcp", u""), -1);
    EXPECT_TRUE(Fake().LiveRefs("").empty());
    Fake().SetResult("DNSServiceBrowse", 0);
    Fake().SetResult("DNSServiceResolve", -65537);
    const DNSServiceRef ref = Start();
    Reply(ref, kAdd, "a");
    ASSERT_TRUE(WaitUntil([] { return CountCalls("DNSServiceResolve") == 1; }));
    ASSERT_TRUE(Delivered(1));
    // A resolve that fails to start leaves neither a reference nor a service.
    EXPECT_TRUE(Fake().LiveRefs("DNSServiceResolve").empty());
    EXPECT_TRUE(All().empty());
}

TEST_F(ZeroConfigBrowserTest, BrowseErrorRepliesAreIgnored) {
    const DNSServiceRef ref = Start();
    // Replies with an error code are ignored, whether they carry the add flag or not.
    ASSERT_TRUE(Fake().PostBrowseReply(ref, 0, 1, -65537, "x", "_dv._tcp.", "local."));
    ASSERT_TRUE(Fake().PostBrowseReply(ref, kAdd, 1, -65537, "x", "_dv._tcp.", "local."));
    ASSERT_TRUE(Delivered(2));
    EXPECT_EQ(CountCalls("DNSServiceResolve"), 0u);
    EXPECT_TRUE(mRecorder->Codes().empty());
}

TEST_F(ZeroConfigBrowserTest, ABrokenSocketIsNeverWatched) {
    // With a bad socket the browse still starts, but its reference is never watched, so its reply
    // stays queued.
    Fake().SetBadSocket(true);
    const DNSServiceRef ref = Start();
    Reply(ref, kAdd, "a");
    // Give the loop a good number of ticks: the reply stays queued.
    ZeroConfigServiceBrowser other;
    Fake().SetBadSocket(false);
    ASSERT_EQ(other.startBrowsing(u"_x._tcp", u""), 0);
    const DNSServiceRef otherRef = Fake().LiveRefs("DNSServiceBrowse").back();
    // Five replies delivered to the other browser show the loop kept running while the first reply
    // stayed pending.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(Fake().PostBrowseReply(otherRef, 0, 1, 0, "z", "_x._tcp.", "local."));
        ASSERT_TRUE(Delivered(static_cast<size_t>(i + 1)));
    }
    EXPECT_EQ(Fake().Pending(ref), 1u);
}

TEST_F(ZeroConfigBrowserTest, ReceiverMayStopBrowsingInsideAMessage) {
    Fake().ScriptResolve("a", Answer("a._dv._tcp.local.", 1, ""));
    std::vector<ZeroConfigServiceInfo> seen;
    // The receiver reads the list and then stops browsing from inside message delivery. The stop
    // must end every reference, and the list read just before must still hold "a".
    mRecorder->onMessage = [&](uint32_t code) {
        if (code != kZCas) return;
        mBrowser->getAllServices(seen);
        mBrowser->stopBrowsing();
    };
    const DNSServiceRef ref = Start();
    Reply(ref, kAdd, "a");
    ASSERT_TRUE(mRecorder->WaitFor(kZCas));
    ASSERT_TRUE(WaitUntil([] { return Fake().LiveRefs("").empty(); }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].getName(), u"a");
}

}  // namespace
