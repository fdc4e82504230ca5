// Registrations against the fake DNS-SD library that KELNET_DNSSD_LIBRARY names.
#include <Zeroreg/Bonjour.h>

#include <FakeDnsSd.h>

#include <gtest/gtest.h>

namespace {

// Each test starts with the fake loaded and its recorded state cleared.
class BonjourServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The first registration loads the library; only then can the fake be found.
        {
            // Register is what loads the library, so this probe must run before the fake's control
            // can be found; its scope ends first, so its registration is withdrawn before Reset.
            Bonjour::Service probe("_probe._tcp", 1, "", "");
            probe.Register();
        }
        engine = FakeDnsSd::Engine();
        ASSERT_NE(engine, nullptr) << "the fake DNS-SD library is not loaded";
        // Clears the probe's traces and anything earlier tests left behind.
        engine->Reset();
    }

    FakeDnsSd::Control* engine = nullptr;
};

TEST_F(BonjourServiceTest, AnnouncesTypeAndPortWithDefaultNameAndDomainUntilDestroyed) {
    {
        Bonjour::Service service("_Vessa._tcp", 5182, "", "");
        EXPECT_FALSE(service.IsRegistered());
        ASSERT_TRUE(service.Register());
        EXPECT_TRUE(service.IsRegistered());

        const auto registrations = engine->Registrations();
        ASSERT_EQ(registrations.size(), 1u);
        EXPECT_EQ(registrations[0].regtype, "_Vessa._tcp");
        EXPECT_EQ(registrations[0].port, 5182);
        // An empty name and domain reach the library as null, so the fake records neither.
        EXPECT_FALSE(registrations[0].hasName);

        const auto calls = engine->Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].function, "DNSServiceRegister");
        EXPECT_FALSE(calls[0].hasDomain);
        EXPECT_FALSE(calls[0].hasHost);

        // A second call keeps the one announcement.
        EXPECT_TRUE(service.Register());
        EXPECT_EQ(engine->Registrations().size(), 1u);
    }
    // Leaving the scope destroys the Service, which must withdraw the registration, free its
    // reference once and stop processing replies before that.
    EXPECT_TRUE(engine->Registrations().empty());
    EXPECT_TRUE(engine->LiveRefs("DNSServiceRegister").empty());
    EXPECT_EQ(engine->BadDeallocations(), 0u);
    EXPECT_EQ(engine->BadProcessCalls(), 0u);
}

TEST_F(BonjourServiceTest, NamedServicePassesItsNameAndDomain) {
    Bonjour::Service service("_Vessa._tcp", 6000, "press room", "local.");
    ASSERT_TRUE(service.Register());
    const auto registrations = engine->Registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_TRUE(registrations[0].hasName);
    EXPECT_EQ(registrations[0].name, "press room");
    EXPECT_EQ(registrations[0].domain, "local.");
    EXPECT_EQ(registrations[0].port, 6000);
}

TEST_F(BonjourServiceTest, ARefusedRegistrationAnswersFalseAndLeavesNothingBehind) {
    // The fake's register call now answers with a non-zero error.
    engine->SetResult("DNSServiceRegister", -65537);
    {
        Bonjour::Service service("_Vessa._tcp", 5182, "", "");
        EXPECT_FALSE(service.Register());
        EXPECT_FALSE(service.IsRegistered());
    }
    // The refused reference is never freed, since Register clears it before the Registration is
    // destroyed.
    EXPECT_TRUE(engine->Registrations().empty());
    EXPECT_EQ(engine->BadDeallocations(), 0u);
}

TEST_F(BonjourServiceTest, WithoutASocketTheRegistrationStillStands) {
    // Whatever goes wrong with the socket only prevents the reply thread; Register still answers
    // true and the destructor still withdraws the registration.
    engine->SetBadSocket(true);
    {
        Bonjour::Service service("_Vessa._tcp", 5182, "", "");
        ASSERT_TRUE(service.Register());
        EXPECT_EQ(engine->Registrations().size(), 1u);
    }
    EXPECT_TRUE(engine->Registrations().empty());
    EXPECT_EQ(engine->BadDeallocations(), 0u);
}

}  // namespace
