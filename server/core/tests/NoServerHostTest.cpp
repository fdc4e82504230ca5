// NQ_SERVER unset: the host is empty everywhere, and the process-wide pools are built on the
// first call that succeeds.
#include "CoreSim.h"

#include <core/DV_TAccessRights.h>
#include <core/DV_TProxies.h>

namespace {

using namespace CoreTest;

// One test: the order of the steps matters for the process-wide instance.
TEST(NoServerHostTest, EmptyHostEverywhereAndAFailedFirstBuildIsTriedAgain) {
    EXPECT_EQ(GetServerHost(), NQ_TString(""));
    EXPECT_EQ(QualifyUserName(u"anna"), NQ_TString("anna@"));
    const NQ_TUserInfo local = MakeUserInfo(NQ_TString("anna"), true);
    EXPECT_EQ(local.Name(), NQ_TString("anna"));
    EXPECT_EQ(local.Domain(), NQ_TString(""));

    {
        ServiceOutage outage("LogonServer");
        EXPECT_THROW(DV_TProxies::Instance(), NQ_EException);
    }
    DV_TProxies& proxies = DV_TProxies::Instance();
    EXPECT_EQ(&DV_TProxies::Instance(), &proxies);
    auto logon = proxies.GetLogonProxy();
    // An empty host is the middleware's own host.
    EXPECT_TRUE(logon->IsConnected());
    // The LogonServer's local domain is the empty text here too.
    EXPECT_TRUE(logon->GetNQAdmins().Contains(NQ_TAny(local)));
    logon.reset();
    EXPECT_EQ(MakeUserInfo(NQ_TString("olaf"), false).Domain(), NQ_TString(""));

    DV_TAccessRights rights(true);
    EXPECT_EQ(rights.Login(KelNet::InternetAddress(0x7F000001, 1), u"anna", u"anna-demo"), 0);
    EXPECT_EQ(DovelSessions(), 1u);
    EXPECT_TRUE(rights.CheckUserRight(u"olaf", DV_TAccessRights::kDeleteOrAbortRight));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new CoreTest::CoreSim("", false));
    return RUN_ALL_TESTS();
}
