// Run with KELNET_DNSSD_LIBRARY naming a file that does not exist.
#include <KelNet/DNSSDLibrary.h>
#include <KelNet/ZeroConfigService.h>
#include <KelNet/ZeroConfigServiceBrowser.h>

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

using KelNet::DNSSDLibrary;

class ProbeResolve : public KelNet::ZeroConfigResolve {
public:
    explicit ProbeResolve(KelNet::ZeroConfigServiceBrowser* browser)
        : KelNet::ZeroConfigResolve(browser) {}
    ~ProbeResolve() override = default;
    using KelNet::ZeroConfigResolve::resolve;
};

int ThrownBy(void (*call)()) {
    try {
        call();
    } catch (int value) {
        return value;
    }
    return -1;
}

TEST(DNSSDMissingTest, NothingIsAvailableAndEveryOperationFails) {
    EXPECT_FALSE(DNSSDLibrary::Shared().IsAvailable());
    EXPECT_FALSE(DNSSDLibrary().IsAvailable());
    // No fall-back to the system's library either.
    EXPECT_EQ(dlopen(DNSSDLibrary::kLibraryName, RTLD_NOW | RTLD_NOLOAD), nullptr);

    KelNet::ZeroConfigService service;
    EXPECT_EQ(service.startService(u"_dv._tcp", 1, u"n", u"abc", u"", true), -1);
    EXPECT_EQ(service.stopService(), 0);

    KelNet::ZeroConfigServiceBrowser browser;
    EXPECT_EQ(browser.startBrowsing(u"_dv._tcp", u""), -1);
    EXPECT_EQ(browser.stopBrowsing(), 0);
    std::vector<KelNet::ZeroConfigServiceInfo> all;
    browser.getAllServices(all);
    EXPECT_TRUE(all.empty());

    ProbeResolve resolver(&browser);
    EXPECT_EQ(resolver.resolve(u"_dv._tcp.", u"n", u"local."), -1);
}

TEST(DNSSDMissingTest, WrappersThrowTheIntZero) {
    EXPECT_EQ(ThrownBy([] { DNSSDLibrary().DNSSDLibServiceRefSockFD(nullptr); }), 0);
    EXPECT_EQ(ThrownBy([] { DNSSDLibrary().DNSSDLibServiceProcessResult(nullptr); }), 0);
    EXPECT_EQ(ThrownBy([] { DNSSDLibrary().DNSSDLibServiceRefDeallocate(nullptr); }), 0);
    EXPECT_EQ(ThrownBy([] {
                  KelNet::DNSServiceRef ref = nullptr;
                  DNSSDLibrary().DNSSDLibServiceBrowse(&ref, 0, 0, "_dv._tcp", nullptr, nullptr,
                                                       nullptr);
              }),
              0);
}

}  // namespace
