// Zero-config classes against the system's DNS-SD library and a real mDNS daemon. Runs only
// inside the private network namespace that tests/support/dnssd/live-stage.sh makes (loopback
// alone, a daemon and a message bus of its own); anywhere else every test skips.
#include <KelNet/DNSSDLibrary.h>
#include <KelNet/ZeroConfigService.h>
#include <KelNet/ZeroConfigServiceBrowser.h>
#include <KelSys/TextFunctions.h>

#include "ChildProcess.h"
#include "DNSSDTestSupport.h"

#include <net/if.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using dnssdtest::kZCas;
using dnssdtest::kZCrs;
using KelNet::ZeroConfigServiceInfo;

// Longest wait for each line of one avahi-browse run; ReadLine returning false, whether at the end
// of output or after this limit, ends the run.
constexpr auto kBrowseLimit = std::chrono::seconds(15);
constexpr uint32_t kLoopback = 0x7F000001;

// Every test here first checks that it runs inside the staged namespace and that the shared DNS-SD
// library is the system one.
class ZeroConfigLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stage sets this variable to "1"; any other value, or none, skips the test, so
        // ordinary runs pass without a daemon.
        const char* live = std::getenv("DOVEL_DNSSD_LIVE");
        if (live == nullptr || std::string(live) != "1") {
            GTEST_SKIP() << "runs only inside tests/support/dnssd/live-stage.sh";
        }
        // An override path would load a different library from the system one under test, so its
        // presence fails the test instead of skipping it.
        ASSERT_EQ(std::getenv("KELNET_DNSSD_LIBRARY"), nullptr);
        ASSERT_TRUE(KelNet::DNSSDLibrary::Shared().IsAvailable());
    }
};

// Names of the network interfaces this process sees.
std::vector<std::string> Interfaces() {
    std::vector<std::string> names;
    // if_nameindex returns an array that ends with an entry whose index is 0; the null check
    // covers a failed call.
    struct if_nameindex* list = if_nameindex();
    for (struct if_nameindex* i = list; i != nullptr && i->if_index != 0; ++i) {
        names.push_back(i->if_name);
    }
    if_freenameindex(list);
    return names;
}

// One run of `avahi-browse -rtp TYPE`: its resolved lines ("=;...").
std::vector<std::string> AvahiBrowse(const std::string& type) {
    // -r resolves each service, -t exits once the current list is printed, and -p prints
    // semicolon-separated lines, where resolved entries start with "=;".
    testsupport::ChildProcess browse({.argv = {"avahi-browse", "-r", "-t", "-p", type}});
    std::vector<std::string> resolved;
    std::string line;
    while (browse.ReadLine(line, kBrowseLimit)) {
        // rfind at position 0 matches a prefix only.
        if (line.rfind("=;", 0) == 0) resolved.push_back(line);
    }
    browse.Stop();
    return resolved;
}

// Runs avahi-browse until one of its resolved lines holds every part of `parts` (or absent
// is wanted and none does).
bool AvahiSees(const std::string& type, const std::vector<std::string>& parts, bool present) {
    // WaitUntil repeats the check, and each try is a fresh avahi-browse run, since the daemon may
    // announce or withdraw a service only after a delay.
    return dnssdtest::WaitUntil([&] {
        bool found = false;
        for (const std::string& line : AvahiBrowse(type)) {
            bool all = true;
            // A line matches only if it holds every part as a substring; with an empty parts list
            // every line matches.
            for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
            found = found || all;
        }
        // With present false this holds only once no line matches, which is how a withdrawal is
        // awaited.
        return found == present;
    });
}

TEST_F(ZeroConfigLiveTest, OnlyLoopbackIsHere) {
    // Loopback alone means no announcement can leave the namespace or arrive from outside it.
    EXPECT_EQ(Interfaces(), std::vector<std::string>{"lo"});
}

TEST_F(ZeroConfigLiveTest, RegistrationShowsInAvahiBrowse) {
    ASSERT_EQ(Interfaces(), std::vector<std::string>{"lo"});
    KelNet::ZeroConfigService service;
    // The last argument allows a rename, and 0 is success.
    ASSERT_EQ(service.startService(u"_dvtest._tcp", 5182, u"dovel live", u"abc", u"", true), 0);
    // avahi-browse -p writes the space in the instance name as \032. The second part ties the
    // loopback address, the port and the TXT text, which is shown in quotes.
    const std::vector<std::string> parts = {";IPv4;dovel\\032live;_dvtest._tcp;local;",
                                            ";127.0.0.1;5182;\"abc\""};
    EXPECT_TRUE(AvahiSees("_dvtest._tcp", parts, true));
    // The daemon's library refuses the no-rename flag.
    KelNet::ZeroConfigService strict;
    EXPECT_EQ(strict.startService(u"_dvtest._tcp", 5190, u"dovel strict", u"", u"", false), -1);
    EXPECT_EQ(service.stopService(), 0);
    // After stopService, the same lines must disappear from avahi-browse.
    EXPECT_TRUE(AvahiSees("_dvtest._tcp", parts, false));
}

