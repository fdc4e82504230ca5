// The owner's calls while replies arrive on the timer thread (run under ThreadSanitizer too).
#include <KelNet/SelectLoop.h>
#include <KelNet/ZeroConfigServiceBrowser.h>

#include "DNSSDTestSupport.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using dnssdtest::Fake;
using dnssdtest::WaitUntil;
using KelNet::DNSServiceRef;
using KelNet::ZeroConfigServiceBrowser;
using KelNet::ZeroConfigServiceInfo;

class ZeroConfigThreadTest : public dnssdtest::FakeLibraryTest {};

// A scripted resolve answer: a numeric host, port 7 and a TXT record holding the single string
// "t", which the test later expects back as port 7 and text u"t".
FakeDnsSd::ResolveAnswer Answer(const std::string& name) {
    FakeDnsSd::ResolveAnswer answer;
    answer.fullname = name + "._dv._tcp.local.";
    answer.hosttarget = "127.0.0.1";  // no name service in the tick
    answer.port = 7;
    answer.txt = "\x01t";
    return answer;
}

TEST_F(ZeroConfigThreadTest, OwnerCallsDuringTicks) {
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    // Each of the four names gets its resolve answer before browsing starts.
    for (const std::string& name : names) Fake().ScriptResolve(name, Answer(name));
    ZeroConfigServiceBrowser browser;
    auto recorder = std::make_shared<dnssdtest::MessageRecorder>();
    std::atomic<size_t> seenInMessages{0};
    // Calls getAllServices from inside each message delivery. The counter is atomic because the
    // deliveries run on a thread other than the test's.
    recorder->onMessage = [&](uint32_t) {
        std::vector<ZeroConfigServiceInfo> all;
        browser.getAllServices(all);
        seenInMessages += all.size();
    };
    browser.AddReceiver(recorder);

    std::atomic<bool> stop{false};
    // Feeds add and removal replies to whatever browse is current.
    std::thread feeder([&] {
        size_t n = 0;
        while (!stop) {
            const auto refs = Fake().LiveRefs("DNSServiceBrowse");
            // Posts only while a browse reference is live and no more than four replies are
            // pending on the newest one; otherwise it sleeps for 200 microseconds. This keeps the
            // queue short while browsing stops and restarts.
            if (refs.empty() || Fake().Pending(refs.back()) > 4) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            const std::string& name = names[n % names.size()];
            // When n % 3 == 2 the reply is a removal, otherwise an add; every fifth reply also
            // sets MoreComing. So n = 0 is an add with MoreComing, and n = 2 is a removal.
            const KelNet::DNSServiceFlags flags =
                (n % 3 == 2 ? 0 : KelNet::kDNSServiceFlagsAdd) |
                (n % 5 == 0 ? KelNet::kDNSServiceFlagsMoreComing : 0);
            // Interface index 1 and error 0.
            Fake().PostBrowseReply(refs.back(), flags, 1, 0, name, "_dv._tcp.", "local.");
            ++n;
        }
    });

    std::vector<ZeroConfigServiceInfo> previous;
    for (int round = 0; round < 20; ++round) {
        // On odd rounds the previous round did not stop, so startBrowsing is called while a browse
        // is still live.
        ASSERT_EQ(browser.startBrowsing(u"_dv._tcp", u""), 0);
        const size_t delivered = Fake().Delivered(nullptr);
        // Waits for ten more deliveries than had happened when this start returned.
        ASSERT_TRUE(WaitUntil([&] { return Fake().Delivered(nullptr) >= delivered + 10; }));
        std::vector<ZeroConfigServiceInfo> now, added, removed;
        browser.getAllServices(now);
        // Diffs against the previous round's list while replies keep arriving; only these two
        // calls' returns, not their results, are checked.
        browser.getAddedServices(previous, added);
        browser.getRemovedServices(previous, removed);
        // Every listed service must have come through a scripted resolve answer.
        for (const ZeroConfigServiceInfo& info : now) {
            EXPECT_EQ(info.getPort(), 7u);
            EXPECT_EQ(info.getProtocolSpecific(), u"t");
        }
        previous = now;
        if (round % 2 == 0) browser.stopBrowsing();
    }
    stop = true;
    feeder.join();
    browser.stopBrowsing();
    // After the final stop, no reference of any kind is left live in the fake.
    EXPECT_TRUE(Fake().LiveRefs("").empty());
    EXPECT_GT(recorder->Codes().size(), 0u);
}

// Deletes a running SelectLoop, whose thread may be inside a tick, 50 times over.
TEST_F(ZeroConfigThreadTest, LoopDeletedFromAnotherThreadWhileTicking) {
    KelNet::DNSSDLibrary library;
    std::atomic<int> replies{0};
    for (int round = 0; round < 50; ++round) {
        DNSServiceRef ref = nullptr;
        // Browses through the library directly; the lambda counts replies through the context
        // pointer.
        ASSERT_EQ(library.DNSSDLibServiceBrowse(
                      &ref, 0, 0, "_dv._tcp", nullptr,
                      [](DNSServiceRef, KelNet::DNSServiceFlags, uint32_t,
                         KelNet::DNSServiceErrorType, const char*, const char*, const char*,
                         void* context) { ++*static_cast<std::atomic<int>*>(context); },
                      &replies),
                  0);
        auto* loop = new KelNet::SelectLoop;
        // The loop watches the socket of this browse reference.
        loop->AddRef(ref, library.DNSSDLibServiceRefSockFD(ref));
        loop->Start();
        for (int i = 0; i < 3; ++i) {
            // Three replies per round, so that some may still be in progress when the loop is
            // deleted.
            Fake().PostBrowseReply(ref, 0, 1, 0, "x", "_dv._tcp.", "local.");
        }
        const int before = replies;
        // The result is ignored; the final check below only needs replies to have arrived.
        WaitUntil([&] { return replies > before; });
        delete loop;  // waits for a tick in progress
        // The reference is deallocated only after the loop is gone, so no later tick can use it.
        library.DNSSDLibServiceRefDeallocate(ref);
    }
    // At least one reply in each round.
    EXPECT_GE(replies.load(), 50);
}

}  // namespace
