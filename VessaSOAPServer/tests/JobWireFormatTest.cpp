/*
 * Tests the job wire-format helpers directly, without a running service. It covers enum-to-text
 * mappings, building job, log and relation structs from TestJob objects, the round trip of nested
 * file keywords, and turning file URLs into file specs. The model tests share a fixture that owns
 * one TestDatabase, and each TestJob is built against it from TestJobData. The checks fix which
 * members are present or omitted and what out-of-range enum values turn into.
 */
#include "TestFiles.h"
#include "TestJobModel.h"

#include <VessaSOAPServer/JobWireFormat.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/SOAPStruct.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace SOAPTest {
namespace {

TEST(JobWireFormat, EnumerationTexts) {
    using Vessa::LogStatusForm;
    // Out-of-range values fall back to the unknown name: index 6 of the job status and index 8 of
    // the run status give the same text as 0.
    const std::vector<std::string> jobStatus = {"kUnknownJobStatus", "kSuccess", "kInfo",
                                                "kWarning",          "kError",   "kFatalError",
                                                "kUnknownJobStatus"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(Vessa::JobStatusName(i), jobStatus[i]) << i;
    const std::vector<std::string> runStatus = {
        "kUnknownRunStatus", "kIdle",     "kHold",     "kProcessing",      "kDone",
        "kNeedsAttention",   "kDeleting", "kAborting", "kUnknownRunStatus"};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(Vessa::RunStatusName(i), runStatus[i]) << i;
    // Index 5 differs by form: kJobInfo gives "kStatusUndefined" and kJobLog gives "kMilestone".
    // Index 6 is undefined in both forms.
    const std::vector<std::string> info = {"kStatusUndefined", "kInformation", "kWarning",
                                           "kError",           "kFatal",       "kStatusUndefined",
                                           "kStatusUndefined"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Vessa::LogStatusName(i, LogStatusForm::kJobInfo), info[i]) << i;
        EXPECT_EQ(Vessa::LogStatusName(i, LogStatusForm::kJobLog),
                  i == 5 ? std::string("kMilestone") : info[i])
            << i;
    }
    const std::vector<std::string> relation = {"kSubJob",   "kDerivedSubJob",   "kEmbeddedSubJob",
                                               "kSuperJob", "kDerivedSuperJob", "kUndefined"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Vessa::RelationTypeName(i), relation[i]) << i;
    // A negative relation type also yields kUndefined. Match status 4 reads as kIrrelevant, the
    // same as 3.
    EXPECT_EQ(Vessa::RelationTypeName(-1), std::string("kUndefined"));
    const std::vector<std::string> match = {"kFound", "kWrongLocation", "kNotFound", "kIrrelevant",
                                            "kIrrelevant"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Vessa::MatchStatusName(i), match[i]) << i;
}

class JobWireFormatModel : public ::testing::Test {
protected:
    TestDatabase database_;
};

TEST_F(JobWireFormatModel, JobStructLeavesOutAnEmptyParent) {
    TestJobData data;
    data.name = u"Brochure";
    data.priority = 70;
    data.progress = 0.5;
    // Status 6 is out of range and is expected as kUnknownJobStatus.
    data.jobStatus = static_cast<Vessa::Job::JobStatus>(6);
    TestJob orphan(database_, "7", data);
    // The parent is set only after orphan was built, and the assertions expect orphan to have no
    // ParentJobID.
    data.parentJobID = "3";
    TestJob child(database_, "8", data);
    KelSOAP::SOAPArray jobs;
    Vessa::JobToSOAP(orphan, jobs);
    Vessa::JobToSOAP(child, jobs);
    const KelSOAP::SOAPStruct& first = jobs.getStruct(0);
    EXPECT_FALSE(first.hasParameter("ParentJobID"));
    // Every other member is expected even when empty or defaulted; only ParentJobID is
    // conditional.
    for (const char* member :
         {"JobID", "JobJobStatus", "JobRunStatus", "JobName", "JobWorkflowName",
          "JobWorkflowStepName", "JobOwner", "JobProgress", "JobAttentionString", "JobCreationDate",
          "JobPriority", "JobSequenceNumber", "MISJobID", "MISJobPartID"}) {
        EXPECT_TRUE(first.hasParameter(member)) << member;
    }
    EXPECT_EQ(first.getString("JobJobStatus"), "kUnknownJobStatus");
    EXPECT_EQ(first.getString("JobRunStatus"), "kIdle");
    EXPECT_EQ(first.getInt("JobPriority"), 70);
    // An unset sequence number is expected as -1.
    EXPECT_EQ(first.getInt("JobSequenceNumber"), -1);
    EXPECT_DOUBLE_EQ(first.getDouble("JobProgress"), 0.5);
    EXPECT_EQ(jobs.getStruct(1).getString("ParentJobID"), "3");
}

TEST_F(JobWireFormatModel, LogAndRelationsForms) {
    TestJobData data;
    data.hasLog = true;
    data.log = {{Vessa::JobLogItem::kMilestone, u"done", "t1", u"Step"},
                {Vessa::JobLogItem::kWarning, u"careful", "t2", u""}};
    data.hasRelations = true;
    data.relations = {{Vessa::JobRelation::kSuperJob, Vessa::JobRelation::kIrrelevant, "9", u"P"}};
    TestJob job(database_, "5", data);
    KelSOAP::SOAPArray logs;
    // JobLogToSOAP appends one struct for the job and uses the kJobInfo form. So the milestone
    // item reads kStatusUndefined, while JobLogOriginalStatus keeps the item's own status.
    Vessa::JobLogToSOAP(job, logs);
    ASSERT_EQ(logs.getNumberOfElements(), 1u);
    const KelSOAP::SOAPArray& items = logs.getStruct(0).getArray("JobLog");
    EXPECT_EQ(items.getStruct(0).getString("JobLogStatus"), "kStatusUndefined");
    EXPECT_EQ(items.getStruct(1).getString("JobLogOriginalStatus"), "kWarning");
    EXPECT_EQ(items.getStruct(0).getUni16String("JobWorkflowStepName"), u"Step");
    // Building the same log with the kJobLog form gives kMilestone for the first item.
    Vessa::JobLogPtr log;
    ASSERT_EQ(job.GetJobLog(log), kNoError);
    EXPECT_EQ(Vessa::JobLogStruct(job, *log, Vessa::LogStatusForm::kJobLog)
                  .getArray("JobLog")
                  .getStruct(0)
                  .getString("JobLogStatus"),
              "kMilestone");
    KelSOAP::SOAPArray relations;
    Vessa::JobRelationsToSOAP(job, relations);
    const KelSOAP::SOAPStruct& relation =
        relations.getStruct(0).getArray("JobRelations").getStruct(0);
    EXPECT_EQ(relation.getString("JobRelationType"), "kSuperJob");
    EXPECT_EQ(relation.getString("JobRelationMatchStatus"), "kIrrelevant");
    EXPECT_EQ(relation.getString("JobRelationJobID"), "9");

    // GetJobInfo's forms append nothing for a non-zero code, even with data.
    data.logResult = kJobLogUnavailable;
    data.relationsResult = kNotSupported;
    TestJob failing(database_, "6", data);
    KelSOAP::SOAPArray none;
    Vessa::JobLogToSOAP(failing, none);
    Vessa::JobRelationsToSOAP(failing, none);
    // Neither call appended anything for the failing job, although it carries a log and relations.
    EXPECT_EQ(none.getNumberOfElements(), 0u);
}

// Builds a nested keyword list: Document holds Pages (which holds Page.1) and Page.1 directly,
// followed by a flat Log keyword.
TEST(JobWireFormat, KeywordsRoundTrip) {
    const Vessa::JobFileKeyword leaf("Page.1", false, true);
    const Vessa::JobFileKeyword inner("Pages", false, std::vector<Vessa::JobFileKeyword>{leaf});
    const Vessa::JobFileKeyword outer("Document", true,
                                      std::vector<Vessa::JobFileKeyword>{inner, leaf});
    const std::vector<Vessa::JobFileKeyword> keywords = {
        outer, Vessa::JobFileKeyword("Log", false, false)};
    KelSOAP::SOAPArray array;
    Vessa::FileKeywordsToSOAP(keywords, array);
    // A keyword without members gets no MemberKeys member.
    EXPECT_TRUE(array.getStruct(0).getBoolean("Compound"));
    EXPECT_FALSE(array.getStruct(1).hasParameter("MemberKeys"));
    std::vector<Vessa::JobFileKeyword> back;
    Vessa::FileKeywordsFromSOAP(array, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].GetKeyName(), "Document");
    EXPECT_TRUE(back[0].IsPrimary());
    ASSERT_EQ(back[0].memberKeywords.size(), 2u);
    ASSERT_EQ(back[0].memberKeywords[0].memberKeywords.size(), 1u);
    EXPECT_EQ(back[0].memberKeywords[0].memberKeywords[0].GetKeyName(), "Page.1");
    EXPECT_TRUE(back[0].memberKeywords[0].memberKeywords[0].IsParameter());
    EXPECT_FALSE(back[1].IsCompound());

