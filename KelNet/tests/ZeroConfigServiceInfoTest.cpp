/*
 * Exercises ZeroConfigServiceInfo as a value: when it counts as unresolved, how its address set is
 * built, kept ordered and printed in dotted form, which fields equality compares, and the
 * placeholder record for no server. Addresses are host-order 32-bit integers built by Address.
 * Record fills the other fields with fixed values, so each test varies only the address, the port
 * or the text.
 */
#include <KelNet/ZeroConfigServiceInfo.h>

#include <KelSys/Localization.h>

#include <gtest/gtest.h>

namespace {

using KelNet::ZeroConfigServiceInfo;

// Packs four octets with the highest first, so Address(192, 168, 0, 1) is 0xC0A80001 and prints as
// 192.168.0.1.
constexpr uint32_t Address(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// A record with fixed name, type and domain; only the address, port and text vary.
ZeroConfigServiceInfo Record(uint32_t address, uint32_t port, const std::u16string& text = u"t") {
    return ZeroConfigServiceInfo(u"name", text, address, port, u"_dv._tcp.", u"local.");
}

TEST(ZeroConfigServiceInfoTest, UnresolvedMeansNoAddressAndPortZero) {
    // Unresolved needs both address 0 and port 0; either one nonzero makes the record resolved.
    // Address 0 also leaves the address set empty.
    EXPECT_TRUE(Record(0, 0).isUnresolved());
    EXPECT_TRUE(Record(0, 0).getIPs().empty());
    EXPECT_FALSE(Record(0, 80).isUnresolved());
    EXPECT_FALSE(Record(Address(10, 0, 0, 1), 0).isUnresolved());
}

TEST(ZeroConfigServiceInfoTest, AddressTexts) {
    const ZeroConfigServiceInfo one = Record(Address(192, 168, 0, 1), 80);
    EXPECT_EQ(one.getIpAsString(0), "192.168.0.1");
    EXPECT_EQ(one.getIpAsUni16String(0), u"192.168.0.1");
    // An index past the last address gives an empty string rather than failing.
    EXPECT_EQ(one.getIpAsString(1), "");
    EXPECT_EQ(one.getIpAsUni16String(1), u"");

    ZeroConfigServiceInfo two = Record(0, 80);
    two.AddIP(Address(10, 0, 0, 2));
    two.AddIP(Address(10, 0, 0, 1));
    EXPECT_EQ(two.getIpAsString(0), "10.0.0.1");
    EXPECT_EQ(two.getIpAsString(1), "10.0.0.2");
    EXPECT_EQ(Record(Address(255, 255, 255, 255), 1).getIpAsString(0), "255.255.255.255");
}

TEST(ZeroConfigServiceInfoTest, AddAndRemoveAddresses) {
    ZeroConfigServiceInfo record = Record(Address(10, 0, 0, 1), 80);
    // One address from the constructor plus two here make 3; the zero in the list is skipped.
    record.AddIPs({Address(10, 0, 0, 2), Address(10, 0, 0, 3), 0});
    EXPECT_EQ(record.getIPs().size(), 3u);  // 0 is never stored
    record.RemoveIPs({Address(10, 0, 0, 2), Address(10, 9, 9, 9)});
    EXPECT_EQ(record.getIPs(), (std::set<uint32_t>{Address(10, 0, 0, 1), Address(10, 0, 0, 3)}));
    record.RemoveIP(Address(10, 0, 0, 1));
    // A second removal of the same address changes nothing.
    record.RemoveIP(Address(10, 0, 0, 1));
    EXPECT_EQ(record.getIPs(), (std::set<uint32_t>{Address(10, 0, 0, 3)}));
}

TEST(ZeroConfigServiceInfoTest, EqualityComparesAllSixFields) {
    const ZeroConfigServiceInfo base = Record(Address(10, 0, 0, 1), 80);
    EXPECT_TRUE(base == Record(Address(10, 0, 0, 1), 80));
    EXPECT_FALSE(base != Record(Address(10, 0, 0, 1), 80));
    // The rows below each change exactly one of text, address, port, name, type or domain from
    // base.
    EXPECT_FALSE(base == Record(Address(10, 0, 0, 1), 80, u"other"));
    EXPECT_FALSE(base == Record(Address(10, 0, 0, 2), 80));
    EXPECT_FALSE(base == Record(Address(10, 0, 0, 1), 81));
    EXPECT_FALSE(base == ZeroConfigServiceInfo(u"other", u"t", Address(10, 0, 0, 1), 80,
                                               u"_dv._tcp.", u"local."));
    EXPECT_FALSE(base == ZeroConfigServiceInfo(u"name", u"t", Address(10, 0, 0, 1), 80,
                                               u"_other._tcp.", u"local."));
    EXPECT_FALSE(base == ZeroConfigServiceInfo(u"name", u"t", Address(10, 0, 0, 1), 80,
                                               u"_dv._tcp.", u"example."));
    // Texts that differ only by extra characters at the end are unequal.
    EXPECT_FALSE(Record(0, 80, u"ab") == Record(0, 80, u"abc"));
}

TEST(ZeroConfigServiceInfoTest, UnresolvedServiceUsesTheLocalisedText) {
    // getUnresolvedService fills name, text, type and domain all with the string stored under this
    // key, so the key is set before the call.
    KelSys::Localization::SetString("Rndz/eror/NO_SERVER", "KelNet", u"No server");
    const ZeroConfigServiceInfo none = ZeroConfigServiceInfo::getUnresolvedService();
    EXPECT_TRUE(none.isUnresolved());
    EXPECT_EQ(none.getName(), u"No server");
    EXPECT_EQ(none.getProtocolSpecific(), u"No server");
    EXPECT_EQ(none.getType(), u"No server");
    EXPECT_EQ(none.getDomain(), u"No server");
}

}  // namespace
