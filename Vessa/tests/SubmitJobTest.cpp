/*
 * Tests Vessa::SubmitJob through FakeSubmit objects created by queues, using real files in a
 * TempDir. Execute is checked row by row: it checks the queue and files, derives a job name, calls
 * the fake's execute hook and turns the result into a log line. In every row it ends with empty
 * file lists and an invalid base folder, and it deletes the base folder when the delete flag is
 * set. Other tests cover the submission's subscription to its queue, the warning for several main
 * files, setters and properties, and the copy and access rules of KelProp::BasicProperties.
 */
#include "VessaTestSupport.h"

#include <Vessa/BasicProperties.h>

#include <gtest/gtest.h>

using namespace VessaTest;
using Events = std::vector<std::string>;

namespace {

// A type not derived from std::exception, used to see what Execute lets through.
struct NonStandardFailure {};

// A submission made by a queue of a database, over real files.
class SubmitFixture : public ::testing::Test {
protected:
    // Adds Q1 to the database and keeps a raw pointer to it, plus a submission created by that
    // queue.
    SubmitFixture() {
        queue = new FakeQueue("Q1", u"step@flow");
        db.AddQueue(queue);
        submission = std::static_pointer_cast<FakeSubmit>(queue->CreateSubmitJob());
    }
    // An absolute path is used as given, a name under missing/ names a file that is never created,
    // and any other name is created in the temp dir.
    KelSys::FileSpec File(const std::string& name) {
        if (name.rfind("/", 0) == 0) return KelSys::FileSpec(name.c_str());
        if (name.rfind("missing/", 0) == 0) return dir.Spec(name);
        return dir.MakeFile(name);
    }

