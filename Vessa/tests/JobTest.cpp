/*
 * Checks the base Vessa::Job defaults and result codes through a subclass that adds nothing. It
 * also checks the batching of change messages under Suspend/Resume, how ResubmitMainFile and
 * GetParameters forward their arguments, JobFileKeyword naming and compounding, and the defaults
 * of logs, relations, queues and VessaError values. Most tests walk a table of cases, with
 * SCOPED_TRACE naming the failing row.
 */
#include "VessaTestSupport.h"

#include <Vessa/JobLog.h>
#include <Vessa/JobRelations.h>
#include <Vessa/VessaParameters.h>

#include <gtest/gtest.h>

using namespace VessaTest;
using Events = std::vector<std::string>;

namespace {

// Inherits only the constructors, so every call reaches the base class's own behaviour.
class BareJob : public Vessa::Job {
public:
    using Job::Job;
};

TEST(Job, DefaultsOfABareJob) {
    // Database ID 4 differs from the 1 used elsewhere, so the check below shows the job takes its
    // ID from this database.
    Vessa::Database db(4);
    BareJob job(db, "J1", "P1");
    EXPECT_EQ(job.GetJobID(), "J1");
    EXPECT_EQ(job.GetParentJobID(), "P1");
    EXPECT_EQ(job.GetDatabaseID(), 4u);
    EXPECT_EQ(&job.GetDatabase(), &db);
    EXPECT_TRUE(job.GetName().empty());
    EXPECT_TRUE(job.GetWorkflowName().empty());
    EXPECT_TRUE(job.GetWorkflowStepName().empty());
    EXPECT_TRUE(job.GetAttentionString().empty());
    EXPECT_TRUE(job.GetOwner().empty());
    EXPECT_TRUE(job.GetMISJobID().empty());
    EXPECT_TRUE(job.GetMISJobPartID().empty());
    EXPECT_TRUE(job.GetJobCreationDate().empty());
    EXPECT_EQ(job.GetProgress(), 0.0);
    EXPECT_EQ(job.GetJobStatus(), 0);
    EXPECT_EQ(job.GetRunStatus(), 0);
    // Priority starts at 50 and the sequence number at -1, not at zero like the other fields.
    EXPECT_EQ(job.GetPriority(), 50u);
    EXPECT_EQ(job.GetSequenceNumber(), -1);
    EXPECT_FALSE(job.HasValidJobLog());
    EXPECT_FALSE(job.HasValidJobRelations());
}

TEST(Job, ResultCodesOfABareJob) {
    Vessa::Database db(4);
    BareJob job(db, "J1", "");
    Vessa::JobReferencePtr reference;
    std::vector<Vessa::JobFileKeyword> keywords;
    std::vector<int> exists;
    Vessa::ParametersPtr parameters;
    // Each lambda captures the locals above by reference, so the out parameters have somewhere to
    // go; every row must answer kNotSupported.
    const std::vector<std::pair<const char*, std::function<VessaError()>>> notSupported = {
        {"PutJobOnHold", [&] { return job.PutJobOnHold(); }},
        {"ReleaseJob", [&] { return job.ReleaseJob(); }},
        {"IncreasePriority", [&] { return job.IncreasePriority(); }},
        {"DecreasePriority", [&] { return job.DecreasePriority(); }},
        {"DeleteServerJob", [&] { return job.DeleteServerJob(); }},
        {"AbortServerJob", [&] { return job.AbortServerJob(); }},
        {"GetPrimaryFile", [&] { return job.GetPrimaryFile(reference); }},
        {"GetFileKeywords", [&] { return job.GetFileKeywords(keywords); }},
        {"DoFileKeywordsExist", [&] { return job.DoFileKeywordsExist({"Main"}, exists); }},
        {"GetJobReference", [&] { return job.GetJobReference("Main", reference); }},
        {"ResubmitFiles", [&] { return job.ResubmitFiles({}, {}, false); }},
        {"ResubmitMainFile",
         [&] { return job.ResubmitMainFile(KelSys::FileSpec("/tmp/x"), true); }},
        {"SetParameters", [&] { return job.SetParameters(parameters); }},
        {"ExecuteAttentionOption", [&] { return job.ExecuteAttentionOption(u"Go", u"user"); }},
        {"ExecuteAttentionOption without user", [&] { return job.ExecuteAttentionOption(u"Go"); }},
    };
    for (const auto& [name, call] : notSupported) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), kNotSupported);
    }
    // The four that answer success, leaving log and relation pointers as they were.
    class Log : public Vessa::JobLog {};
    // A distinct object whose address is compared after the call, showing the base class leaves
    // the caller's pointer alone.
    Vessa::JobLogPtr log(new Log());
    Vessa::JobLog* logBefore = log.get();
    EXPECT_EQ(job.GetJobLog(log), kNoError);
    EXPECT_EQ(log.get(), logBefore);
    class Relations : public Vessa::JobRelations {};
    Vessa::JobRelationsPtr relations(new Relations());
    Vessa::JobRelations* relationsBefore = relations.get();
    EXPECT_EQ(job.GetJobRelations(relations), kNoError);
    EXPECT_EQ(relations.get(), relationsBefore);
    // Supplies its own group list; GetParameters and GetParametersFromPreviousSubmit still empty
    // the pointer, unlike the log and relations calls.
    class Set : public Vessa::VessaParameters {
        Vessa::ParametersGroupList groups;
        Vessa::ParametersGroupList& GetGroupListSelf() override { return groups; }
    };
    parameters.reset(new Set());
    EXPECT_EQ(job.GetParameters(parameters), kNoError);
    EXPECT_FALSE(parameters);
    parameters.reset(new Set());
    EXPECT_EQ(job.GetParametersFromPreviousSubmit({"de"}, parameters), kNoError);
    EXPECT_FALSE(parameters);
}

