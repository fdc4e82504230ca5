/*
 * Tests the client-context life cycle end to end. CreateClientContext logs in and hands out a
 * ClientID, CheckClientContext reports job and queue changes since the last check, and
 * ReleaseClientContext or stale-context purging logs the user out. SessionTest adds AddJob and
 * Touch, which create and change jobs in the test database so the next ChangedJobs call reports
 * them. The tests fix the error codes the answers carry: 601 for bad credentials, 600 for the
 * unauthorized ID, 602 for a missing Application, 100 for an unknown or released ID, 1 for
 * malformed input, and -1 for success. They also require each context to be logged out exactly
 * once.
 */
#include "SOAPTestHelpers.h"

#include <VessaSOAPServer/SOAPClientRegistry.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSys/DebugLog.h>

#include <algorithm>

namespace SOAPTest {
namespace {

class SessionTest : public SOAPServiceTest {
protected:
    // Adds a job with the given owner and a fixed name, and returns its ID.
    std::string AddJob(const std::u16string& owner) {
        TestJobData data;
        data.owner = owner;
        data.name = u"job";
        return Database().AddTestJob(data);
    }
    void Touch(const std::string& jobID) {
        // Raising progress by 0.1 matters only because it is a change the database reports to the
        // following contexts.
        ASSERT_TRUE(Database().ChangeTestJob(jobID, [](TestJobData& d) { d.progress += 0.1; }));
    }
};

TEST_F(SessionTest, LoginHandsOutAFreshClientID) {
    const SOAPAnswer answer = CallSOAP(Port(), "CreateClientContext",
                                       StringMember("Application", "t"), "alice", "alice-pw");
    ASSERT_TRUE(answer.HasAnswer());
    EXPECT_EQ(answer.Answer().getString("MessageType"), "CreateClientContextAnswer");
    EXPECT_FALSE(answer.Answer().hasParameter("Error"));
    const std::string id = answer.Answer().getStruct("ClientContext").getString("ClientID");
    ASSERT_EQ(id.size(), 36u);
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), which holds the UUID
    // version.
    EXPECT_EQ(id[14], '4');  // random (version 4)
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    // The user name and the host can both be recovered from the ID alone.
    EXPECT_EQ(Vessa::GetUserNameFromSOAPClientID(id), u"alice");
    std::string ip;
    // The host is the loopback address the test connected from.
    EXPECT_EQ(Vessa::GetHostFromSOAPClientID(id).GetIPAddress(ip, false), "127.0.0.1");
    // A second login by the same user gets a different ID.
    EXPECT_NE(Login("alice", "alice-pw"), id);
}

TEST_F(SessionTest, BadPasswordGivesTheUnauthorizedIDWhichEveryCheckRefuses) {
    const SOAPAnswer answer =
        CallSOAP(Port(), "CreateClientContext", StringMember("Application", "t"), "alice", "nope");
    EXPECT_EQ(answer.Error(), 601);
    // Even a refused login carries a ClientContext, holding the one shared unauthorized ID.
    const std::string id = answer.Answer().getStruct("ClientContext").getString("ClientID");
    EXPECT_EQ(id, Vessa::SOAPClientRegistry::Instance().GetUnauthorizedClientID());
    const SOAPAnswer check = Check(id);
    // Checking the unauthorized ID gives 600, and its Changes report no queue change.
    EXPECT_EQ(check.Error(), 600);
    EXPECT_FALSE(check.Answer().getStruct("Changes").getBoolean("QueuesHaveChanged"));
    // A refused login is not counted.
    EXPECT_EQ(service_->Rights().GetLoginCount(), 0);
    // Releasing it changes nothing.
    const SOAPAnswer release =
        CallSOAP(Port(), "ReleaseClientContext", StringMember("ClientID", id));
    EXPECT_EQ(release.Error(), -1);
    EXPECT_EQ(Check(id).Error(), 600);
}

TEST_F(SessionTest, LoginRefusals) {
    // Each case gives the call's members, the credentials, and the error the answer must carry.
    struct Case {
        const char* name;
        std::string members;
        std::string user;
        std::string password;
        int error;
    } cases[] = {
        {"no Application, good credentials", "", "alice", "alice-pw", 602},
        {"unknown user", StringMember("Application", "t"), "mallory", "x", 601},
        {"no credentials", StringMember("Application", "t"), "", "", 601},
        {"other refusal code", StringMember("Application", "t"), "locked", "locked-pw", 100},
        {"Application of the wrong kind", IntMember("Application", 3), "alice", "alice-pw", 1},
        {"malformed JobFilter",
         StringMember("Application", "t") +
             StructMember("JobFilter", StringMember("JobOwners", "x")),
         "alice", "alice-pw", 1},
    };
    for (const Case& c : cases) {
        const SOAPAnswer answer =
            CallSOAP(Port(), "CreateClientContext", c.members, c.user, c.password);
        ASSERT_TRUE(answer.HasAnswer()) << c.name;
        EXPECT_EQ(answer.Error(), c.error) << c.name;
        // Only the 601 refusal carries a ClientContext, the unauthorized one.
        EXPECT_EQ(answer.Answer().hasParameter("ClientContext"), c.error == 601) << c.name;
    }
    // None of them left a context or a session behind.
    EXPECT_EQ(Vessa::SOAPClientRegistry::Instance().GetNumberOfClients(), 0u);
    EXPECT_EQ(service_->Rights().GetLoginCount(), 0);
}

TEST_F(SessionTest, AllowAllRightsAcceptAnyoneAndUserNameMemberIsIgnored) {
    // The UserName member is ignored, and the name comes from the credentials.
    const std::string id = Login("alice", "alice-pw", StringMember("UserName", "admin"));
    EXPECT_EQ(Vessa::GetUserNameFromSOAPClientID(id), u"alice");
    CallSOAP(Port(), "ReleaseClientContext", StringMember("ClientID", id));

    // Takes down the fixture's service so that a second one can be installed, then resets the
    // rights to the defaults, which accept anyone.
    service_->Server().StopAccepting();
    Vessa::UninstallSOAPServer();
    service_.reset();
    TestService plain;
    Vessa::SetAccessRights(nullptr);
    // No credentials at all.
    const SOAPAnswer answer =
        CallSOAP(plain.Port(), "CreateClientContext", StringMember("Application", "t"));
    ASSERT_TRUE(answer.HasAnswer());
    EXPECT_EQ(answer.Error(), -1);
    const std::string anonymous = answer.Answer().getStruct("ClientContext").getString("ClientID");
    // An anonymous login has an empty user name.
    EXPECT_EQ(Vessa::GetUserNameFromSOAPClientID(anonymous), u"");
}

TEST_F(SessionTest, CheckWithoutClientIDIsErrorOneWithoutChanges) {
    // No ClientID member: error 1 and no Changes. Release is treated the same way.
    const SOAPAnswer answer = CallSOAP(Port(), "CheckClientContext", "");
    EXPECT_EQ(answer.Error(), 1);
    EXPECT_FALSE(answer.Answer().hasParameter("Changes"));
    EXPECT_EQ(CallSOAP(Port(), "ReleaseClientContext", "").Error(), 1);
}

TEST_F(SessionTest, ReleasedOrUnknownClientIDGives100AndLogsOutOnce) {
    const std::string id = Login("alice", "alice-pw");
    ASSERT_FALSE(id.empty());
    // The first check of a new context reports no jobs.
    EXPECT_TRUE(ChangedJobs(id).empty());
    const SOAPAnswer release =
        CallSOAP(Port(), "ReleaseClientContext", StringMember("ClientID", id));
    EXPECT_EQ(release.Error(), -1);
    EXPECT_EQ(service_->Rights().GetLogoutCount(id), 1);
    const SOAPAnswer check = Check(id);
    // A released ID gives 100, with Changes that echo the ID and report nothing else.
    EXPECT_EQ(check.Error(), 100);
    const KelSOAP::SOAPStruct& changes = check.Answer().getStruct("Changes");
    EXPECT_EQ(changes.getString("ClientID"), id);
    EXPECT_FALSE(changes.getBoolean("QueuesHaveChanged"));
    EXPECT_FALSE(changes.hasParameter("JobIDList"));
    // Releasing again does not log out a second time.
    CallSOAP(Port(), "ReleaseClientContext", StringMember("ClientID", id));
    EXPECT_EQ(service_->Rights().GetLogoutCount(id), 1);
    // Releasing an ID that was never handed out still answers without error.
    EXPECT_EQ(CallSOAP(Port(), "ReleaseClientContext", StringMember("ClientID", "never")).Error(),
              -1);
}

TEST_F(SessionTest, SuperUserWithoutContextGetsNeitherChangesNorError) {
    // A super-user ID with no context behind it. It is cleared again before the assertions, so
    // later tests are unaffected.
    Vessa::SetSuperUserClientID("super-user-id");
    const SOAPAnswer answer = Check("super-user-id");
    Vessa::SetSuperUserClientID("");
    ASSERT_TRUE(answer.HasAnswer());
    EXPECT_EQ(answer.Error(), -1);
    EXPECT_FALSE(answer.Answer().hasParameter("Changes"));
}

TEST_F(SessionTest, JobChangesAreReportedOnceInOrder) {
    const std::string id = Login("alice", "alice-pw");
    const std::string a = AddJob(u"alice");
    const std::string b = AddJob(u"bob");
    // Four changes to two jobs, with b changed first. The check reports each ID once, a before b.
    Touch(b);
    Touch(a);
    Touch(b);
    Touch(b);
    EXPECT_EQ(ChangedJobs(id), (std::vector<std::string>{a, b}));
    EXPECT_TRUE(ChangedJobs(id).empty());
    ASSERT_TRUE(Database().DeleteTestJob(a));
    // A deleted job is reported once more and then no longer followed.
    EXPECT_EQ(ChangedJobs(id), (std::vector<std::string>{a}));
    // A job that went away is no longer followed.
    EXPECT_TRUE(ChangedJobs(id).empty());
}

TEST_F(SessionTest, OwnerFilterLimitsTheReportedJobs) {
    // This context follows only jobs owned by alice, while bob's context has no filter.
    const std::string filtered = Login(
        "alice", "alice-pw", StructMember("JobFilter", StringArrayMember("JobOwners", {"alice"})));
    const std::string byID = Login("bob", "bob-pw");
    const std::string mine = AddJob(u"alice");
    const std::string other = AddJob(u"bob");
    EXPECT_EQ(ChangedJobs(filtered), (std::vector<std::string>{mine}));
    // The unfiltered context sees both new jobs.
    ASSERT_EQ(ChangedJobs(byID).size(), 2u);
    // A job whose owner changes to a listed one joins the collection and is reported.
    ASSERT_TRUE(Database().ChangeTestJob(other, [](TestJobData& d) { d.owner = u"alice"; }));
    EXPECT_EQ(ChangedJobs(filtered), (std::vector<std::string>{other}));
}

TEST_F(SessionTest, JobIDFilterLimitsTheReportedJobs) {
    const std::string a = AddJob(u"alice");
    const std::string b = AddJob(u"alice");
    // The filter lists b only, so the change to a is not reported.
    const std::string id =
        Login("alice", "alice-pw", StructMember("JobFilter", StringArrayMember("JobIDList", {b})));
    Touch(a);
    Touch(b);
    EXPECT_EQ(ChangedJobs(id), (std::vector<std::string>{b}));
    // Empty filter lists limit nothing. Only a was touched after this login, so only a is
    // reported.
    const std::string open =
        Login("alice", "alice-pw",
              StructMember("JobFilter", StringArrayMember("JobOwners", {}) +
                                            StringArrayMember("JobIDList", {})));
    Touch(a);
    EXPECT_EQ(ChangedJobs(open), (std::vector<std::string>{a}));
}

TEST_F(SessionTest, QueueChangesSetTheFlagOnce) {
    // A queue that exists before the login does not count as a change at the first check.
    TestQueueData before;
    before.name = u"Early@Flow";
    ASSERT_TRUE(Database().AddTestQueue("early", before));
    const std::string id = Login("alice", "alice-pw");
    bool queuesChanged = true;
    ChangedJobs(id, &queuesChanged);
    EXPECT_FALSE(queuesChanged);

    TestQueueData data;
    data.name = u"Proof@Flow";
    // A new queue sets the flag for one check only.
    ASSERT_TRUE(Database().AddTestQueue("q1", data));
    ChangedJobs(id, &queuesChanged);
    EXPECT_TRUE(queuesChanged);
    ChangedJobs(id, &queuesChanged);
    EXPECT_FALSE(queuesChanged);

    // Renaming a queue sets the flag again.
    ASSERT_TRUE(Database().ChangeTestQueue("q1", [](TestQueueData& d) { d.name = u"Renamed"; }));
    ChangedJobs(id, &queuesChanged);
    EXPECT_TRUE(queuesChanged);

    // A queue that existed before the service was installed is heard too.
    ASSERT_TRUE(Database().ChangeTestQueue("early", [](TestQueueData& d) { d.name = u"X"; }));
    ChangedJobs(id, &queuesChanged);
    EXPECT_TRUE(queuesChanged);

    // Deleting a queue sets the flag once, and the check after that is clear again.
    ASSERT_TRUE(Database().DeleteTestQueue("q1"));
    ChangedJobs(id, &queuesChanged);
    EXPECT_TRUE(queuesChanged);
    ChangedJobs(id, &queuesChanged);
    EXPECT_FALSE(queuesChanged);
}

TEST_F(SessionTest, IdleContextsArePurgedAfterSixHundredSeconds) {
    // Holds the clock on a fixed whole second, so only AdvanceSeconds moves it.
    ClockShift clock;
    const std::string kept = Login("alice", "alice-pw");
    const std::string purged = Login("bob", "bob-pw");
    clock.AdvanceSeconds(1);
    Check(kept);
    // kept was checked 1 s after its login, so it is now exactly 600 s idle. purged has been idle
    // since its login, 601 s. Only the context past 600 s is purged.
    clock.AdvanceSeconds(600);  // kept: exactly 600 s idle; purged: 601 s
    KelSys::DebugLogCapture capture(3);
    service_->Server().PurgeStaleClients();
    // The purge log names only the first eight characters of the ID.
    EXPECT_TRUE(capture.Contains("Stale client context (Client ID = " + purged.substr(0, 8) + ")"));
    EXPECT_FALSE(capture.Contains(purged));
    EXPECT_EQ(Check(purged).Error(), 100);
    EXPECT_EQ(Check(kept).Error(), -1);
    // A purged context is logged out exactly once, and the kept one not at all.
    EXPECT_EQ(service_->Rights().GetLogoutCount(purged), 1);
    EXPECT_EQ(service_->Rights().GetLogoutCount(kept), 0);
}

TEST_F(SessionTest, LogsShowShortClientIDs) {
    KelSys::DebugLogCapture capture(4);
    const std::string id = Login("alice", "alice-pw");
    Check(id);
    // The login line names the short ID and the Application value unit-test that the Login helper
    // sends.
    EXPECT_TRUE(capture.Contains("Assigned ClientID " + id.substr(0, 8) + " to unit-test"));
    EXPECT_TRUE(capture.Contains("ClientID = " + id.substr(0, 8)));
    for (const auto& entry : capture.GetEntries()) {
        EXPECT_EQ(entry.text.find(id), std::string::npos) << entry.text;
    }
}

}  // namespace
}  // namespace SOAPTest
