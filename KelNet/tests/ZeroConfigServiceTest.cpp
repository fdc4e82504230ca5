/*
 * Checks what ZeroConfigService hands to DNSServiceRegister, using a fake library that logs each
 * call and keeps the live registrations. startService converts name, text and domain to UTF-8,
 * builds a TXT record holding one string, ends any earlier registration before registering again,
 * and returns 0 or -1. stopService deallocates the current reference, if there is one. The tests
 * read the call log and the live list after each step to check these orders and counts.
 */
#include <KelNet/ZeroConfigService.h>

#include "DNSSDTestSupport.h"

#include <string>
#include <vector>

namespace {

using dnssdtest::CallsOf;
using dnssdtest::Fake;
using KelNet::ZeroConfigService;

class ZeroConfigServiceTest : public dnssdtest::FakeLibraryTest {};

// The input fields come first, then what the fake must have recorded for them.
struct RegistrationCase {
    const char* label;
    std::u16string name;
    std::u16string text;
    std::u16string domain;
    bool allowRename;
    // What the library must be handed.
    bool hasName;
    std::string name8;
    std::string record;
    std::string domain8;
    uint32_t flags;
};

TEST_F(ZeroConfigServiceTest, RegistrationArguments) {
    // The record is one length byte followed by the UTF-8 text. "abc" gives 3 and abc, a character
    // of three UTF-8 bytes gives 3 and those bytes, and text cut at its zero gives 2 and ab. Empty
    // text gives an empty record, not a single zero byte. An empty name is passed as null.
    const std::vector<RegistrationCase> cases = {
        {"empty name is null", u"", u"abc", u"", true, false, "",
         std::string("\x03"
                     "abc"),
         "", 0},
        {"name and domain", u"Press 1", u"abc", u"example.", true, true, "Press 1",
         std::string("\x03"
                     "abc"),
         "example.", 0},
        {"empty text is an empty record", u"n", u"", u"", true, true, "n", "", "", 0},
        {"no rename", u"n", u"x", u"", false, true, "n", std::string("\x01x"), "", 8},
        {"UTF-8", u"Dr\u00fcck", u"\u20ac", u"", true, true,
         "Dr\xc3\xbc"
         "ck",
         std::string("\x03\xe2\x82\xac"), "", 0},
        {"text ends at a zero character", u"n", std::u16string(u"ab\0cd", 5), u"", true, true, "n",
         std::string("\x02"
                     "ab"),
         "", 0},
    };
    for (const RegistrationCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the log, so CallsOf sees only this row's call.
        Fake().Reset();
        ZeroConfigService service;
        ASSERT_EQ(
            service.startService(u"_dvtest._tcp", 5182, c.name, c.text, c.domain, c.allowRename),
            0);
        const auto calls = CallsOf("DNSServiceRegister");
        ASSERT_EQ(calls.size(), 1u);
        const FakeDnsSd::Call& call = calls[0];
        EXPECT_EQ(call.hasName, c.hasName);
        EXPECT_EQ(call.name, c.name8);
        EXPECT_EQ(call.regtype, "_dvtest._tcp");
        // The domain is always passed non-null, even when empty, and the host always null.
        EXPECT_TRUE(call.hasDomain);
        EXPECT_EQ(call.domain, c.domain8);
        EXPECT_FALSE(call.hasHost);
        // Interface 0, so the registration is not tied to one interface.
        EXPECT_EQ(call.interfaceIndex, 0u);
        // 0 when a rename is allowed and 8 when it is not.
        EXPECT_EQ(call.flags, c.flags);
        EXPECT_EQ(call.port, 5182);  // handed over in network order, read back by the fake
        EXPECT_EQ(call.txt, c.record);
        // The callback context is the service object itself.
        EXPECT_EQ(call.context, &service);
        // A registration stays live exactly as long as its service object.
        ASSERT_EQ(Fake().Registrations().size(), 1u);
    }
    EXPECT_TRUE(Fake().Registrations().empty());  // each went with its object
}

// 255 ASCII characters fill the record: one length byte of 255 plus 255 bytes makes 256.
TEST_F(ZeroConfigServiceTest, TextLimitIs255Bytes) {
    ZeroConfigService service;
    const std::u16string longest(255, u'a');
    ASSERT_EQ(service.startService(u"_dvtest._tcp", 1, u"n", longest, u"", true), 0);
    const auto calls = CallsOf("DNSServiceRegister");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].txt.size(), 256u);
    EXPECT_EQ(static_cast<unsigned char>(calls[0].txt[0]), 255u);

    Fake().Reset();
    // 128 two-byte characters: 256 bytes. Refused without a call; the old one stays.
    EXPECT_EQ(
        service.startService(u"_dvtest._tcp", 1, u"n", std::u16string(128, u'\u00fc'), u"", true),
        -1);
    // No call at all, so the earlier registration is neither deallocated nor replaced.
    EXPECT_TRUE(Fake().Calls().empty());
    // 256 one-byte characters are also over the limit.
    EXPECT_EQ(service.startService(u"_dvtest._tcp", 1, u"n", std::u16string(256, u'a'), u"", true),
              -1);
    EXPECT_TRUE(Fake().Calls().empty());
}