TEST(Job, OutParametersOfABareJob) {
    Vessa::Database db(4);
    BareJob job(db, "J1", "");
    // A stale entry shows the out list is cleared rather than appended to, even when the call
    // answers kNotSupported.
    std::vector<uni16string> list{u"stale"};
    job.GetSeparationList(list);
    EXPECT_TRUE(list.empty());
    list = {u"stale"};
    job.GetLayerList(list);
    EXPECT_TRUE(list.empty());
    list = {u"stale"};
    EXPECT_EQ(job.GetAttentionOptions(list), kNotSupported);
    EXPECT_TRUE(list.empty());
}

// One row: a name for SCOPED_TRACE, a script run on a fresh job and log, and the exact log it must
// leave. Scripts add marker events to show where delivery falls relative to Resume.
struct BroadcastCase {
    const char* name;
    std::function<void(FakeJob&, EventLog&)> run;
    Events expected;
};

TEST(Job, ChangeMessagesWithSuspension) {
    const std::vector<BroadcastCase> cases = {
        {"two changes without suspension",
         [](FakeJob& j, EventLog&) {
             j.Changed();
             j.Changed();
         },
         {"R <- job J Vzjc -", "R <- job J Vzjc -"}},
        {"one suspension delivers once at the resume",
         [](FakeJob& j, EventLog& log) {
             // Suspension holds change messages; both changes collapse into one message, delivered
             // only after "resume" is logged.
             j.Suspend();
             j.Changed();
             j.Changed();
             log.Add("resume");
             j.Resume();
         },
         {"resume", "R <- job J Vzjc -"}},
        {"nested suspensions deliver after the outer resume",
         [](FakeJob& j, EventLog& log) {
             j.Suspend();
             j.Changed();
             j.Suspend();
             j.Changed();
             // The inner Resume only lowers the nesting count, so nothing is sent until the outer
             // one.
             j.Resume();
             log.Add("inner resumed");
             j.Resume();
         },
         {"inner resumed", "R <- job J Vzjc -"}},
        {"unpaired resume does nothing and does not count below zero",
         [](FakeJob& j, EventLog&) {
             // If unpaired resumes counted below zero, the following Changed would be held;
             // instead it is delivered at once.
             j.Resume();
             j.Resume();
             j.Changed();
         },
         {"R <- job J Vzjc -"}},
        {"suspension without a change sends nothing",
         [](FakeJob& j, EventLog&) {
             j.Suspend();
             j.Resume();
         },
         {}},
    };
    // Each case gets its own log, database and job, so suspension state can't leak between rows.
    for (const BroadcastCase& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog log;
        Vessa::Database db(1);
        FakeJob job(db, "J");
        auto r = Trace::Make(log, "R");
        job.AddReceiver(r);
        c.run(job, log);
        EXPECT_EQ(log.Events(), c.expected);
    }
}

