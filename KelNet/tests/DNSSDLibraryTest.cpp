#include <KelNet/DNSSDLibrary.h>

#include "DNSSDTestSupport.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using dnssdtest::Fake;
using KelNet::DNSSDLibrary;
using KelNet::DNSServiceRef;

class DNSSDLibraryTest : public dnssdtest::FakeLibraryTest {};

void IgnoreBrowse(DNSServiceRef, KelNet::DNSServiceFlags, uint32_t, KelNet::DNSServiceErrorType,
                  const char*, const char*, const char*, void*) {}

TEST_F(DNSSDLibraryTest, TheFakeWasLoadedWhenTheLibraryLoaded) {
    // RTLD_NOLOAD finds only what is already mapped: the library's own static holder loaded
    // the file that KELNET_DNSSD_LIBRARY names, before this test made any call.
    const char* path = std::getenv("KELNET_DNSSD_LIBRARY");
    ASSERT_NE(path, nullptr);
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(dlsym(handle, FakeDnsSd::kControlSymbol), nullptr);
    dlclose(handle);
    EXPECT_TRUE(DNSSDLibrary().IsAvailable());
}

TEST_F(DNSSDLibraryTest, WrappersPassArgumentsAndResultsUnchanged) {
    DNSSDLibrary library;
    int context = 0;
    DNSServiceRef ref = nullptr;
    EXPECT_EQ(library.DNSSDLibServiceBrowse(&ref, 0x40, 7, "_dv._tcp", "example.", IgnoreBrowse,
                                            &context),
              0);
    ASSERT_NE(ref, nullptr);
    const auto browses = dnssdtest::CallsOf("DNSServiceBrowse");
    ASSERT_EQ(browses.size(), 1u);
    EXPECT_EQ(browses[0].flags, 0x40u);
    EXPECT_EQ(browses[0].interfaceIndex, 7u);
    EXPECT_EQ(browses[0].regtype, "_dv._tcp");
    EXPECT_EQ(browses[0].domain, "example.");
    EXPECT_EQ(browses[0].context, &context);
    EXPECT_GE(library.DNSSDLibServiceRefSockFD(ref), 0);
    Fake().Poke(ref);
    EXPECT_EQ(library.DNSSDLibServiceProcessResult(ref), 0);
    library.DNSSDLibServiceRefDeallocate(ref);
    EXPECT_EQ(dnssdtest::CountCalls("DNSServiceRefDeallocate"), 1u);

    // An error code comes back as the library gave it, and no reference is made.
    Fake().SetResult("DNSServiceBrowse", -65548);
    DNSServiceRef none = nullptr;
    EXPECT_EQ(
        library.DNSSDLibServiceBrowse(&none, 0, 0, "_dv._tcp", nullptr, IgnoreBrowse, nullptr),
        -65548);
    EXPECT_EQ(none, nullptr);
}

TEST_F(DNSSDLibraryTest, HoldersInAnyOrderNeverUnloadTheLibrary) {
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::unique_ptr<DNSSDLibrary>> holders;
        for (int i = 0; i < 8; ++i) holders.push_back(std::make_unique<DNSSDLibrary>());
        std::shuffle(holders.begin(), holders.end(), random);
        holders.clear();
    }
    EXPECT_TRUE(DNSSDLibrary::Shared().IsAvailable());
    ASSERT_NE(FakeDnsSd::Engine(), nullptr);
    DNSServiceRef ref = nullptr;
    ASSERT_EQ(DNSSDLibrary().DNSSDLibServiceBrowse(&ref, 0, 0, "_dv._tcp", nullptr, IgnoreBrowse,
                                                   nullptr),
              0);
    DNSSDLibrary().DNSSDLibServiceRefDeallocate(ref);
}

}  // namespace