TEST_F(ZeroConfigServiceTest, SecondStartDeallocatesTheFirstRegistration) {
    ZeroConfigService service;
    ASSERT_EQ(service.startService(u"_a._tcp", 1, u"one", u"", u"", true), 0);
    ASSERT_EQ(service.startService(u"_b._tcp", 2, u"two", u"", u"", true), 0);
    const auto calls = Fake().Calls();
    // The order is: register, deallocate the first reference, then register again.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].function, "DNSServiceRegister");
    EXPECT_EQ(calls[1].function, "DNSServiceRefDeallocate");
    EXPECT_EQ(calls[1].ref, calls[0].ref);
    EXPECT_EQ(calls[2].function, "DNSServiceRegister");
    const auto live = Fake().Registrations();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].name, "two");
    EXPECT_EQ(live[0].port, 2);
}

TEST_F(ZeroConfigServiceTest, StopWithdrawsAndStopOnNothingCallsNothing) {
    ZeroConfigService service;
    // Stopping a service that never started returns 0 and makes no library call.
    EXPECT_EQ(service.stopService(), 0);
    EXPECT_TRUE(Fake().Calls().empty());
    ASSERT_EQ(service.startService(u"_a._tcp", 1, u"one", u"", u"", true), 0);
    EXPECT_EQ(service.stopService(), 0);
    EXPECT_TRUE(Fake().Registrations().empty());
    EXPECT_EQ(dnssdtest::CountCalls("DNSServiceRefDeallocate"), 1u);
    // A second stop deallocates nothing more, so each reference is deallocated only once.
    EXPECT_EQ(service.stopService(), 0);
    EXPECT_EQ(dnssdtest::CountCalls("DNSServiceRefDeallocate"), 1u);
}

TEST_F(ZeroConfigServiceTest, RefusedRegistrationHoldsNothing) {
    ZeroConfigService service;
    ASSERT_EQ(service.startService(u"_a._tcp", 1, u"one", u"", u"", true), 0);
    // From here on, the fake's DNSServiceRegister fails with this error code.
    Fake().SetResult("DNSServiceRegister", -65544);
    // The old registration is ended first, the new one fails.
    EXPECT_EQ(service.startService(u"_a._tcp", 1, u"one", u"", u"", false), -1);
    // Neither the old registration nor the new one is left live.
    EXPECT_TRUE(Fake().Registrations().empty());
    EXPECT_EQ(service.stopService(), 0);
    // The one deallocation is the old registration's; the failed attempt left nothing behind, so
    // the stop that follows calls nothing.
    EXPECT_EQ(dnssdtest::CountCalls("DNSServiceRefDeallocate"), 1u);
}

}  // namespace
