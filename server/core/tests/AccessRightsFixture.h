// DV_TAccessRights installed into the job service, against the in-process installation.
#pragma once

#include "CoreSim.h"

#include <core/DV_TAccessRights.h>

#include <VessaSOAPServer/SOAPAccessRights.h>
#include <VessaSOAPServer/SOAPClientRegistry.h>
#include <VessaSOAPServer/SOAPService.h>

#include <Vessa/Database.h>
#include <Vessa/Job.h>

#include <string>

namespace CoreTest {

inline constexpr uint32_t kLoopback = 0x7F000001;

inline KelNet::InternetAddress Peer(uint32_t address = kLoopback, uint16_t port = 40000) {
    return KelNet::InternetAddress(address, port);
}

// A job that only knows its owner.
class OwnedJob : public Vessa::Job {
public:
    OwnedJob(Vessa::Database& database, std::u16string owner)
        : Vessa::Job(database, "1001", ""), mOwner(std::move(owner)) {}

protected:
    Vessa::uni16string GetOwnerSelf() override { return mOwner; }

private:
    std::u16string mOwner;
};

class AccessRightsFixture : public ::testing::Test {
protected:
    void SetUp() override { Install(true); }

    void TearDown() override {
        Vessa::SOAPClientRegistry::Instance().Clear();
        Vessa::SetAccessRights(nullptr);
        Vessa::SetSuperUserClientID("");
        EXPECT_TRUE(Eventually([] { return DovelSessions() == 0; }));
    }

    void Install(bool requireAuthentication) {
        Vessa::SOAPClientRegistry::Instance().Clear();
        rights = new DV_TAccessRights(requireAuthentication);
        Vessa::SetAccessRights(rights);  // owned by the job service from here
    }

    // A client context through the job service's registry; its ClientID, or "" when refused.
    std::string LogIn(const std::u16string& user, const std::u16string& password,
                      uint32_t address = kLoopback) {
        Vessa::SOAPClientPtr client;
        const int code =
            Vessa::SOAPClientRegistry::Instance().Login(Peer(address), user, password, client);
        return code == 0 ? client->GetClientID() : std::string();
    }

    DV_TAccessRights* rights = nullptr;
    Vessa::Database database{7};
};

}  // namespace CoreTest
