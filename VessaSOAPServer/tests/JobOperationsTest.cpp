/*
 * Exercises the service's job operations end to end. Each test seeds jobs into the test database,
 * sends a SOAP call with a client ID and optional members, and checks the answer's message type,
 * error code and job arrays. The fixture logs alice in during SetUp and registers carol with every
 * control right switched off, so tests can compare a permitted client with a refused one. Small
 * helpers build the JobFilter request member and flatten answer arrays into string vectors for
 * one-line comparisons. JobData reads a job's recorded state back on the model's event thread,
 * which is how tests see which control calls or attention options actually reached a job.
 */
#include "SOAPTestHelpers.h"

#include <VessaSOAPServer/SOAPService.h>

#include <KelSys/TextFunctions.h>

#include <functional>
#include <string>
#include <vector>

namespace SOAPTest {
namespace {

// Collects every element of a SOAP string array in order, so a whole list can be compared with a
// single EXPECT_EQ.
std::vector<std::string> Strings(const KelSOAP::SOAPArray& array) {
    std::vector<std::string> out;
    for (unsigned int i = 0; i < array.getNumberOfElements(); ++i)
        out.push_back(array.getString(i));
    return out;
}

// Maps an array of job structs to their JobID members, keeping the answer's order so tests can
// check both membership and sorting.
std::vector<std::string> JobIDs(const KelSOAP::SOAPArray& array) {
    std::vector<std::string> out;
    for (unsigned int i = 0; i < array.getNumberOfElements(); ++i) {
        out.push_back(array.getStruct(i).getString("JobID"));
    }
    return out;
}

// Builds the JobFilter struct member. An empty vector leaves its list out entirely rather than
// sending an empty array, so Filter({}, {}) yields a struct with no members.
std::string Filter(const std::vector<std::string>& owners, const std::vector<std::string>& ids) {
    std::string members;
    if (!owners.empty()) members += StringArrayMember("JobOwners", owners);
    if (!ids.empty()) members += StringArrayMember("JobIDList", ids);
    return StructMember("JobFilter", members);
}

class JobOperationsTest : public SOAPServiceTest {
protected:
    // The base setup runs before service_ is touched. Carol is then added with all three control
    // rights off, and the ControlCodes test relies on these flags to get 600 for every control
    // operation.
    void SetUp() override {
        SOAPServiceTest::SetUp();
        TestUser carol;
        carol.password = u"carol-pw";
        carol.mayChangePriority = false;
        carol.mayHoldOrRelease = false;
        carol.mayDeleteOrAbort = false;
        service_->Rights().AddUser(u"carol", carol);
        // Every test sends calls as alice, so the fixture stops at once if login returned no
        // client ID.
        alice_ = Login("alice", "alice-pw");
        ASSERT_FALSE(alice_.empty());
    }

    // Adds a job with the given ID and owner, named "job <id>". The optional setup callback can
    // override any field after these defaults and before the job is stored. Returns whatever
    // AddTestJob returns.
    std::string AddJob(const std::string& id, const std::u16string& owner,
                       const std::function<void(TestJobData&)>& setup = {}) {
        TestJobData data;
        data.owner = owner;
        data.name = u"job " + KelSys::FromUTF8(id);
        if (setup) setup(data);
        return Database().AddTestJob(data, id);
    }

    // Prepends the ClientID member to the operation's members. An empty clientID still sends the
    // member, only with an empty value.
    SOAPAnswer Call(const std::string& operation, const std::string& members,
                    const std::string& clientID) {
        return CallSOAP(Port(), operation, StringMember("ClientID", clientID) + members);
    }

    // Copies a job's data on the model's event thread so the read happens on the model's event
    // thread rather than the test thread. If the ID is unknown or the job is not a TestJob, the
    // default-constructed data is returned.
    TestJobData JobData(const std::string& id) {
        TestJobData copy;
        EXPECT_TRUE(Database().RunOnEventThread([&](TestDatabase& database) {
            if (auto* job = dynamic_cast<TestJob*>(database.GetJob(id))) copy = job->Data();
        }));
        return copy;
    }

