// Run with KELNET_DNSSD_LIBRARY naming the fake built without DNSServiceResolve.
#include <KelNet/DNSSDLibrary.h>
#include <KelNet/ZeroConfigServiceBrowser.h>

#include "DNSSDTestSupport.h"

namespace {

using dnssdtest::Fake;

TEST(DNSSDNoResolveTest, AvailableButResolveThrowsTheIntZero) {
    ASSERT_NE(FakeDnsSd::Engine(), nullptr);
    EXPECT_TRUE(KelNet::DNSSDLibrary::Shared().IsAvailable());
    int thrown = -1;
    try {
        KelNet::DNSServiceRef ref = nullptr;
        KelNet::DNSSDLibrary().DNSSDLibServiceResolve(&ref, 0, 0, "n", "_dv._tcp.", "local.",
                                                      nullptr, nullptr);
    } catch (int value) {
        thrown = value;
    }
    EXPECT_EQ(thrown, 0);
}

TEST(DNSSDNoResolveTest, BrowsingGoesOnWhenTheResolveThrowsInATick) {
    Fake().Reset();
    KelNet::ZeroConfigServiceBrowser browser;
    auto recorder = std::make_shared<dnssdtest::MessageRecorder>();
    browser.AddReceiver(recorder);
    ASSERT_EQ(browser.startBrowsing(u"_dv._tcp", u""), 0);
    const KelNet::DNSServiceRef ref = Fake().LiveRefs("DNSServiceBrowse").back();
    // The add reply's resolve throws out of the tick (the timer logs it); later replies still
    // arrive.
    ASSERT_TRUE(
        Fake().PostBrowseReply(ref, KelNet::kDNSServiceFlagsAdd, 1, 0, "a", "_dv._tcp.", "local."));
    ASSERT_TRUE(Fake().PostBrowseReply(ref, 0, 1, 0, "a", "_dv._tcp.", "local."));
    ASSERT_TRUE(recorder->WaitFor(dnssdtest::kZCrs));
    browser.stopBrowsing();
    EXPECT_TRUE(Fake().LiveRefs("").empty());
}

}  // namespace