    // Members are built in declaration order, so log and dir exist before db and outlive it.
    EventLog log{KelSys::DebugLog::kLevelTrace};
    TempDir dir;
    Vessa::Database db{1};
    FakeQueue* queue = nullptr;
    std::shared_ptr<FakeSubmit> submission;
};

// A table row: how to set up a new submission, what its hook returns or throws, and the expected
// code, final log line, hook call, name and base-folder deletions.
struct ExecuteCase {
    const char* name;
    bool queuePresent;
    std::vector<std::string> mainFiles;
    std::vector<std::string> auxiliaryFiles;
    uni16string presetName;
    std::function<VessaError(Vessa::Job**)> outcome;
    bool deleteFlag;
    // Expected:
    int code;
    std::string line;
    bool selfCalled;
    uni16string nameAfter;
    int deleteCalls;
};

// Casts a plain number to VessaError so that rows can use codes outside the named constants.
VessaError Returns(int code) {
    return static_cast<VessaError>(code);
}

// The queue is checked first and the main files next; the name is derived only after that, so a
// missing main file leaves the name empty, while a missing auxiliary file is found after the name
// is set. Names come from the stem of a single main file, the shared folder of several, or Job
// when there is neither. Codes 100, 401, 404 and 405 log their own messages, other codes a generic
// one quoting the number, and a std::exception gives kUnknownError with its text.
TEST_F(SubmitFixture, ExecuteTable) {
    const auto ok = [](Vessa::Job**) { return kNoError; };
    const std::vector<ExecuteCase> cases = {
        {"no queue",
         false,
         {"report.pdf"},
         {},
         u"",
         ok,
         true,
         kQueueNotFound,
         "L0 ERROR: Submit failed: Could not find queue",
         false,
         u"",
         1},
        {"missing main file keeps the name empty",
         true,
         {"report.pdf", "missing/x.pdf"},
         {},
         u"",
         ok,
         true,
         kMainFileMissing,
         "L0 ERROR: Submit failed: One or more main files do not exist",
         false,
         u"",
         1},
        {"missing auxiliary file after the name is derived",
         true,
         {"report.pdf"},
         {"missing/aux.icc"},
         u"",
         ok,
         false,
         kAuxiliaryFileMissing,
         "L0 ERROR: Submit failed: One or more auxiliary files do not exist",
         false,
         u"report",
         0},
        {"one main file gives its stem",
         true,
         {"report.pdf"},
         {"aux.icc"},
         u"",
         ok,
         true,
         kNoError,
         "L3 Submit successful",
         true,
         u"report",
         1},
        {"two files in one folder give the folder's name",
         true,
         {"in/a.pdf", "in/b.pdf"},
         {},
         u"",
         ok,
         false,
         kNoError,
         "L3 Submit successful",
         true,
         u"in",
         0},
        {"a preset name stays",
         true,
         {"in/a.pdf", "in/b.pdf"},
         {},
         u"Given",
         ok,
         false,
         kNoError,
         "L3 Submit successful",
         true,
         u"Given",
         0},
        {"no common folder below the root gives Job",
         true,
         {"/dev/null", "a.pdf"},
         {},
         u"",
         ok,
         false,
         kNoError,
         "L3 Submit successful",
         true,
         u"Job",
         0},
        {"no main files gives Job",
         true,
         {},
         {},
         u"",
         ok,
         false,
         kNoError,
         "L3 Submit successful",
         true,
         u"Job",
         0},
        {"unreachable",
         true,
         {"a.pdf"},
         {},
         u"",
         [](auto) { return Returns(100); },
         false,
         100,
         "L0 ERROR: Submit failed: failed to connect to workflow system",
         true,
         u"a",
         0},
        {"main file missing later",
         true,
         {"a.pdf"},
         {},
         u"",
         [](auto) { return Returns(401); },
         false,
         401,
         "L0 ERROR: Submit failed: Main file doesn't exist",
         true,
         u"a",
         0},
        {"spool folder",
         true,
         {"a.pdf"},
         {},
         u"",
         [](auto) { return Returns(404); },
         true,
         404,
         "L0 ERROR: Submit failed: spoolfolder not found",
         true,
         u"a",
         1},
        {"copy failed",
         true,
         {"a.pdf"},
         {},
         u"",
         [](auto) { return Returns(405); },
         false,
         405,
         "L0 ERROR: Submit failed: copying Main file failed",
         true,
         u"a",
         0},
        {"any other code",
         true,
         {"a.pdf"},
         {},
         u"",
         [](auto) { return Returns(7); },
         false,
         7,
         "L0 ERROR: Submit failed (error 7)",
         true,
         u"a",
         0},
        {"standard exception",
         true,
         {"a.pdf"},
         {},
         u"",
         [](Vessa::Job**) -> VessaError { throw std::runtime_error("boom"); },
         true,
         kUnknownError,
         "L0 ERROR: Submit failed: boom",
         true,
         u"a",
         1},
    };
    for (const ExecuteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own queue and submission, so rows share only the fixture's log and
        // temp dir.
        auto* caseQueue = new FakeQueue("case", u"s@w");
        db.AddQueue(caseQueue);
        auto s = std::static_pointer_cast<FakeSubmit>(caseQueue->CreateSubmitJob());
        // Deleting the queue before Execute makes the submission forget it, which gives the
        // no-queue row.
        if (!c.queuePresent) db.DeleteQueue(caseQueue);
        for (const std::string& name : c.mainFiles) s->AddMainFile(File(name));
        for (const std::string& name : c.auxiliaryFiles) s->AddAuxiliaryFile(u"aux", File(name));
        s->SetName(c.presetName);
        s->SetBaseFolder(dir.Spec("base"), c.deleteFlag);
        s->execute = c.outcome;
        // Cleared after setup, so only Execute's two lines are compared: the submitting line and
        // the outcome line.
        log.Clear();
        Vessa::Job* newJob = nullptr;
        EXPECT_EQ(s->Execute(&newJob), c.code);
        EXPECT_EQ(log.Events(), (Events{"L2 Submitting files", c.line}));
        EXPECT_EQ(s->executeCalls, c.selfCalled ? 1 : 0);
        EXPECT_EQ(s->GetName(), c.nameAfter);
        EXPECT_EQ(s->deleteBaseFolderCalls, c.deleteCalls);
        EXPECT_EQ(s->MainFileCount(), 0u);
        EXPECT_EQ(s->AuxiliaryFileCount(), 0u);
        EXPECT_FALSE(s->BaseFolderValid());
        if (c.selfCalled) {
            // mainFilesSeen shows how many files were still listed when the hook ran, so the lists
            // are cleared only after the hook.
            EXPECT_EQ(s->mainFilesSeen, c.mainFiles.size());
        }
        // Removes this row's queue so that the next row starts with only the fixture's queue.
        if (c.queuePresent) db.DeleteQueue(caseQueue);
    }
}

// The job pointer that Execute hands back is the one the hook wrote.
TEST_F(SubmitFixture, NewJobComesFromExecuteSelf) {
    FakeJob made(db, "NEW");
    submission->execute = [&made](Vessa::Job** newJob) {
        *newJob = &made;
        return kNoError;
    };
    Vessa::Job* newJob = nullptr;
    EXPECT_EQ(submission->Execute(&newJob), kNoError);
    EXPECT_EQ(newJob, &made);
}

// An exception not derived from std::exception leaves Execute before the clean-up: the base folder
// is neither deleted nor reset, and the main file stays listed.
TEST_F(SubmitFixture, NonStandardExceptionPassesThroughWithoutCleanUp) {
    submission->AddMainFile(dir.MakeFile("a.pdf"));
    submission->SetBaseFolder(dir.Spec("base"), true);
    submission->execute = [](Vessa::Job**) -> VessaError { throw NonStandardFailure(); };
    Vessa::Job* newJob = nullptr;
    EXPECT_THROW(submission->Execute(&newJob), NonStandardFailure);
    EXPECT_EQ(submission->deleteBaseFolderCalls, 0);
    EXPECT_EQ(submission->MainFileCount(), 1u);
    EXPECT_TRUE(submission->BaseFolderValid());
}

TEST_F(SubmitFixture, DeleteFlagNeedsAValidBaseFolder) {
    // With an invalid base folder, the delete flag causes no deletion.
    submission->SetBaseFolder(KelSys::FileSpec(), true);
    Vessa::Job* newJob = nullptr;
    EXPECT_EQ(submission->Execute(&newJob), kNoError);
    EXPECT_EQ(submission->deleteBaseFolderCalls, 0);
}

// The first Execute empties the lists, so the second gives the hook no files; the name derived the
// first time stays.
TEST_F(SubmitFixture, SecondExecuteRunsWithEmptyLists) {
    submission->AddMainFile(dir.MakeFile("a.pdf"));
    Vessa::Job* newJob = nullptr;
    EXPECT_EQ(submission->Execute(&newJob), kNoError);
    EXPECT_EQ(submission->Execute(&newJob), kNoError);
    EXPECT_EQ(submission->executeCalls, 2);
    EXPECT_EQ(submission->mainFilesSeen, 0u);
    EXPECT_EQ(submission->GetName(), u"a");
}

// Deleting the queue reaches the subscribed submission and clears its queue pointer; Execute then
// returns kQueueNotFound without calling the hook.
TEST_F(SubmitFixture, DeletedQueueIsForgottenAndExecuteAnswersQueueNotFound) {
    EXPECT_TRUE(queue->IsReceiver(submission));
    EXPECT_EQ(submission->Queue(), queue);
    db.DeleteQueue(queue);
    EXPECT_EQ(submission->Queue(), nullptr);
    submission->AddMainFile(dir.MakeFile("a.pdf"));  // still added, without the mode check
    EXPECT_EQ(submission->MainFileCount(), 1u);
    Vessa::Job* newJob = nullptr;
    EXPECT_EQ(submission->Execute(&newJob), kQueueNotFound);
    EXPECT_EQ(submission->executeCalls, 0);
}

// A delete message from a queue other than its own leaves the submission's queue as it was.
TEST_F(SubmitFixture, OtherQueuesDeletionIsIgnored) {
    auto* other = new FakeQueue("Q2", u"x@y");
    db.AddQueue(other);
    other->AddReceiver(submission);
    db.DeleteQueue(other);
    EXPECT_EQ(submission->Queue(), queue);
}

// CopyOf keeps the queue pointer but does not subscribe the copy, so only the original hears about
// that queue's deletion.
TEST_F(SubmitFixture, CopyIsNotSubscribed) {
    auto copy = submission->CopyOf();
    EXPECT_EQ(copy->Queue(), queue);
    EXPECT_FALSE(queue->IsReceiver(copy));
    EXPECT_TRUE(queue->IsReceiver(submission));
}

// In the default mode, adding the same file twice keeps one entry and logs nothing; the second
// distinct file logs the warning once, and a third adds no further warning.
TEST_F(SubmitFixture, AddMainFileWarning) {
    const std::string warning =
        "L2 WARNING: Submitting multiple files to a queue that doesn't support it";
    const KelSys::FileSpec a = dir.MakeFile("a.pdf");
    const KelSys::FileSpec b = dir.MakeFile("b.pdf");
    const KelSys::FileSpec c = dir.MakeFile("c.pdf");
    log.Clear();
    submission->AddMainFile(a);
    submission->AddMainFile(a);
    EXPECT_TRUE(log.Events().empty());
    EXPECT_EQ(submission->MainFileCount(), 1u);
    submission->AddMainFile(b);
    EXPECT_EQ(log.Events(), Events{warning});
    submission->AddMainFile(c);
    EXPECT_EQ(log.Events(), Events{warning});
    EXPECT_EQ(submission->MainFileCount(), 3u);

    // A submission created after this setting takes several main files without a warning.
    queue->SetSubmitMode(Vessa::Queue::kSubmitMultipleFiles);
    auto multi = std::static_pointer_cast<FakeSubmit>(queue->CreateSubmitJob());
    log.Clear();
    multi->AddMainFile(a);
    multi->AddMainFile(b);
    EXPECT_TRUE(log.Events().empty());
}

// The submit mode is stored as given, even for a value outside the named ones. GetSeparationList
// replaces the caller's vector, and SetParameters accepts a null pointer.
TEST_F(SubmitFixture, SettersAndProperties) {
    EXPECT_EQ(submission->GetFileImportMode(), Vessa::SubmitJob::kFileImportDefault);
    submission->SetFileImportMode(Vessa::SubmitJob::kFileImportUseSuppliedFiles);
    EXPECT_EQ(submission->GetFileImportMode(), Vessa::SubmitJob::kFileImportUseSuppliedFiles);
    EXPECT_EQ(submission->GetSubmitMode(), 0);
    submission->SetSubmitMode(static_cast<Vessa::SubmitJob::SubmitMode>(3));
    EXPECT_EQ(submission->GetSubmitMode(), 3);
    submission->SetSeparationList({u"Cyan", u"Black"});
    std::vector<uni16string> separations{u"stale"};
    submission->GetSeparationList(separations);
    EXPECT_EQ(separations, (std::vector<uni16string>{u"Cyan", u"Black"}));
    Vessa::ParametersPtr none;
    EXPECT_TRUE(submission->SetParameters(none));

    EXPECT_FALSE(submission->HasProperty(u"Color"));
    submission->SetProperty(u"Color", u"Red");
    submission->SetProperty(u"Color", u"Blue");
    EXPECT_EQ(submission->GetProperty(u"Color"), u"Blue");
    // Getting an absent name returns empty text and also creates the entry, so HasProperty is true
    // after it.
    EXPECT_EQ(submission->GetProperty(u"Absent"), u"");
    EXPECT_TRUE(submission->HasProperty(u"Absent"));
}

// --- the property bag ---

struct Counted {
    // alive counts live objects and copies counts copy constructions, which shows how the property
    // bag clones and frees its values.
    static int alive;
    static int copies;
    int value = 0;
    Counted() { ++alive; }
    explicit Counted(int v) : value(v) { ++alive; }
    Counted(const Counted& other) : value(other.value) {
        ++alive;
        ++copies;
    }
    // Assignment is defaulted and not counted, so copies tracks only copy construction.
    Counted& operator=(const Counted& other) = default;
    ~Counted() { --alive; }
};
int Counted::alive = 0;
int Counted::copies = 0;

TEST(BasicProperties, CopyClonesAndAssignmentReplaces) {
    // The counters are static and shared between tests, so alive starts from zero here; copies is
    // only compared with its earlier value.
    Counted::alive = 0;
    {
        KelProp::BasicProperties<uni16string> a;
        a.Set(u"one", Counted(1));
        a.Set(u"two", Counted(2));
        ASSERT_EQ(Counted::alive, 2);
        KelProp::BasicProperties<uni16string> b(a);
        EXPECT_EQ(Counted::alive, 4);
        b.Get<Counted>(u"one").value = 10;
        EXPECT_EQ(a.Get<Counted>(u"one").value, 1);  // a deep copy

        KelProp::BasicProperties<uni16string> c;
        c.Set(u"three", Counted(3));
        EXPECT_EQ(Counted::alive, 5);
        c = a;
        EXPECT_EQ(Counted::alive, 6);  // "three" deleted, two clones made
        EXPECT_FALSE(c.Has(u"three"));
        EXPECT_EQ(c.Get<Counted>(u"two").value, 2);

        const int copiesBefore = Counted::copies;
        auto& self = c;
        // Self-assignment makes no copies and frees nothing.
        c = self;
        EXPECT_EQ(Counted::copies, copiesBefore);
        EXPECT_EQ(Counted::alive, 6);
    }
    // Leaving the scope destroys the three bags and every value they held.
    EXPECT_EQ(Counted::alive, 0);
}

// Get of an absent name inserts a default-constructed value of the requested type; a later Get for
// another type throws std::bad_cast, while Set with another type replaces the value.
TEST(BasicProperties, GetOfAbsentNameInsertsAndWrongTypeThrows) {
    KelProp::BasicProperties<uni16string> bag;
    EXPECT_EQ(bag.Get<uni16string>(u"x"), u"");
    EXPECT_TRUE(bag.Has(u"x"));
    EXPECT_THROW(bag.Get<int>(u"x"), std::bad_cast);
    bag.Set(u"x", 5);  // another type replaces the value
    EXPECT_EQ(bag.Get<int>(u"x"), 5);
}

}  // namespace
