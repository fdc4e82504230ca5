// The answers of the job list, job info (with logs and relations) and queue parameter
// operations, byte for byte as the front sends them, against answers kept in
// tests/data/golden. Any change to how answers are built or written must leave them alone.
#include "SOAPTestHelpers.h"
#include "TestParameters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace SOAPTest {
namespace {

// Without DOVEL_SOURCE_DIR the path is relative to the working directory, so the test must then
// run from the source root.
std::filesystem::path GoldenFile(const std::string& name) {
    const char* root = std::getenv("DOVEL_SOURCE_DIR");
    return std::filesystem::path(root != nullptr ? root : ".") / "VessaSOAPServer" / "tests" /
           "data" / "golden" / (name + ".xml");
}

// A missing or unreadable file yields an empty string rather than an error.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// On a difference the answer is kept beside the build for a diff.
void ExpectGolden(const std::string& name, const HTTPAnswer& answer) {
    ASSERT_EQ(answer.status, 200) << name << ": " << answer.statusLine;
    const std::string expected = ReadFile(GoldenFile(name));
    // An empty golden text counts as a difference even when the answer is empty too, so a missing
    // golden file always fails.
    if (!expected.empty() && answer.body == expected) return;
    // Finds the first differing byte; when one text is a prefix of the other, this is the shorter
    // one's size.
    std::size_t at = 0;
    while (at < expected.size() && at < answer.body.size() && expected[at] == answer.body[at]) ++at;
    const char* binary = std::getenv("DOVEL_BINARY_DIR");
    // Written under DOVEL_BINARY_DIR, or the working directory without it, so it can be copied
    // over the golden file once the change is intended.
    const std::filesystem::path kept =
        std::filesystem::path(binary != nullptr ? binary : ".") / "golden-actual" / (name + ".xml");
    std::filesystem::create_directories(kept.parent_path());
    std::ofstream(kept, std::ios::binary) << answer.body;
    ADD_FAILURE() << name << " differs from byte " << at << " on (sizes " << expected.size()
                  << " and " << answer.body.size() << "); the answer is in " << kept;
}

// Texts that exercise escaping and the UTF-16 conversion: markup characters, white space
// that must survive, characters beyond the BMP, a lone surrogate and an embedded NUL (the
// conversion stops there).
const std::vector<uni16string> kTexts = {
    u"",
    u"Brochure 7",
    u"a & b < c > \"d\" 'e'",
    u"line\r\nbreak\ttab",
    u"caf\u00E9 \u65E5\u672C \U0001F600",
    u"lone \xD800 surrogate",
    std::u16string(u"cut\0here", 8),
    u"]]> <![CDATA[",
};

// Eight values, indexed by i % 8, so each of the eight jobs gets its own: zero, a tiny and a huge
// value, a negative one, a repeating fraction and infinity, to pin down how doubles are written.
const std::vector<double> kProgress = {
    0.0, 0.5, 1e-7, 123456789.0, -2.5, 100.0, 33.333333333, std::numeric_limits<double>::infinity(),
};

class GoldenAnswerTest : public SOAPServiceTest {
protected:
    void SetUp() override {
        SOAPServiceTest::SetUp();
        alice_ = Login("alice", "alice-pw");
        ASSERT_FALSE(alice_.empty());
    }