    // A struct marked Compound but lacking MemberKeys makes reading throw a SOAPException.
    KelSOAP::SOAPStruct broken;
    broken.setString("KeyName", "X");
    broken.setBoolean("MainFile", false);
    broken.setBoolean("Compound", true);
    broken.setBoolean("Parameter", false);
    KelSOAP::SOAPArray brokenArray;
    brokenArray.insertStruct(broken);
    std::vector<Vessa::JobFileKeyword> ignored;
    EXPECT_THROW(Vessa::FileKeywordsFromSOAP(brokenArray, ignored),
                 KelSOAP::Exceptions::SOAPException);
    // "Compound" false: "MemberKeys" is not looked for.
    broken.setBoolean("Compound", false);
    KelSOAP::SOAPArray simple;
    simple.insertStruct(broken);
    ignored.clear();
    EXPECT_NO_THROW(Vessa::FileKeywordsFromSOAP(simple, ignored));
    EXPECT_EQ(ignored.size(), 1u);
}

// Relative names resolve against base. Conversion stops at the first missing file, so "c.pdf"
// after the missing "b.pdf" is never added and the result is false.
TEST(JobWireFormat, FileURLsStopAtTheFirstMissingFile) {
    const testsupport::TempDir temp("jobwire");
    const std::filesystem::path& folder = temp.Path();
    std::ofstream(folder / "a.pdf") << "a";
    std::ofstream(folder / "c.pdf") << "c";
    const KelSys::FileSpec base(folder, true);
    KelSOAP::SOAPArray urls;
    urls.insertString("a.pdf");
    urls.insertString("b.pdf");
    urls.insertString("c.pdf");
    std::vector<KelSys::FileSpec> files;
    EXPECT_FALSE(Vessa::JobFileURLsToFileSpecs(urls, base, files));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].GetPath().filename(), "a.pdf");

    KelSOAP::SOAPArray good;
    good.insertString("c.pdf");
    good.insertString("file://" + (folder / "a.pdf").string());
    files.clear();
    EXPECT_TRUE(Vessa::JobFileURLsToFileSpecs(good, base, files));
    EXPECT_EQ(files.size(), 2u);
    files.clear();
    // An empty array counts as success and yields no files.
    EXPECT_TRUE(Vessa::JobFileURLsToFileSpecs(KelSOAP::SOAPArray(), base, files));
    EXPECT_TRUE(files.empty());
}

}  // namespace
}  // namespace SOAPTest
