/*
 * Checks how InternetAddress splits a "name:port" string, reads dotted names into a 32-bit value,
 * prints itself with or without the port, drops one form when the other is set, compares
 * addresses, and looks names up from several threads at once. Each test builds fresh addresses, so
 * the only thing they share is whatever name lookup the class uses.
 */
#include <KelNet/Exception.h>
#include <KelNet/InternetAddress.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using KelNet::InternetAddress;

namespace {

// ToString writes into the buffer it is given and its result is returned. A fresh string on each
// call keeps text from earlier calls out of the result.
std::string Text(const InternetAddress& a, bool withPort) {
    std::string out;
    return a.ToString(out, withPort);
}

TEST(InternetAddressTest, ColonRule) {
    struct Case {
        const char* name;
        std::uint16_t port;
        const char* expectName;
        std::uint16_t expectPort;
    };
    // The constructor splits on the first colon only, so "x:1:2" keeps port 1. An empty or
    // non-numeric port gives 0, and an oversized port wraps modulo 65536: 99999 - 65536 = 34463.
    // Without a colon the port argument stays.
    const Case cases[] = {
        {"myhost:5182", 80, "myhost", 5182}, {"server:", 80, "server", 0},
        {"server:abc", 80, "server", 0},     {"a:99999", 80, "a", 34463},
        {"plain", 80, "plain", 80},          {"x:1:2", 9, "x", 1},
    };
    for (const Case& c : cases) {
        InternetAddress a(c.name, c.port);
        std::string name;
        EXPECT_EQ(a.GetDNSAddress(name, false, false), c.expectName) << c.name;
        EXPECT_EQ(a.GetHostPort(), c.expectPort) << c.name;
    }
    // SetDNSAddress does not apply the colon rule, so the whole text, colon included, is kept as
    // the name.
    InternetAddress set;
    set.SetDNSAddress("a:1");
    std::string name;
    EXPECT_EQ(set.GetDNSAddress(name, false, false), "a:1");
}

TEST(InternetAddressTest, DottedNamesNeedNoResolver) {
    EXPECT_EQ(InternetAddress("10.1.2.3", 0).GetIPAddress(), 0x0A010203u);
    EXPECT_EQ(InternetAddress("10.1.2.3foo", 0).GetIPAddress(), 0x0A010203u);
    EXPECT_EQ(InternetAddress("127.0.0.1:8080", 0).GetIPAddress(), 0x7F000001u);
    std::string out;
    EXPECT_EQ(InternetAddress("192.168.0.10", 5182).GetIPAddress(out, true), "192.168.0.10:5182");
    // A default-constructed address has the value 0.
    EXPECT_EQ(InternetAddress().GetIPAddress(), 0u);
}

TEST(InternetAddressTest, TextForms) {
    EXPECT_EQ(Text(InternetAddress::AnyAddress(5182), true), "0.0.0.0:5182");
    EXPECT_EQ(Text(InternetAddress::AnyAddress(5182), false), "0.0.0.0");
    // A port of 0 is left out of the text even when withPort is true.
    EXPECT_EQ(Text(InternetAddress::LocalAddress(0), true), "127.0.0.1");
    EXPECT_EQ(Text(InternetAddress("name", 7), true), "name:7");
    std::string out;
    EXPECT_EQ(InternetAddress(0x7F000001u, 0).GetDNSAddress(out, true, false), "");
    InternetAddress local(0x7F000001u, 9);
    local.GetDNSAddress(out, true, true);
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.substr(out.size() - 2), ":9");
    EXPECT_EQ(InternetAddress::AnyAddress(1).GetDNSAddress(out, true, true), "");
}

TEST(InternetAddressTest, SettersForgetTheOtherForm) {
    InternetAddress a("10.0.0.1", 1);
    // After SetIPAddress the earlier name no longer shows in the text. SetDNSAddress likewise
    // replaces the number, which is read again from the new dotted name.
    a.SetIPAddress(0x7F000001u);
    EXPECT_EQ(Text(a, false), "127.0.0.1");
    a.SetDNSAddress("10.0.0.2");
    EXPECT_EQ(a.GetIPAddress(), 0x0A000002u);
}

TEST(InternetAddressTest, Equality) {
    EXPECT_NE(InternetAddress("host", 1), InternetAddress("host", 2));
    EXPECT_EQ(InternetAddress("127.0.0.1", 80), InternetAddress(0x7F000001u, 80));
    EXPECT_EQ(InternetAddress("localhost", 80), InternetAddress(0x7F000001u, 80));
    EXPECT_NE(InternetAddress("127.0.0.1", 80), InternetAddress(0x7F000001u, 81));
}

TEST(InternetAddressTest, LookupsFromManyThreads) {
    std::vector<std::thread> threads;
    // Each thread writes only its own slot of results, so the vector needs no lock. The joins
    // before the checks make those writes visible.
    std::vector<std::uint32_t> results(8, 0);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&results, i] {
            for (int k = 0; k < 20; ++k) {
                InternetAddress a("localhost", 1);
                results[i] = a.GetIPAddress();
                std::string name;
                InternetAddress(0x7F000001u, 0).GetDNSAddress(name, false, true);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (std::uint32_t r : results) EXPECT_EQ(r, 0x7F000001u);
}

}  // namespace
