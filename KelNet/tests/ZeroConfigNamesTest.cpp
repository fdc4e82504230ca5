/*
 * Checks the name helpers used by the zero-config code: splitting a DNS-SD full name into
 * instance, type and domain while unescaping it, flattening TXT record bytes, dropping a host
 * name's final dot, and turning UTF-16 text into UTF-8 cut at the first zero. Each test feeds
 * fixed inputs and compares exact strings, so a new case is one more row.
 */
#include <KelNet/Private/Source/ZeroConfigNames.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using KelNet::ServiceFullName;

// One input row; when ok is false, the three expected parts are never compared.
struct SplitCase {
    std::string fullname;
    bool ok;
    std::string instance;
    std::string type;
    std::string domain;
};

TEST(ZeroConfigNamesTest, FullNameSplit) {
    // The rows show the escape rules. A backslash before a dot or a backslash gives that
    // character. A backslash before three decimal digits gives one byte, and a value over 255
    // fails. A backslash before any other character gives that character, so a backslash with two
    // digits leaves the digits as text: "short\\12x" gives "short12x".
    const std::vector<SplitCase> cases = {
        {"Printer._ipp._tcp.local.", true, "Printer", "_ipp._tcp.", "local."},
        {"a._http._tcp.example.com.", true, "a", "_http._tcp.", "example.com."},
        {"My\\.Service\\032x._http._tcp.local.", true, "My.Service x", "_http._tcp.", "local."},
        {"back\\\\slash._http._tcp.local.", true, "back\\slash", "_http._tcp.", "local."},
        {"Dr\\195\\188ck\\040A\\041._dv._tcp.local.", true,
         "Dr\xc3\xbc"
         "ck(A)",
         "_dv._tcp.", "local."},
        {"\\a\\b._dv._tcp.local.", true, "ab", "_dv._tcp.", "local."},
        {"end\\.._dv._tcp.local.", true, "end.", "_dv._tcp.", "local."},
        {"zero\\000._dv._tcp.local.", true, std::string("zero\0", 5), "_dv._tcp.", "local."},
        {"short\\12x._dv._tcp.local.", true, "short12x", "_dv._tcp.", "local."},
        {"a._dv._tcp.local", false, "", "", ""},        // no final dot
        {"a._dv._tcp.", false, "", "", ""},             // no domain
        {"._dv._tcp.local.", false, "", "", ""},        // empty instance
        {"a.._tcp.local.", false, "", "", ""},          // empty label
        {"a._dv._tcp.local\\", false, "", "", ""},      // dangling backslash
        {"a\\256._dv._tcp.local.", false, "", "", ""},  // not a byte
        {"", false, "", "", ""},
        {"a\\._dv._tcp.local.", false, "", "", ""},  // the escaped dot joins labels: three left
    };
    for (const SplitCase& c : cases) {
        // Names the failing row in the output.
        SCOPED_TRACE(c.fullname);
        ServiceFullName parts;
        // ASSERT stops at the first wrong result, so a failed split never has its parts compared.
        ASSERT_EQ(KelNet::SplitServiceFullName(c.fullname, parts), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(parts.instance, c.instance);
        EXPECT_EQ(parts.type, c.type);
        EXPECT_EQ(parts.domain, c.domain);
    }
}

TEST(ZeroConfigNamesTest, TXTRecordText) {
    // A TXT record is a series of length-prefixed strings; a single string comes back without its
    // length byte.
    const unsigned char one[] = {3, 'a', 'b', 'c'};
    EXPECT_EQ(KelNet::TXTRecordText(one, 4), "abc");
    const unsigned char two[] = {3, 'a', 'b', 'c', 3, 'd', 'e', 'f'};
    // With two strings, only the first length byte is dropped; the second string's 3 stays in the
    // text.
    EXPECT_EQ(KelNet::TXTRecordText(two, 8),
              "abc\x03"
              "def");
    const unsigned char empty[] = {0};
    // A zero length byte, a null pointer and a size of 0 all give an empty string.
    EXPECT_EQ(KelNet::TXTRecordText(empty, 1), "");
    EXPECT_EQ(KelNet::TXTRecordText(nullptr, 5), "");
    EXPECT_EQ(KelNet::TXTRecordText(one, 0), "");
}

TEST(ZeroConfigNamesTest, HostLookupNameLosesOneFinalDot) {
    EXPECT_EQ(KelNet::HostLookupName("host.local."), "host.local");
    EXPECT_EQ(KelNet::HostLookupName("host.local"), "host.local");
    // Only one trailing dot goes, so "host.." keeps one.
    EXPECT_EQ(KelNet::HostLookupName("host.."), "host.");
    EXPECT_EQ(KelNet::HostLookupName(""), "");
}

TEST(ZeroConfigNamesTest, TextEndsAtTheFirstZeroCharacter) {
    EXPECT_EQ(KelNet::ZeroConfigText(u"\u00fc"), "\xc3\xbc");
    // The string constructor with a length keeps the zero, and everything after it is cut.
    EXPECT_EQ(KelNet::ZeroConfigText(std::u16string(u"ab\0c", 4)), "ab");
}

}  // namespace