TEST(Job, ResubmitMainFilePassesOneMainKeywordAndOneFile) {
    Vessa::Database db(1);
    FakeJob job(db, "J");
    // Makes FakeJob record the arguments ResubmitMainFile passes on instead of answering as the
    // base does.
    job.overrideResubmit = true;
    const KelSys::FileSpec file("/data/in/report.pdf");
    // The second round shows the recorded keyword and file lists hold one entry each, with nothing
    // accumulating across calls.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(job.ResubmitMainFile(file, true), kNoError);
        ASSERT_EQ(job.resubmittedKeywords.size(), 1u);
        const Vessa::JobFileKeyword& keyword = job.resubmittedKeywords.front();
        EXPECT_EQ(keyword.GetKeyName(), "Main");
        EXPECT_TRUE(keyword.IsPrimary());
        EXPECT_FALSE(keyword.IsParameter());
        EXPECT_FALSE(keyword.IsCompound());
        EXPECT_EQ(job.resubmittedFiles, std::vector<KelSys::FileSpec>{file});
    }
}

class LanguageJob : public Vessa::Job {
public:
    using Job::Job;
    std::vector<std::string> languages;

protected:
    // Records the languages that the public GetParameters passed down.
    VessaError GetParametersSelf(const std::vector<std::string>& given,
                                 Vessa::ParametersPtr&) override {
        languages = given;
        return kNoError;
    }
};

TEST(Job, GetParametersWithoutLanguagesUsesTheUsersLanguages) {
    Vessa::Database db(1);
    LanguageJob job(db, "J", "");
    Vessa::ParametersPtr parameters;
    // Example: "de_DE.UTF-8:fr" is split at colons, and each entry's ".UTF-8" suffix is dropped,
    // giving {"de_DE", "fr"}.
    setenv("LANGUAGE", "de_DE.UTF-8:fr", 1);
    job.GetParameters(parameters);
    // Unset right after the call so no other test sees the variable.
    unsetenv("LANGUAGE");
    EXPECT_EQ(job.languages, (std::vector<std::string>{"de_DE", "fr"}));
    // An explicit language list is passed through unchanged.
    job.GetParameters({"it"}, parameters);
    EXPECT_EQ(job.languages, std::vector<std::string>{"it"});
}

TEST(JobFileKeyword, IsOriginal) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"x.Original.pdf", true}, {"Page.Original", true}, {"xOriginal", false},
        {"x.original", false},    {"x.ORIGINAL", false},   {"", false},
    };
    for (const auto& [name, original] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Vessa::JobFileKeyword(name, false, false).IsOriginal(), original);
    }
}

