/*
 * Tests DV_TAccessRights installed into the job service, against the in-process installation that
 * CoreSim provides. They cover sessions opened by Login and closed by Logout or by removing a
 * job-service client, and refusal codes: 601 for bad credentials and 100 when the logon service is
 * out. They also cover permission checks for deleting, reprioritizing and holding jobs, submitting
 * for other owners, and the user-name helpers. ServiceOutage scopes make a service unreachable,
 * Calls is read as a per-method request count, and DebugLogCapture checks what was logged. The
 * fixture reinstalls the rights before each test, and teardown waits until no Dovel session is
 * left.
 */
#include "AccessRightsFixture.h"

#include <KelSys/DebugLog.h>
#include <KelSys/TextFunctions.h>

namespace {

using namespace CoreTest;

class AccessRightsTest : public AccessRightsFixture {};

// Two olaf logins from one address on different ports still make two sessions, so three logins
// give three. Logging olaf out from Peer() removes one of them.
TEST_F(AccessRightsTest, EveryLoginHoldsOneDovelSessionUntilItsLogout) {
    EXPECT_EQ(rights->Login(Peer(), u"anna", u"anna-demo"), 0);
    EXPECT_EQ(DovelSessions(), 1u);
    EXPECT_EQ(rights->Login(Peer(), u"olaf", u"olaf-demo"), 0);
    EXPECT_EQ(rights->Login(Peer(kLoopback, 40001), u"olaf", u"olaf-demo"), 0);
    EXPECT_EQ(DovelSessions(), 3u);
    EXPECT_EQ(rights->GetSessionCount(), 3u);

    KelSys::DebugLogCapture capture(0);
    rights->Logout("ignored", Peer(), u"olaf");
    EXPECT_TRUE(Eventually([] { return DovelSessions() == 2; }));
    EXPECT_TRUE(capture.Contains("Dovel disconnecting (127.0.0.1)"));
    // The session key is the address and the exact name.
    rights->Logout("ignored", Peer(), u"OLAF");
    EXPECT_TRUE(capture.Contains("Connection missing (127.0.0.1)"));
    // A logout from another address also finds nothing.
    rights->Logout("ignored", Peer(0x7F000002), u"olaf");
    EXPECT_EQ(rights->GetSessionCount(), 2u);
    capture.Clear();
    // A logout from the any-address logs neither message and removes nothing.
    rights->Logout("ignored", KelNet::InternetAddress::AnyAddress(0), u"olaf");
    EXPECT_FALSE(capture.Contains("disconnecting"));
    EXPECT_FALSE(capture.Contains("Connection missing"));
    EXPECT_EQ(rights->GetSessionCount(), 2u);

    // Eventually is used because the Dovel count is polled until it matches rather than expected
    // at once.
    rights->ClearSessions();
    EXPECT_EQ(rights->GetSessionCount(), 0u);
    EXPECT_TRUE(Eventually([] { return DovelSessions() == 0; }));
}

// Removing one client from the job service's registry ends that user's session, while the other
// client still maps to its user name.
TEST_F(AccessRightsTest, ContextsOfTheJobServiceLogOutTheirSessions) {
    const std::string anna = LogIn(u"anna", u"anna-demo");
    const std::string olaf = LogIn(u"olaf", u"olaf-demo");
    ASSERT_FALSE(anna.empty());
    ASSERT_FALSE(olaf.empty());
    EXPECT_EQ(DovelSessions(), 2u);
    Vessa::SOAPClientRegistry::Instance().Remove(anna);
    EXPECT_TRUE(Eventually([] { return DovelSessions() == 1; }));
    EXPECT_EQ(Vessa::GetUserNameFromSOAPClientID(olaf), u"olaf");
}

// A wrong password, an unknown user and an empty name all answer 601 and open nothing, and no
// refusal is logged as a failed login. Even with capture at kLevelTrace + 4, no password appears
// in the log, including the correct one used afterwards.
TEST_F(AccessRightsTest, RefusedLoginsAnswer601AndLeaveNoSessionNorPassword) {
    KelSys::DebugLogCapture capture(KelSys::DebugLog::kLevelTrace + 4);
    EXPECT_EQ(rights->Login(Peer(), u"anna", u"wrong-secret"), 601);
    EXPECT_EQ(rights->Login(Peer(), u"zoe", u"zoe-secret"), 601);
    EXPECT_EQ(rights->Login(Peer(), u"", u"empty-secret"), 601);
    EXPECT_EQ(rights->GetSessionCount(), 0u);
    EXPECT_EQ(DovelSessions(), 0u);
    EXPECT_FALSE(capture.Contains("Failed to log in user"));
    EXPECT_EQ(rights->Login(Peer(), u"anna", u"anna-demo"), 0);
    for (const char* password : {"wrong-secret", "zoe-secret", "empty-secret", "anna-demo"})
        EXPECT_FALSE(capture.Contains(password)) << password;
}

// During the outage Login answers 100 and logs the failure without the password. Once the scope
// ends, the same login succeeds, and the failed try leaves no session.
TEST_F(AccessRightsTest, AnUnreachableLogonServerAnswers100UntilItIsBack) {
    {
        ServiceOutage outage("LogonServer");
        KelSys::DebugLogCapture capture(0);
        EXPECT_EQ(rights->Login(Peer(), u"anna", u"anna-demo"), 100);
        EXPECT_TRUE(capture.Contains("Failed to log in user: "));
        EXPECT_FALSE(capture.Contains("anna-demo"));
    }
    EXPECT_EQ(rights->GetSessionCount(), 0u);
    EXPECT_EQ(rights->Login(Peer(), u"anna", u"anna-demo"), 0);
}

// Install(false) logs a SEVERE line. Afterwards any name and password log in without a "Logon"
// call, yet with the logon service out Login still answers 100.
TEST_F(AccessRightsTest, WithoutAuthenticationAnyNameLogsInAndThatIsLogged) {
    const uint64_t logons = Calls("LogonServer", "Logon");
    {
        KelSys::DebugLogCapture capture(0);
        Install(false);
        EXPECT_TRUE(capture.Contains("SEVERE: "));
    }
    EXPECT_EQ(rights->Login(Peer(), u"nobody", u"anything"), 0);
    EXPECT_EQ(rights->Login(Peer(), u"anna", u"not-her-password"), 0);
    EXPECT_EQ(DovelSessions(), 2u);
    EXPECT_EQ(Calls("LogonServer", "Logon"), logons);
    ServiceOutage outage("LogonServer");
    EXPECT_EQ(rights->Login(Peer(), u"nobody", u"anything"), 100);
}

// Expected rights on a job owned by someone else: anna and olaf may do all three, petra may change
// priority and hold, and carla may only hold.
TEST_F(AccessRightsTest, RightsFollowTheLogonServersAdministratorsAndRightHolders) {
    OwnedJob someoneElses(database, u"someone");
    struct Case {
        const char16_t* user;
        bool mayDelete;
        bool mayChangePriority;
        bool mayHold;
    };
    for (const Case& c : {Case{u"anna", true, true, true}, Case{u"olaf", true, true, true},
                          Case{u"petra", false, true, true}, Case{u"carla", false, false, true}}) {
        const std::u16string user(c.user);
        const std::string id = LogIn(user, user + u"-demo");
        ASSERT_FALSE(id.empty());
        const std::string name = KelSys::ToUTF8(user);
        EXPECT_EQ(rights->MayDeleteOrAbortJob(&someoneElses, id), c.mayDelete) << name;
        EXPECT_EQ(rights->MayChangeJobPriority(&someoneElses, id), c.mayChangePriority) << name;
        EXPECT_EQ(rights->MayHoldOrReleaseJob(&someoneElses, id), c.mayHold) << name;
    }
}

// anna is found among the administrators with one GetNQAdmins call and no GetGrantedUsers call,
// while olaf's check costs one GetGrantedUsers call.
TEST_F(AccessRightsTest, AnAdministratorIsGrantedWithoutAskingForRightHolders) {
    const std::string anna = LogIn(u"anna", u"anna-demo");
    const std::string olaf = LogIn(u"olaf", u"olaf-demo");
    OwnedJob job(database, u"petra");
    const uint64_t admins = Calls("LogonServer", "GetNQAdmins");
    const uint64_t granted = Calls("LogonServer", "GetGrantedUsers");
    KelSys::DebugLogCapture capture(2);
    EXPECT_TRUE(rights->MayDeleteOrAbortJob(&job, anna));
    EXPECT_EQ(Calls("LogonServer", "GetNQAdmins"), admins + 1);
    EXPECT_EQ(Calls("LogonServer", "GetGrantedUsers"), granted);
    EXPECT_TRUE(capture.Contains("User anna is granted tm.tasks.trashhist privilege"));
    EXPECT_TRUE(rights->MayDeleteOrAbortJob(&job, olaf));
    EXPECT_EQ(Calls("LogonServer", "GetGrantedUsers"), granted + 1);
}

// Holding one's own job needs no logon service call even during an outage. Checks that do need the
// service are refused and logged during the outage, then granted again once it is back.
TEST_F(AccessRightsTest, OwnersHoldTheirJobsWithoutTheLogonServer) {
    const std::string carla = LogIn(u"carla", u"carla-demo");
    const std::string anna = LogIn(u"anna", u"anna-demo");
    OwnedJob own(database, u"carla");
    OwnedJob olafs(database, u"olaf");
    OwnedJob nobodys(database, u"");
    {
        ServiceOutage outage("LogonServer");
        KelSys::DebugLogCapture capture(2);
        EXPECT_TRUE(rights->MayHoldOrReleaseJob(&own, carla));
        EXPECT_FALSE(capture.Contains("privilege"));             // nothing asked
        EXPECT_FALSE(rights->MayDeleteOrAbortJob(&own, carla));  // needs the right
        EXPECT_FALSE(rights->MayHoldOrReleaseJob(&olafs, carla));
        EXPECT_FALSE(rights->MayDeleteOrAbortJob(&olafs, anna));
        EXPECT_TRUE(capture.Contains("Failed to check user access rights: "));
        EXPECT_TRUE(capture.Contains("User anna is refused tm.tasks.trashhist privilege"));
        // An unknown ClientID has the empty name, which owns the ownerless job.
        EXPECT_TRUE(rights->MayHoldOrReleaseJob(&nobodys, "no-such-client"));
    }
    // Back without a restart of anything here.
    EXPECT_TRUE(rights->MayDeleteOrAbortJob(&olafs, anna));
    EXPECT_TRUE(rights->MayHoldOrReleaseJob(&olafs, carla));
    // An unknown ClientID may not delete a job owned by a named user.
    EXPECT_FALSE(rights->MayDeleteOrAbortJob(&olafs, "no-such-client"));
    EXPECT_FALSE(LogIn(u"petra", u"petra-demo").empty());
}

// A ClientID set as the super user passes every check, including submitting for another owner,
// without any GetNQAdmins call.
TEST_F(AccessRightsTest, TheSuperUserIsGrantedEverythingWithoutAsking) {
    const std::string carla = LogIn(u"carla", u"carla-demo");
    Vessa::SetSuperUserClientID(carla);
    OwnedJob job(database, u"olaf");
    const uint64_t admins = Calls("LogonServer", "GetNQAdmins");
    EXPECT_TRUE(rights->MayDeleteOrAbortJob(&job, carla));
    EXPECT_TRUE(rights->MayChangeJobPriority(&job, carla));
    EXPECT_TRUE(rights->MayHoldOrReleaseJob(&job, carla));
    EXPECT_TRUE(rights->MaySubmitForOwner(carla, u"olaf"));
    EXPECT_EQ(Calls("LogonServer", "GetNQAdmins"), admins);
}

// Submitting for oneself needs an exact name match, so "Carla" is refused. Administrators may
// submit for others, but not while the logon service is out.
TEST_F(AccessRightsTest, OnlyAdministratorsSubmitForOtherOwners) {
    const std::string carla = LogIn(u"carla", u"carla-demo");
    const std::string anna = LogIn(u"anna", u"anna-demo");
    EXPECT_FALSE(rights->MaySubmitForOwner(carla, u"olaf"));
    EXPECT_TRUE(rights->MaySubmitForOwner(carla, u"carla"));
    EXPECT_FALSE(rights->MaySubmitForOwner(carla, u"Carla"));
    EXPECT_TRUE(rights->MaySubmitForOwner(anna, u"olaf"));
    ServiceOutage outage("LogonServer");
    EXPECT_FALSE(rights->MaySubmitForOwner(anna, u"olaf"));
}

// Without authentication, a client logged in as "ANNA" is granted deletion of a job owned by
// "anna".
TEST_F(AccessRightsTest, MembershipIgnoresLetterCaseAsTheUserInfosDo) {
    Install(false);
    const std::string upper = LogIn(u"ANNA", u"");
    OwnedJob job(database, u"anna");
    EXPECT_TRUE(rights->MayDeleteOrAbortJob(&job, upper));
}

TEST(UserNameTest, QualifiedNamesAndUserInfos) {
    struct Case {
        const char* name;
        const char* logonName;
        const char* infoName;
        const char* infoDomain;
    };
    for (const Case& c : {Case{"a", "a@127.0.0.1", "a", "127.0.0.1"}, Case{"a@b", "a@b", "a", "b"},
                          Case{"a@b@c", "a@b@c", "a@b", "c"}, Case{"a@", "a@", "a", "127.0.0.1"}}) {
        EXPECT_EQ(QualifyUserName(KelSys::FromUTF8(c.name)), NQ_TString(c.logonName)) << c.name;
        const NQ_TUserInfo info = MakeUserInfo(NQ_TString(c.name), true);
        EXPECT_EQ(info.Name(), NQ_TString(c.infoName)) << c.name;
        EXPECT_EQ(info.Domain(), NQ_TString(c.infoDomain)) << c.name;
    }
}

// With false as the second argument, only a known user with exact case gets the local domain, an
// unknown one gets an empty domain, and an explicit domain is kept. IsKnownUser throws during an
// outage, while a name with a domain still resolves.
TEST(UserNameTest, WithoutAssumingLocalOnlyKnownUsersGetTheLocalDomain) {
    EXPECT_TRUE(IsKnownUser(NQ_TString("anna")));
    EXPECT_FALSE(IsKnownUser(NQ_TString("zoe")));
    EXPECT_FALSE(IsKnownUser(NQ_TString("Anna")));
    EXPECT_EQ(MakeUserInfo(NQ_TString("anna"), false).Domain(), NQ_TString("127.0.0.1"));
    EXPECT_EQ(MakeUserInfo(NQ_TString("zoe"), false).Domain(), NQ_TString(""));
    EXPECT_EQ(MakeUserInfo(NQ_TString("zoe@b"), false).Domain(), NQ_TString("b"));
    ServiceOutage outage("LogonServer");
    EXPECT_THROW(IsKnownUser(NQ_TString("anna")), NQ_EException);
    EXPECT_EQ(MakeUserInfo(NQ_TString("zoe@b"), false).Domain(), NQ_TString("b"));
}

}  // namespace

// gtest takes ownership of the CoreSim environment, sets it up once before the first test and
// tears it down after the last.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new CoreTest::CoreSim());
    return RUN_ALL_TESTS();
}