// One service that avahi-publish announces: name as the browser should report it, name8 its UTF-8
// form for the command line, the port, and the TXT text.
struct Published {
    std::u16string name;
    std::string name8;
    uint16_t port;
    std::u16string text;
};

// True when some record has this name, port and text, and has exactly the loopback address as its
// whole address set.
bool Holds(const std::vector<ZeroConfigServiceInfo>& all, const Published& p) {
    for (const ZeroConfigServiceInfo& info : all) {
        if (info.getName() == p.name && info.getPort() == p.port &&
            info.getProtocolSpecific() == p.text &&
            info.getIPs() == std::set<uint32_t>{kLoopback}) {
            return true;
        }
    }
    return false;
}

TEST_F(ZeroConfigLiveTest, BrowserResolvesPublishedServicesAndSeesThemGo) {
    ASSERT_EQ(Interfaces(), std::vector<std::string>{"lo"});
    // A space, a dot and non-ASCII letters in instance names check that the browser unescapes
    // names that come in escaped form.
    const std::vector<Published> published = {
        {u"with space", "with space", 5183, u"t=1"},
        {u"dotted.name", "dotted.name", 5184, u"t=2"},
        {u"gr\u00fc\u00dfe \u00fc",
         "gr\xc3\xbc\xc3\x9f"
         "e \xc3\xbc",
         5185, u"\u00fc"},
    };
    std::vector<std::unique_ptr<testsupport::ChildProcess>> publishers;
    for (const Published& p : published) {
        // sh -c passes name, port and text as $0, $1 and $2, so the values need no shell quoting.
        // exec makes the shell become avahi-publish.
        publishers.push_back(std::make_unique<testsupport::ChildProcess>(testsupport::ChildOptions{
            // It reports on standard error.
            .argv = {"sh", "-c", "exec avahi-publish -s \"$0\" _dvtest._tcp \"$1\" \"$2\" 2>&1",
                     p.name8, std::to_string(p.port), KelSys::ToUTF8(p.text)}}));
        std::string line;
        // Waits for the "Established" line so that each service is registered before browsing
        // starts.
        ASSERT_TRUE(publishers.back()->ReadLineStartingWith("Established", line));
    }

    KelNet::ZeroConfigServiceBrowser browser;
    auto recorder = std::make_shared<dnssdtest::MessageRecorder>();
    browser.AddReceiver(recorder);
    ASSERT_EQ(browser.startBrowsing(u"_dvtest._tcp", u""), 0);
    std::vector<ZeroConfigServiceInfo> all;
    // Polls getAllServices until all three services appear resolved to loopback. If it gives up,
    // the failure message reports how many services were seen.
    ASSERT_TRUE(dnssdtest::WaitUntil([&] {
        browser.getAllServices(all);
        for (const Published& p : published) {
            if (!Holds(all, p)) return false;
        }
        return true;
    })) << "found "
        << all.size();
    // The receiver must also have been sent the kZCas message code.
    EXPECT_TRUE(recorder->WaitFor(kZCas));
    for (const ZeroConfigServiceInfo& info : all) {
        // Type and domain come back with a trailing dot, although startBrowsing was given the type
        // without one.
        EXPECT_EQ(info.getType(), u"_dvtest._tcp.");
        EXPECT_EQ(info.getDomain(), u"local.");
    }

    // The first one goes: "ZCrs", and it is reported as removed against the earlier list.
    publishers[0]->Stop();
    ASSERT_TRUE(recorder->WaitFor(kZCrs));
    // Waits until the list has lost the first service and still holds the second, so that the
    // removal has reached the list.
    ASSERT_TRUE(dnssdtest::WaitUntil([&] {
        std::vector<ZeroConfigServiceInfo> now;
        browser.getAllServices(now);
        return !Holds(now, published[0]) && Holds(now, published[1]);
    }));
    std::vector<ZeroConfigServiceInfo> removed;
    // Compares against all, the list from before the stop, so the stopped service is the only one
    // reported as gone.
    browser.getRemovedServices(all, removed);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].getName(), u"with space");
    EXPECT_EQ(browser.stopBrowsing(), 0);
}

}  // namespace