TEST(JobFileKeyword, ConstructorsAndCompound) {
    const Vessa::JobFileKeyword empty;
    EXPECT_TRUE(empty.GetKeyName().empty());
    EXPECT_FALSE(empty.IsPrimary() || empty.IsParameter() || empty.IsCompound());
    const Vessa::JobFileKeyword simple("Main", true, true);
    EXPECT_FALSE(simple.IsCompound());
    EXPECT_TRUE(simple.IsParameter());
    // The compound form takes member keywords instead of a parameter flag, so it reports
    // IsParameter false while keeping primary.
    const Vessa::JobFileKeyword compound("All", true,
                                         {simple, Vessa::JobFileKeyword("Aux", false, true)});
    EXPECT_TRUE(compound.IsCompound());
    EXPECT_FALSE(compound.IsParameter());
    EXPECT_TRUE(compound.IsPrimary());
    // A copy carries the member list, and its setters change only the copy.
    Vessa::JobFileKeyword copy = compound;
    EXPECT_EQ(copy.memberKeywords.size(), 2u);
    EXPECT_EQ(copy.memberKeywords[1].GetKeyName(), "Aux");
    copy.SetKeyName("Other");
    copy.SetPrimary(false);
    copy.SetParameter(true);
    EXPECT_EQ(copy.GetKeyName(), "Other");
    EXPECT_FALSE(copy.IsPrimary());
    EXPECT_TRUE(copy.IsParameter());
}

TEST(JobRecords, DefaultsOfLogsAndRelations) {
    class Log : public Vessa::JobLog {};
    class Relations : public Vessa::JobRelations {};
    Log log;
    Relations relations;
    EXPECT_TRUE(log.IsValid());
    EXPECT_TRUE(log.GetItemList().empty());
    EXPECT_TRUE(relations.IsValid());
    EXPECT_TRUE(relations.GetRelationList().empty());
    Vessa::JobLogItem item;
    EXPECT_EQ(item.GetStatus(), 0);
    EXPECT_EQ(item.GetOriginalStatus(), 0);
    EXPECT_TRUE(item.GetText().empty());
    EXPECT_TRUE(item.GetTimeStamp().empty());
    EXPECT_TRUE(item.GetWorkflowStepName().empty());
    Vessa::JobRelation relation;
    // A default relation has type 5, not zero, and match status kIrrelevant.
    EXPECT_EQ(relation.GetRelationType(), 5);
    EXPECT_EQ(relation.GetMatchStatus(), Vessa::JobRelation::kIrrelevant);
    EXPECT_TRUE(relation.GetRelatedJobID().empty());
    EXPECT_TRUE(relation.GetDescriptiveName().empty());
}

TEST(Queue, DefaultsAndChangeMessage) {
    EventLog log;
    FakeQueue queue("Q1", u"step@flow");
    // FakeQueue reports database ID 7.
    EXPECT_EQ(queue.GetDatabaseID(), 7u);
    EXPECT_TRUE(queue.GetEnabledUsers().empty());
    Vessa::ParametersPtr parameters;
    EXPECT_EQ(queue.GetParameters(parameters), kNoError);
    EXPECT_FALSE(parameters);
    std::vector<uni16string> separations{u"Magenta", u"Cyan"};
    // The base sort leaves the order as given; Magenta stays ahead of Cyan.
    queue.SortSeparations(separations);
    EXPECT_EQ(separations, (std::vector<uni16string>{u"Magenta", u"Cyan"}));
    auto r = Trace::Make(log, "R");
    queue.AddReceiver(r);
    queue.BroadcastModified();
    queue.BroadcastModified();
    // Queue broadcasts are not collapsed; two calls give two messages.
    EXPECT_EQ(log.Events(), (Events{"R <- queue Q1 Vzqc -", "R <- queue Q1 Vzqc -"}));
}

TEST(VessaError, CarriesCodesThatAreNotNamed) {
    // A VessaError can hold a value with no named enumerator and gives it back unchanged when cast
    // to int.
    const VessaError code = static_cast<VessaError>(801);
    EXPECT_EQ(static_cast<int>(code), 801);
    EXPECT_EQ(kJobIsProcessing, 900);
    EXPECT_EQ(kMainFileCopyFailed, 405);
}

}  // namespace