    // Eight jobs whose IDs sort by bytes ("10" before "9"), each with other texts, numbers
    // and states; some with logs and relations of every status and type.
    void AddJobs() {
        // Each job gets the ID at its index; "a&b" also checks escaping in IDs.
        const std::vector<std::string> ids = {"9",      "10",     "100",    "a&b",
                                              "J-0004", "J-0005", "J-0006", "J-0007"};
        for (std::size_t i = 0; i < ids.size(); ++i) {
            TestJobData d;
            const std::size_t n = kTexts.size();
            // Jobs 1, 4 and 7 name job "9" as their parent; the others have none.
            d.parentJobID = i % 3 == 1 ? ids[0] : std::string();
            // The texts are shifted by one per field, so that with n = 8 each field of each job
            // differs; for i = 5 the name is kTexts[5] and the workflow name is kTexts[6].
            d.name = kTexts[i % n];
            d.owner = i % 2 == 0 ? u"alice" : u"bob";
            d.workflowName = kTexts[(i + 1) % n];
            d.workflowStepName = kTexts[(i + 2) % n];
            d.attentionString = kTexts[(i + 3) % n];
            d.misJobID = kTexts[(i + 4) % n];
            d.misJobPartID = kTexts[(i + 5) % n];
            // Jobs 3 and 7 have an empty creation date; the others get a date whose minute is
            // their index.
            d.creationDate = i % 4 == 3 ? "" : "2026-12-14T08:0" + std::to_string(i) + ":00Z";
            d.progress = kProgress[i % kProgress.size()];
            // The job states cycle over 0 to 6, so job 7 wraps back to 0; the run states 0 to 7
            // each appear once.
            d.jobStatus = static_cast<Vessa::Job::JobStatus>(i % 7);
            d.runStatus = static_cast<Vessa::Job::RunStatus>(i % 9);
            // Job 5 carries the largest 32-bit priority, to check that it is written unsigned; the
            // others get 0, 10, 20 and so on.
            d.priority = i == 5 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(i * 10);
            // Sequence numbers run from -3 to 4, so negative numbers are written too.
            d.sequenceNumber = static_cast<std::int32_t>(i) - 3;
            if (i % 2 == 0) {
                d.hasLog = true;
                // Jobs 0, 2, 4 and 6 get seven log items each, one per status 0 to 6.
                for (int status = 0; status <= 6; ++status) {
                    d.log.push_back({static_cast<Vessa::JobLogItem::Status>(status),
                                     kTexts[(i + static_cast<std::size_t>(status)) % n],
                                     "2026-12-14 08:00:0" + std::to_string(status),
                                     kTexts[(i + 1 + static_cast<std::size_t>(status)) % n]});
                }
            }
            if (i == 4) d.logResult = kJobLogUnavailable;  // a log with a code
            // Jobs 0, 1, 3, 4, 6 and 7 get six relations, one per type 0 to 5; the match status is
            // type % 5, so type 5 repeats status 0, and relation type t points at ids[t].
            if (i % 3 != 2) {
                d.hasRelations = true;
                for (int type = 0; type <= 5; ++type) {
                    d.relations.push_back({static_cast<Vessa::JobRelation::RelationType>(type),
                                           static_cast<Vessa::JobRelation::MatchStatus>(type % 5),
                                           ids[static_cast<std::size_t>(type) % ids.size()],
                                           kTexts[(i + static_cast<std::size_t>(type)) % n]});
                }
            }
            if (i == 6) d.relations.clear();  // relations, but none listed
            Database().AddTestJob(d, ids[i]);
        }
    }

    HTTPAnswer Call(const std::string& operation, const std::string& members) {
        return CallSOAP(Port(), operation, StringMember("ClientID", alice_) + members).http;
    }

    std::string alice_;
};

TEST_F(GoldenAnswerTest, JobList) {
    AddJobs();
    ExpectGolden("GetJobList", Call("GetJobList", ""));
    ExpectGolden(
        "GetJobList-filtered",
        Call("GetJobList", StructMember("JobFilter", StringArrayMember("JobOwners", {"bob"}))));
    ExpectGolden("GetJobList-unknown-client",
                 CallSOAP(Port(), "GetJobList",
                          StringMember("ClientID", "00000000-0000-4000-8000-000000000000"))
                     .http);
}

TEST_F(GoldenAnswerTest, JobInfoWithLogsAndRelations) {
    // Taken before any job exists, so it pins down the answer for an empty job list.
    ExpectGolden("GetJobInfo-empty", Call("GetJobInfo", ""));
    AddJobs();
    ExpectGolden("GetJobInfo", Call("GetJobInfo", ""));
    const std::vector<std::string> all = {"9",      "10",     "100",    "a&b",   "J-0004",
                                          "J-0005", "J-0006", "J-0007", "nobody"};
    // Asks for the logs and relations of all eight jobs plus "nobody", an ID no job has.
    ExpectGolden("GetJobInfo-logs-relations",
                 Call("GetJobInfo", StringArrayMember("JobLogIDList", all) +
                                        StringArrayMember("JobRelationsIDList", all)));
    ExpectGolden("GetJobLog", Call("GetJobLog", ""));
    ExpectGolden("GetJobRelations", Call("GetJobRelations", ""));
    ExpectGolden("GetJobInfo-unknown-client",
                 CallSOAP(Port(), "GetJobInfo",
                          StringMember("ClientID", "00000000-0000-4000-8000-000000000000"))
                     .http);
}

TEST_F(GoldenAnswerTest, QueueParameters) {
    TestQueueData params;
    // Markup characters in the queue name, and parameters of every edit type, check escaping and
    // each parameter kind in the answer.
    params.name = u"Params & <more>";
    params.parameters = ParametersFromJson(EveryEditTypeParametersJson());
    ASSERT_TRUE(Database().AddTestQueue("Params", params));
    TestQueueData plain;
    plain.name = kTexts[4];
    // Plain has no parameters of its own, names Params as its auxiliary queue and uses the
    // single-file submit mode; its name carries characters beyond the BMP.
    plain.auxQueues = {"Params"};
    plain.submitMode = Vessa::Queue::kSubmitSingleFile;
    ASSERT_TRUE(Database().AddTestQueue("Plain", plain));
    ExpectGolden("GetQueueParameters",
                 Call("GetQueueParameters", StringMember("QueueID", "Params")));
    ExpectGolden("GetQueueParameters-none",
                 Call("GetQueueParameters", StringMember("QueueID", "Plain")));
    ExpectGolden("GetQueueList", Call("GetQueueList", ""));
}

}  // namespace
}  // namespace SOAPTest
