/*
 * Tests the frame every SOAP operation runs in, apart from each operation's own work.
 * RunSOAPOperation takes the operation's name, the request body, a response body and
 * SOAPOperationSteps. It authorizes the ClientID, runs steps.work or, on refusal, steps.onRefused,
 * adds the table's MessageType, turns SOAP exceptions into error 1 and counts the call. Run parses
 * a call, runs the frame and reads the serialized response back, so tests see what a client would
 * parse. Other cases cover the operation table, AuthorizeRequest, log lines, the access mutex and
 * the database and server a call carries.
 */
#include "SOAPHandlerFrame.h"
#include "SOAPTestHelpers.h"

#include <VessaSOAPServer/SOAPClientRegistry.h>
#include <VessaSOAPServer/SOAPServer.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSOAP/SOAPExceptions.h>
#include <KelSys/DebugLog.h>

#include <set>
#include <stdexcept>

namespace SOAPTest {
namespace {

using Vessa::RunSOAPOperation;
using Vessa::SOAPOperationCall;
using Vessa::SOAPOperationSteps;

TEST(SOAPOperationTableTest, ThirtySixDistinctOperationsFoundByExactName) {
    // The pointer comparison with FindSOAPOperation holds only if table refers to the same entries
    // the lookup searches. Each entry's unit must name a source under
    // VessaSOAPServer/Private/Source/.
    const auto table = Vessa::GetSOAPOperationTable();
    ASSERT_EQ(table.size(), 36u);
    std::set<std::string> names;
    for (const Vessa::SOAPOperation& operation : table) {
        names.insert(operation.name);
        EXPECT_EQ(Vessa::FindSOAPOperation(operation.name), &operation);
        EXPECT_NE(std::string(operation.unit).find("VessaSOAPServer/Private/Source/"),
                  std::string::npos);
    }
    // Thirty-six distinct names show no entry is listed twice. The lookup is exact, so a
    // lower-case name or a trailing space finds nothing.
    EXPECT_EQ(names.size(), 36u);
    EXPECT_EQ(Vessa::FindSOAPOperation("getjoblist"), nullptr);
    EXPECT_EQ(Vessa::FindSOAPOperation("GetJobList "), nullptr);
    EXPECT_STREQ(Vessa::FindSOAPOperation("GetJobList")->messageType, "JobListAnswer");
    // The key is the service namespace, then '#', then the operation name.
    EXPECT_EQ(Vessa::MakeSOAPOperationKey("GetJobList"),
              "http://vessa.invalid/soap/VessaServer#GetJobList");
}

class SOAPFrameTest : public SOAPServiceTest {
protected:
    // Runs one handler call; answers the read-back response.
    std::shared_ptr<KelSOAP::SOAPRequest> Run(const char* operation, const std::string& members,
                                              const SOAPOperationSteps& steps) {
        // The response method is the operation name plus Response, in the service namespace, and
        // the frame runs as if called from the loopback address.
        const auto request = ParseCall(operation, members);
        KelSOAP::SOAPBody response;
        response.setMethod(std::string(operation) + "Response", Vessa::kSOAPServiceNamespace);
        RunSOAPOperation(operation, KelNet::InternetAddress("127.0.0.1", 0), request->getSOAPBody(),
                         response, steps);
        return ReadBack(response);
    }
};

TEST_F(SOAPFrameTest, AuthorizeRequestCases) {
    ClockShift clock;
    const std::string known = Login("alice", "alice-pw");
    const std::string released = Login("alice", "alice-pw");
    const std::string purged = Login("bob", "bob-pw");
    ASSERT_FALSE(known.empty());
    Vessa::SOAPClientRegistry::Instance().Remove(released);
    // After 601 seconds on the shifted clock, PurgeStale drops purged. Only known survives,
    // renewed by Check; released was already removed directly.
    clock.AdvanceSeconds(601);
    Check(known);  // renews only this one
    Vessa::SOAPClientRegistry::Instance().PurgeStale();

    // Until it is set, the super-user ID is refused with 100 like any unissued ID.
    const std::string superID = "11111111-2222-4333-8444-555555555555";
    const std::string unauthorized =
        Vessa::SOAPClientRegistry::Instance().GetUnauthorizedClientID();
    // A missing, empty or unauthorized ClientID gives 600, any other unknown ID gives 100, and a
    // live one gives 0.
    struct Case {
        const char* name;
        std::string members;
        int code;
    } cases[] = {
        {"missing", "", 600},
        {"empty", StringMember("ClientID", ""), 600},
        {"unauthorized", StringMember("ClientID", unauthorized), 600},
        {"super-user while unset", StringMember("ClientID", superID), 100},
        {"known", StringMember("ClientID", known), 0},
        {"released", StringMember("ClientID", released), 100},
        {"purged", StringMember("ClientID", purged), 100},
        {"never issued", StringMember("ClientID", "not-an-id"), 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vessa::AuthorizeRequest(ParseCall("GetJobList", c.members)->getSOAPBody()),
                  c.code)
            << c.name;
    }
    // Once set, the ID authorizes with 0. An empty ID is not a super-user either while an ID is
    // set or while the setting is empty. Clearing the setting also keeps it from reaching later
    // tests.
    Vessa::SetSuperUserClientID(superID);
    EXPECT_EQ(Vessa::AuthorizeRequest(
                  ParseCall("GetJobList", StringMember("ClientID", superID))->getSOAPBody()),
              0);
    EXPECT_FALSE(Vessa::IsSuperUser(""));
    Vessa::SetSuperUserClientID("");
    EXPECT_FALSE(Vessa::IsSuperUser(""));
    EXPECT_FALSE(Vessa::IsSuperUser(superID));
}

TEST_F(SOAPFrameTest, AnswerCarriesMessageTypeAndWorkResults) {
    SOAPOperationSteps steps;
    // The frame adds the table's MessageType beside the members that work sets, and a successful
    // answer carries no Error member.
    steps.work = [](SOAPOperationCall& call) { call.answer.setInt("Value", 7); };
    const std::string id = Login("alice", "alice-pw");
    const auto answer = Run("GetJobList", StringMember("ClientID", id), steps);
    const KelSOAP::SOAPStruct& body = answer->getSOAPBody().getStruct("Answer");
    EXPECT_EQ(body.getString("MessageType"), "JobListAnswer");
    EXPECT_EQ(body.getInt("Value"), 7);
    EXPECT_FALSE(body.hasParameter("Error"));
}

TEST_F(SOAPFrameTest, RefusedCheckSkipsTheWork) {
    bool worked = false;
    bool refusedStep = false;
    SOAPOperationSteps steps;
    steps.work = [&](SOAPOperationCall&) { worked = true; };
    // onRefused runs in place of work when the check fails. Members it sets still reach the
    // client, together with Error 100 and MessageType.
    steps.onRefused = [&](SOAPOperationCall& call) {
        refusedStep = true;
        call.answer.setString("Extra", "still answered");
    };
    const auto answer = Run("GetJobList", StringMember("ClientID", "unknown"), steps);
    const KelSOAP::SOAPStruct& body = answer->getSOAPBody().getStruct("Answer");
    EXPECT_FALSE(worked);
    EXPECT_TRUE(refusedStep);
    EXPECT_EQ(body.getInt("Error"), 100);
    EXPECT_EQ(body.getString("Extra"), "still answered");
    EXPECT_EQ(body.getString("MessageType"), "JobListAnswer");
}

TEST_F(SOAPFrameTest, SOAPExceptionBecomesErrorOneKeepingEarlierMembers) {
    SOAPOperationSteps steps;
    steps.work = [](SOAPOperationCall& call) {
        call.answer.setString("Before", "kept");
        // Reading a member the request lacks throws a SOAP exception. The frame answers with Error
        // 1, keeps what work set before the throw, and logs a warning naming the member at level
        // 2.
        call.request.getString("Missing");
    };
    const std::string id = Login("alice", "alice-pw");
    KelSys::DebugLogCapture capture(2);
    const auto answer = Run("GetJobList", StringMember("ClientID", id), steps);
    const KelSOAP::SOAPStruct& body = answer->getSOAPBody().getStruct("Answer");
    EXPECT_EQ(body.getInt("Error"), 1);
    EXPECT_EQ(body.getString("Before"), "kept");
    EXPECT_TRUE(capture.Contains("WARNING: "));
    EXPECT_TRUE(capture.Contains("Missing"));
}

TEST_F(SOAPFrameTest, NoAnswerOperationsDropTheAnswerAfterASOAPException) {
    SOAPOperationSteps steps;
    // For RefreshDatabase the same kind of exception removes the Answer element entirely.
    steps.work = [](SOAPOperationCall& call) { call.request.getInt("RefreshLevel"); };
    const std::string id = Login("alice", "alice-pw");
    const auto answer = Run("RefreshDatabase", StringMember("ClientID", id), steps);
    EXPECT_FALSE(answer->getSOAPBody().isParameterPresent("Answer"));
}

TEST_F(SOAPFrameTest, OtherExceptionsLeaveTheHandler) {
    SOAPOperationSteps steps;
    // Exceptions other than SOAP exceptions are not caught by the frame and reach Run's caller.
    steps.work = [](SOAPOperationCall&) { throw std::runtime_error("boom"); };
    const std::string id = Login("alice", "alice-pw");
    EXPECT_THROW(Run("GetJobList", StringMember("ClientID", id), steps), std::runtime_error);
}

TEST_F(SOAPFrameTest, CounterGrowsByOnePerCall) {
    SOAPOperationSteps steps;
    const std::uint32_t before = Vessa::gSOAPAccessCounter.load();
    // The counter rises by one per call even for an unknown client and empty steps; the difference
    // is taken so earlier calls do not matter.
    for (int i = 0; i < 5; ++i) Run("ReleaseClientContext", StringMember("ClientID", "x"), steps);
    EXPECT_EQ(Vessa::gSOAPAccessCounter.load() - before, 5u);
}

TEST_F(SOAPFrameTest, EntryAndExitLinesAtTheTableLevel) {
    SOAPOperationSteps steps;
    {
        // ReleaseClientContext's entry and exit lines appear at log level 3 but not at 2, and
        // GetPreviousSubmitParameters writes neither even at level 5.
        KelSys::DebugLogCapture capture(3);
        Run("ReleaseClientContext", StringMember("ClientID", "x"), steps);
        EXPECT_TRUE(capture.Contains("ReleaseClientContext Done"));
    }
    {
        KelSys::DebugLogCapture capture(2);
        Run("ReleaseClientContext", StringMember("ClientID", "x"), steps);
        EXPECT_FALSE(capture.Contains("ReleaseClientContext"));
    }
    {
        KelSys::DebugLogCapture capture(5);
        Run("GetPreviousSubmitParameters", StringMember("ClientID", "x"), steps);
        EXPECT_FALSE(capture.Contains("GetPreviousSubmitParameters"));
    }
}

TEST_F(SOAPFrameTest, WholeOperationsHoldTheAccessMutex) {
    const std::string id = Login("alice", "alice-pw");
    // Starts true, so the check passes only if the bounded attempt returns false, meaning the
    // event thread could not run during the work.
    bool eventRanDuringWork = true;
    SOAPOperationSteps steps;
    steps.work = [&](SOAPOperationCall&) {
        // The event thread needs the access mutex, so it cannot run while the work holds it.
        eventRanDuringWork = Database().RunOnEventThread([](TestDatabase&) {}, 200);
    };
    // An operation the table marks as held whole (the job walks take the mutex themselves).
    Run("PutJobOnHold", StringMember("ClientID", id), steps);
    EXPECT_FALSE(eventRanDuringWork);
    // After the frame returns, the mutex is free again and the event thread runs.
    EXPECT_TRUE(Database().RunOnEventThread([](TestDatabase&) {}));
}

// The job queries hold the mutex only while they read the jobs: the frame does not hold it
// around their work, which builds the answer's values after the walk.
TEST_F(SOAPFrameTest, JobQueriesTakeTheAccessMutexThemselves) {
    const std::string id = Login("alice", "alice-pw");
    for (const char* operation : {"GetJobList", "GetJobInfo"}) {
        // Starts false, so the check passes only if the event thread got the mutex while the work
        // was running.
        bool eventRanDuringWork = false;
        SOAPOperationSteps steps;
        steps.work = [&](SOAPOperationCall&) {
            eventRanDuringWork = Database().RunOnEventThread([](TestDatabase&) {});
        };
        Run(operation, StringMember("ClientID", id), steps);
        EXPECT_TRUE(eventRanDuringWork) << operation;
    }
}

TEST_F(SOAPFrameTest, CallCarriesWhatIsInstalled) {
    const std::string id = Login("alice", "alice-pw");
    struct Seen {
        Vessa::Database* database = nullptr;
        Vessa::SOAPServer* server = nullptr;
        bool ran = false;
    } seen;
    SOAPOperationSteps steps;
    // Records what the call carries so the checks can run after Run returns.
    steps.work = [&seen](SOAPOperationCall& call) { seen = {call.database, call.server, true}; };
    Run("GetJobList", StringMember("ClientID", id), steps);
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.database, &Database());
    EXPECT_EQ(seen.server, &service_->Server());
    EXPECT_EQ(seen.database, Vessa::GetInstalledDatabase());
    EXPECT_EQ(seen.server, Vessa::GetInstalledSOAPServer());

    // Without a database the call carries null, and the helpers find nothing.
    ASSERT_TRUE(Vessa::UninstallVessaDatabase());
    seen = {};
    bool foundNothing = false;
    steps.work = [&](SOAPOperationCall& call) {
        seen = {call.database, call.server, true};
        foundNothing = call.FindJob("1") == nullptr && call.FindQueue("1") == nullptr;
    };
    Run("GetJobList", StringMember("ClientID", id), steps);
    // The database is reinstalled before the checks, so a failing ASSERT cannot leave later tests
    // without it.
    Vessa::InstallVessaDatabase(&Database(), nullptr);
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.database, nullptr);
    EXPECT_EQ(seen.server, &service_->Server());
    EXPECT_TRUE(foundNothing);
}

}  // namespace
}  // namespace SOAPTest