    std::string alice_;
};

// Job IDs come back sorted as bytes, not as numbers: "10" < "100" < "9".
TEST_F(JobOperationsTest, GetJobListByteOrderAndFilters) {
    AddJob("9", u"alice");
    AddJob("10", u"bob");
    AddJob("100", u"alice");
    SOAPAnswer all = Call("GetJobList", "", alice_);
    ASSERT_TRUE(all.HasAnswer());
    EXPECT_EQ(all.Answer().getString("MessageType"), "JobListAnswer");
    EXPECT_EQ(all.Error(), -1);
    EXPECT_EQ(Strings(all.Answer().getArray("Jobs")), (std::vector<std::string>{"10", "100", "9"}));

    struct Case {
        std::vector<std::string> owners;
        std::vector<std::string> ids;
        std::vector<std::string> expected;
    };
    // Owner filters match exactly and case-sensitively, so "Alice" finds nothing, and an unknown
    // ID such as "77" is dropped. Owner and ID lists combine as an intersection: alice owns 9 and
    // 100, the ID list names 9 and 10, so only 9 remains.
    const std::vector<Case> cases = {{{"alice"}, {}, {"100", "9"}},
                                     {{}, {"9", "10", "77"}, {"10", "9"}},
                                     {{"alice"}, {"9", "10"}, {"9"}},
                                     {{"Alice"}, {}, {}}};
    for (const Case& c : cases) {
        const SOAPAnswer answer = Call("GetJobList", Filter(c.owners, c.ids), alice_);
        EXPECT_EQ(Strings(answer.Answer().getArray("Jobs")), c.expected);
    }
}

// The cases show the order of checks. A malformed JobFilter gives 1 even for the client ID that is
// otherwise answered with 100; a well-formed request from that client gives 100, and an empty
// client ID gives 600. Every failure still carries an empty Jobs array.
TEST_F(JobOperationsTest, GetJobListChecksTheFilterBeforeTheClient) {
    AddJob("1", u"alice");
    // JobFilter is sent as a plain string instead of a struct.
    const std::string badFilter = StringMember("JobFilter", "not a struct");
    struct Case {
        std::string clientID;
        std::string members;
        int error;
    };
    const std::vector<Case> cases = {
        {"00000000-0000-4000-8000-000000000000", badFilter, 1},
        {"00000000-0000-4000-8000-000000000000", "", 100},
        {"", "", 600},
        {alice_, badFilter, 1},
    };
    for (const Case& c : cases) {
        const SOAPAnswer answer = Call("GetJobList", c.members, c.clientID);
        EXPECT_EQ(answer.Error(), c.error) << c.clientID;
        EXPECT_EQ(answer.Answer().getArray("Jobs").getNumberOfElements(), 0u);
    }
}

// Job 1 has a log and relations, job 2 has neither, and job 3 claims both but leaves the lists
// empty.
TEST_F(JobOperationsTest, GetJobInfoWithLogsAndRelations) {
    AddJob("1", u"alice", [](TestJobData& d) {
        d.hasLog = true;
        d.log = {{Vessa::JobLogItem::kMilestone, u"m", "t", u"s"}};
        d.hasRelations = true;
        d.relations = {{Vessa::JobRelation::kSubJob, Vessa::JobRelation::kFound, "2", u"child"}};
    });
    AddJob("2", u"bob", [](TestJobData& d) { d.parentJobID = "1"; });  // no log, no relations
    AddJob("3", u"bob", [](TestJobData& d) {
        d.hasLog = true;
        d.hasRelations = true;
    });

    // Duplicate IDs are answered once, and both the unknown "99" and job 2 (which has no log) are
    // skipped. So UpdatedLogInfo holds 1 and 3, while UpdatedRelationsInfo holds only 1 because
    // job 3 is not in the relations list.
    const SOAPAnswer answer = Call("GetJobInfo",
                                   StringArrayMember("JobLogIDList", {"1", "1", "2", "3", "99"}) +
                                       StringArrayMember("JobRelationsIDList", {"1", "1", "2"}),
                                   alice_);
    ASSERT_TRUE(answer.HasAnswer());
    EXPECT_EQ(answer.Answer().getString("MessageType"), "JobInfoAnswer");
    EXPECT_EQ(answer.Error(), -1);
    const KelSOAP::SOAPArray& jobs = answer.Answer().getArray("Jobs");
    EXPECT_EQ(JobIDs(jobs), (std::vector<std::string>{"1", "2", "3"}));
    // ParentJobID is omitted, not sent empty, for a job without a parent.
    EXPECT_FALSE(jobs.getStruct(0).hasParameter("ParentJobID"));
    EXPECT_EQ(jobs.getStruct(1).getString("ParentJobID"), "1");
    EXPECT_EQ(JobIDs(answer.Answer().getArray("UpdatedLogInfo")),
              (std::vector<std::string>{"1", "3"}));
    // GetJobInfo writes log items in the kJobInfo status form, where a milestone reads
    // "kStatusUndefined"; GetJobLog reports the same item as "kMilestone".
    EXPECT_EQ(answer.Answer()
                  .getArray("UpdatedLogInfo")
                  .getStruct(0)
                  .getArray("JobLog")
                  .getStruct(0)
                  .getString("JobLogStatus"),
              "kStatusUndefined");
    EXPECT_EQ(JobIDs(answer.Answer().getArray("UpdatedRelationsInfo")),
              (std::vector<std::string>{"1"}));

    // Only unavailable logs, or logs of jobs outside the filter: no member at all.
    const SOAPAnswer none =
        Call("GetJobInfo",
             Filter({"bob"}, {}) + StringArrayMember("JobLogIDList", {"1", "2"}) +
                 StringArrayMember("JobRelationsIDList", {"2"}),
             alice_);
    // With owner filter bob, Jobs holds 2 and 3. Log 1 belongs to a job outside the filter and job
    // 2 has no log or relations, so both update members are left out rather than sent empty.
    EXPECT_EQ(JobIDs(none.Answer().getArray("Jobs")), (std::vector<std::string>{"2", "3"}));
    EXPECT_FALSE(none.Answer().hasParameter("UpdatedLogInfo"));
    EXPECT_FALSE(none.Answer().hasParameter("UpdatedRelationsInfo"));

    // This client ID is answered with 100, an empty Jobs array and no UpdatedLogInfo, even though
    // job 1 has a log.
    const SOAPAnswer refused = Call("GetJobInfo", StringArrayMember("JobLogIDList", {"1"}),
                                    "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(refused.Error(), 100);
    EXPECT_EQ(refused.Answer().getArray("Jobs").getNumberOfElements(), 0u);
    EXPECT_FALSE(refused.Answer().hasParameter("UpdatedLogInfo"));

    // A JobLogIDList sent as a single string instead of an array gives code 1.
    const SOAPAnswer badList = Call("GetJobInfo", StringMember("JobLogIDList", "1"), alice_);
    EXPECT_EQ(badList.Error(), 1);
}

// Job 2 contributes 204 and job 3 contributes 100, and the answer carries 204. Job 3's log is
// still listed despite its code.
TEST_F(JobOperationsTest, GetJobLogAnswersTheWorstCode) {
    AddJob("1", u"alice", [](TestJobData& d) {
        d.hasLog = true;
        d.log = {{Vessa::JobLogItem::kMilestone, u"m", "t", u"s"}};
    });
    AddJob("2", u"alice");  // 204, no log
    AddJob("3", u"bob", [](TestJobData& d) {
        d.hasLog = true;
        d.logResult = static_cast<VessaError>(100);  // a log with a code is still delivered
    });
    const SOAPAnswer answer = Call("GetJobLog", "", alice_);
    ASSERT_TRUE(answer.HasAnswer());
    EXPECT_EQ(answer.Answer().getString("MessageType"), "JobLogAnswer");
    EXPECT_EQ(answer.Error(), 204);
    const KelSOAP::SOAPArray& logs = answer.Answer().getArray("Jobs");
    EXPECT_EQ(JobIDs(logs), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(logs.getStruct(0).getArray("JobLog").getStruct(0).getString("JobLogStatus"),
              "kMilestone");

    // Filtering down to job 1 alone leaves no failing job. GetJobLog reports that success as 0,
    // unlike GetJobList's -1.
    EXPECT_EQ(Call("GetJobLog", Filter({}, {"1"}), alice_).Error(), 0);
    // A filter that matches no job is still success: code 0 with an empty array.
    const SOAPAnswer empty = Call("GetJobLog", Filter({"nobody"}, {}), alice_);
    EXPECT_EQ(empty.Error(), 0);
    EXPECT_EQ(empty.Answer().getArray("Jobs").getNumberOfElements(), 0u);
    // An empty client ID is refused with 600 and an empty Jobs array.
    const SOAPAnswer refused = Call("GetJobLog", "", "");
    EXPECT_EQ(refused.Error(), 600);
    EXPECT_EQ(refused.Answer().getArray("Jobs").getNumberOfElements(), 0u);
}

TEST_F(JobOperationsTest, GetJobRelationsAndItsMissingAnswer) {
    AddJob("1", u"alice", [](TestJobData& d) {
        d.hasRelations = true;
        // The related job name holds XML special characters, to check that they come back
        // unchanged.
        d.relations = {{Vessa::JobRelation::kDerivedSuperJob, Vessa::JobRelation::kNotFound, "7",
                        u"<parent & co>"}};
    });
    AddJob("2", u"alice");  // 2: not supported
    const SOAPAnswer answer = Call("GetJobRelations", "", alice_);
    ASSERT_TRUE(answer.HasAnswer());
    EXPECT_EQ(answer.Answer().getString("MessageType"), "JobRelationsAnswer");
    // Job 2's code 2 becomes the answer's code, while job 1's relations are still listed.
    EXPECT_EQ(answer.Error(), 2);
    const KelSOAP::SOAPArray& lists = answer.Answer().getArray("Jobs");
    ASSERT_EQ(JobIDs(lists), (std::vector<std::string>{"1"}));
    const KelSOAP::SOAPStruct& relation = lists.getStruct(0).getArray("JobRelations").getStruct(0);
    EXPECT_EQ(relation.getString("JobRelationType"), "kDerivedSuperJob");
    EXPECT_EQ(relation.getString("JobRelationMatchStatus"), "kNotFound");
    EXPECT_EQ(relation.getUni16String("JobRelationJobName"), u"<parent & co>");

    // GetJobRelations answers a malformed filter with HTTP 200 but no answer struct, whereas
    // GetJobLog answers the same members with code 1.
    const std::string badFilter = StringMember("JobFilter", "x");
    const SOAPAnswer broken = Call("GetJobRelations", badFilter, alice_);
    EXPECT_EQ(broken.http.status, 200);
    EXPECT_FALSE(broken.HasAnswer());
    EXPECT_EQ(Call("GetJobLog", badFilter, alice_).Error(), 1);

    const SOAPAnswer refused = Call("GetJobRelations", "", "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(refused.Error(), 100);
    EXPECT_EQ(refused.Answer().getArray("Jobs").getNumberOfElements(), 0u);
}

// Each job's controlResult is what that job returns when controlled, and the cases expect these
// results as answer codes 702, 703, 900 and 2. Other cases expect 203 for an unknown job ID, 1 for
// a missing JobID and 600 for carol on every operation. An empty client ID also gets 600, and the
// last client ID gets 100.
TEST_F(JobOperationsTest, ControlCodes) {
    const std::string carol = Login("carol", "carol-pw");
    ASSERT_FALSE(carol.empty());
    AddJob("1", u"alice");
    AddJob("2", u"alice", [](TestJobData& d) { d.controlResult = kPriorityAtMaximum; });
    AddJob("3", u"alice", [](TestJobData& d) { d.controlResult = kJobIsProcessing; });
    AddJob("4", u"alice", [](TestJobData& d) { d.controlResult = kPriorityAtMinimum; });
    AddJob("5", u"alice", [](TestJobData& d) { d.controlResult = kNotSupported; });
    struct Case {
        std::string operation;
        std::string members;
        std::string clientID;
        int error;
    };
    const std::string job1 = StringMember("JobID", "1");
    const std::vector<Case> cases = {
        {"PutJobOnHold", job1, alice_, 0},
        {"ReleaseJob", job1, alice_, 0},
        {"IncreasePriority", StringMember("JobID", "2"), alice_, 702},
        {"DecreasePriority", StringMember("JobID", "4"), alice_, 703},
        {"DeleteServerJob", StringMember("JobID", "3"), alice_, 900},
        {"AbortServerJob", StringMember("JobID", "5"), alice_, 2},
        {"PutJobOnHold", StringMember("JobID", "404"), alice_, 203},
        {"DeleteServerJob", "", alice_, 1},
        {"IncreasePriority", job1, carol, 600},
        {"DecreasePriority", job1, carol, 600},
        {"PutJobOnHold", job1, carol, 600},
        {"ReleaseJob", job1, carol, 600},
        {"DeleteServerJob", job1, carol, 600},
        {"AbortServerJob", job1, carol, 600},
        {"ReleaseJob", job1, "", 600},
        {"AbortServerJob", job1, "00000000-0000-4000-8000-000000000000", 100},
    };
    for (const Case& c : cases) {
        const SOAPAnswer answer = Call(c.operation, c.members, c.clientID);
        ASSERT_TRUE(answer.HasAnswer()) << c.operation;
        // Every control operation answers with its own name plus "Answer" as the message type,
        // even when refused.
        EXPECT_EQ(answer.Answer().getString("MessageType"), c.operation + "Answer");
        EXPECT_EQ(answer.Error(), c.error) << c.operation << " " << c.members;
    }
    // Refused calls never reached the job.
    EXPECT_EQ(JobData("1").controlCalls, (std::vector<std::string>{"PutJobOnHold", "ReleaseJob"}));
    // Job 2 recorded the call even though it returned an error code, so a failing result still
    // counts as having reached the job.
    EXPECT_EQ(JobData("2").controlCalls, (std::vector<std::string>{"IncreasePriority"}));
}

// Alice sees every job's options, including bob's job 4. Job 4's attention result is an error
// code, and its options array comes back empty instead of listing "Hidden".
TEST_F(JobOperationsTest, AttentionOptions) {
    const std::string bob = Login("bob", "bob-pw");
    ASSERT_FALSE(bob.empty());
    AddJob("20", u"alice", [](TestJobData& d) { d.attentionOptions = {u"Continue", u"Stop"}; });
    AddJob("3", u"alice", [](TestJobData& d) {
        d.attentionOptions = {u"Continue"};
        d.controlResult = static_cast<VessaError>(700);
    });
    AddJob("4", u"bob", [](TestJobData& d) {
        d.attentionOptions = {u"Hidden"};
        d.attentionResult = kWorkflowSystemUnreachable;
    });
    const SOAPAnswer options = Call("GetJobAttentionOptions", "", alice_);
    ASSERT_TRUE(options.HasAnswer());
    EXPECT_EQ(options.Answer().getString("MessageType"), "GetJobAttentionOptionsAnswer");
    EXPECT_EQ(options.Error(), -1);
    const KelSOAP::SOAPArray& jobs = options.Answer().getArray("Jobs");
    // IDs are in byte order, so "20" precedes "3".
    EXPECT_EQ(JobIDs(jobs), (std::vector<std::string>{"20", "3", "4"}));
    const KelSOAP::SOAPArray& first = jobs.getStruct(0).getArray("JobAttentionOptions");
    ASSERT_EQ(first.getNumberOfElements(), 2u);
    EXPECT_EQ(first.getUni16String(1), u"Stop");
    EXPECT_EQ(jobs.getStruct(2).getArray("JobAttentionOptions").getNumberOfElements(), 0u);
    // Filtering to an unknown ID gives an empty Jobs array, but the code is still -1.
    const SOAPAnswer none = Call("GetJobAttentionOptions", Filter({}, {"77"}), alice_);
    EXPECT_EQ(none.Answer().getArray("Jobs").getNumberOfElements(), 0u);
    EXPECT_EQ(none.Error(), -1);

    // Bob executes "Continue" on jobs 3 and 20, both owned by alice. Each job reports its own
    // state: 0 for job 20, and 700 for job 3, which was set up with controlResult 700. The
    // answer's overall code stays -1.
    const SOAPAnswer executed =
        Call("ExecuteJobAttentionOption",
             Filter({}, {"3", "20"}) + StringMember("ExecuteJobAttentionOption", "Continue"), bob);
    ASSERT_TRUE(executed.HasAnswer());
    EXPECT_EQ(executed.Error(), -1);
    const KelSOAP::SOAPArray& states = executed.Answer().getArray("Jobs");
    EXPECT_EQ(JobIDs(states), (std::vector<std::string>{"20", "3"}));
    EXPECT_EQ(states.getStruct(0).getInt("ExecuteAttentionOptionState"), 0);
    EXPECT_EQ(states.getStruct(1).getInt("ExecuteAttentionOptionState"), 700);
    // Job 20 recorded the option together with the executing user, bob. Job 4 was outside the
    // filter and recorded nothing.
    const TestJobData job20 = JobData("20");
    ASSERT_EQ(job20.executedOptions.size(), 1u);
    EXPECT_EQ(job20.executedOptions[0].first, u"Continue");
    EXPECT_EQ(job20.executedOptions[0].second, u"bob");
    EXPECT_TRUE(JobData("4").executedOptions.empty());

    // Without the ExecuteJobAttentionOption member the call fails with 1.
    EXPECT_EQ(Call("ExecuteJobAttentionOption", Filter({}, {"3"}), bob).Error(), 1);
    // The empty client ID is refused with 600, and the count check below confirms that no further
    // option reached job 20.
    const SOAPAnswer refused = Call("ExecuteJobAttentionOption",
                                    StringMember("ExecuteJobAttentionOption", "Continue"), "");
    EXPECT_EQ(refused.Error(), 600);
    EXPECT_EQ(refused.Answer().getArray("Jobs").getNumberOfElements(), 0u);
    EXPECT_EQ(JobData("20").executedOptions.size(), 1u);
    // Without a filter the option goes to every job.
    const SOAPAnswer everyJob = Call("ExecuteJobAttentionOption",
                                     StringMember("ExecuteJobAttentionOption", "Stop"), alice_);
    EXPECT_EQ(JobIDs(everyJob.Answer().getArray("Jobs")),
              (std::vector<std::string>{"20", "3", "4"}));
}

// One text with markup, an entity, a CDATA terminator, quotes and non-ASCII characters is placed
// in the owner, name, log and option fields. This checks that every answer stays parseable and
// returns the text unchanged.
TEST_F(JobOperationsTest, AnswersStayWellFormedWhateverTheTexts) {
    const std::u16string nasty = u"<a href=\"x\">&amp; ]]> \u00e9\u4e2d '\"";
    AddJob("1", nasty, [&](TestJobData& d) {
        d.name = nasty;
        d.hasLog = true;
        d.log = {{Vessa::JobLogItem::kError, nasty, "<t>", nasty}};
        d.attentionOptions = {nasty};
    });
    const SOAPAnswer info = Call("GetJobInfo", StringArrayMember("JobLogIDList", {"1"}), alice_);
    // The raw body is printed on failure, so the malformed part of the answer can be seen.
    ASSERT_TRUE(info.HasAnswer()) << info.http.body;
    EXPECT_EQ(info.Answer().getArray("Jobs").getStruct(0).getUni16String("JobName"), nasty);
    EXPECT_EQ(info.Answer()
                  .getArray("UpdatedLogInfo")
                  .getStruct(0)
                  .getArray("JobLog")
                  .getStruct(0)
                  .getUni16String("JobLogText"),
              nasty);
    const SOAPAnswer options = Call("GetJobAttentionOptions", "", alice_);
    ASSERT_TRUE(options.HasAnswer()) << options.http.body;
    EXPECT_EQ(options.Answer()
                  .getArray("Jobs")
                  .getStruct(0)
                  .getArray("JobAttentionOptions")
                  .getUni16String(0),
              nasty);
}

}  // namespace
}  // namespace SOAPTest
