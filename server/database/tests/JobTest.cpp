// The job's fields from task records, events and checkpoints; its log and relations.
#include "DatabaseTestSupport.h"

#include <core/DV_TProxies.h>

#include <Vessa/JobLog.h>
#include <Vessa/JobRelations.h>

#include <KelSys/DebugLog.h>
#include <NQLocalization/Loc.h>

namespace DatabaseTest {
namespace {

using Vessa::Job;

// No handlers are installed here; the tests that talk to the TaskManager script it themselves
// through Fakes::SetTaskManager.
class JobTest : public ::testing::Test {
protected:
    void SetUp() override {
        Fakes::Reset();
        mDatabase = MakeDatabase();
        mJob = std::make_unique<DV_TJob>(*mDatabase, NQ_TString("T1"), NQ_TString());
        // Counts the job's messages so tests can check how many changes each update announces.
        mCounter = Listen(*mJob);
    }
    uint32_t Changes() const { return mCounter->Count(Vessa::kJobChangedMessage); }

    std::unique_ptr<DV_TDatabase> mDatabase;
    std::unique_ptr<DV_TJob> mJob;
    std::shared_ptr<MessageCounter> mCounter;
};

TEST_F(JobTest, ExecutionStatesMapToJobAndRunStatus) {
    struct Case {
        int state;
        int jobStatus;
        int runStatus;
        double progress;
    };
    // Start from processing with job status success and progress 40.
    const Case cases[] = {
        {-1, Job::kSuccess, Job::kHold, 0.4},
        {0, Job::kSuccess, Job::kDone, 1.0},
        {1, Job::kWarning, Job::kDone, 1.0},
        {2, Job::kError, Job::kDone, 1.0},
        {3, Job::kError, Job::kDone, 1.0},
        {4, Job::kFatalError, Job::kDone, 1.0},
        {5, Job::kFatalError, Job::kDone, 1.0},
        {127, Job::kSuccess, Job::kProcessing, 0.4},
        {6, 0, 0, 0.4},
        {126, 0, 0, 0.4},
        {128, 0, 0, 0.4},
        {-2, 0, 0, 0.4},
    };
    // Each case uses a fresh job so no state leaks between cases. -1 puts the job on hold and
    // keeps its progress. 0 to 5 finish it with progress 1.0, going from success through warning
    // and error to fatal error. 127 keeps it processing. Any other number is expected to set both
    // statuses to 0, keep the progress, and still announce a change.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        DV_TJob job(*mDatabase, NQ_TString("E"), NQ_TString());
        job.SetJobStatus(Job::kSuccess);
        job.SetRunStatus(Job::kProcessing);
        job.SetProgress(40);
        auto counter = Listen(job);
        job.SetExecState(c.state);
        EXPECT_EQ(job.GetJobStatus(), c.jobStatus);
        EXPECT_EQ(job.GetRunStatus(), c.runStatus);
        EXPECT_DOUBLE_EQ(job.GetProgress(), c.progress);
        // Every state except 127 announces exactly one change.
        EXPECT_EQ(counter->Count(Vessa::kJobChangedMessage), c.state == 127 ? 0u : 1u);
    }
}

TEST_F(JobTest, FinalStateAgainWhileDoneKeepsProgress) {
    // The first 0 finishes the job. Repeating it while done neither resets the 70 in between to
    // 1.0 nor announces a change.
    mJob->SetExecState(0);
    mJob->SetProgress(70);
    mCounter->Clear();
    mJob->SetExecState(0);
    EXPECT_DOUBLE_EQ(mJob->GetProgress(), 0.7);
    EXPECT_EQ(Changes(), 0u);
}

TEST_F(JobTest, PrioritiesMapToLevels) {
    // Priorities fall onto levels 20 apart: 127 gives 0, 126 gives 20, 50 gives 40, 0, 1 and 49
    // all give 60, -50 gives 80 and -128 gives 100. PriorityOfLevel maps a level index back, 2
    // giving 50.
    const std::pair<int8_t, uint32_t> cases[] = {{127, 0}, {126, 20}, {50, 40},    {0, 60},
                                                 {49, 60}, {-50, 80}, {-128, 100}, {1, 60}};
    for (const auto& [priority, expected] : cases) {
        mJob->SetPriority(priority);
        EXPECT_EQ(mJob->GetPriority(), expected) << int(priority);
    }
    EXPECT_EQ(DV_TJob::PriorityOfLevel(2), 50);
}

TEST_F(JobTest, OwnerDropsOnlyTheServersOwnHost) {
    // The host is cut at the last "@" and dropped only when it is the server's own host, a
    // trailing dot ignored. So "a@b@…" keeps "a@b", while a text whose own host sits in the middle
    // stays whole.
    const std::pair<const char*, const char16_t*> cases[] = {
        {"anna", u"anna"},
        {"anna@127.0.0.1", u"anna"},
        {"anna@127.0.0.1.", u"anna"},
        {"anna@press.example", u"anna@press.example"},
        {"a@b@127.0.0.1", u"a@b"},
        {"a@127.0.0.1@press", u"a@127.0.0.1@press"},
    };
    for (const auto& [user, owner] : cases) {
        mJob->SetOwner(NQ_TString(user));
        EXPECT_EQ(mJob->GetOwner(), owner) << user;
    }
    // Host names are compared in lower case and without a trailing dot.
    EXPECT_EQ(NormalizeHost(NQ_TString("Press.Example.")), NQ_TString("press.example"));
}

TEST_F(JobTest, AttentionPlaceholdersChangeNeitherUserNorOwner) {
    mJob->SetOwner(NQ_TString("carla"));
    for (const char* placeholder : {"Any user...", "Task Owner..."}) {
        mCounter->Clear();
        mJob->SetAttentionString(NQ_TString("Approve?"));
        mJob->SetTodoID(NQ_TString(std::string("todo-") + placeholder));
        mJob->SetAttentionUser(NQ_TUserInfo(NQ_TString(placeholder), NQ_TString()));
        EXPECT_EQ(mJob->GetOwner(), u"carla");
        EXPECT_EQ(mJob->GetRunStatus(), Job::kNeedsAttention);
        EXPECT_EQ(mJob->GetAttentionString(), u"Approve?");
    }
    // A real user replaces the owner: the bare name for the server's own host, name@host for any
    // other.
    mJob->SetAttentionUser(NQ_TUserInfo(NQ_TString("olaf"), NQ_TString("127.0.0.1")));
    EXPECT_EQ(mJob->GetOwner(), u"olaf");
    mJob->SetAttentionUser(NQ_TUserInfo(NQ_TString("olaf"), NQ_TString("other")));
    EXPECT_EQ(mJob->GetOwner(), u"olaf@other");
}

TEST_F(JobTest, TaskRowIsOneChangeMessage) {
    TaskSpec spec{.id = "T1",
                  .created = 1700000000,
                  .user = "anna",
                  .execState = 0,
                  .priority = 50,
                  .progress = 30};
    // One record announces one change, however many fields it sets.
    mJob->UpdateFromTaskRow(TaskRow(spec));
    EXPECT_EQ(Changes(), 1u);
    // Name, workflow, step and MIS ID are not in the spec, so they come from what TaskRow fills
    // in.
    EXPECT_EQ(mJob->GetName(), u"job.pdf");
    EXPECT_EQ(mJob->GetWorkflowName(), u"Standard PDF");
    EXPECT_EQ(mJob->GetWorkflowStepName(), u"Preflight");
    EXPECT_EQ(mJob->GetMISJobID(), u"LH-1");
    // Priority 50 reads as level 40.
    EXPECT_EQ(mJob->GetPriority(), 40u);
    EXPECT_EQ(mJob->GetJobStatus(), Job::kSuccess);
    EXPECT_EQ(mJob->GetRunStatus(), Job::kDone);
    // Exec state 0 finishes the job, so progress reads 1.0 although the record says 30.
    EXPECT_DOUBLE_EQ(mJob->GetProgress(), 1.0);
    EXPECT_EQ(mJob->GetJobCreationDate(), "2023-11-14T22:13:20.000Z");
    // The record's progress is taken as it stands, also after a final state set 100.
    spec.execState = 127;
    mJob->UpdateFromTaskRow(TaskRow(spec));
    EXPECT_DOUBLE_EQ(mJob->GetProgress(), 0.3);
    mCounter->Clear();
    // The same record a second time announces nothing.
    mJob->UpdateFromTaskRow(TaskRow(spec));
    EXPECT_EQ(Changes(), 0u);
}

TEST_F(JobTest, FailedRowKeepsEarlierFieldsAndAnnouncesThem) {
    NQ_TArray row = TaskRow({.id = "T1", .user = "anna"});
    // A priority that is not an integer throws the cast exception; name and owner, read before it,
    // are kept and announced with one change.
    row[21] = NQ_TAny(NQ_TString("not a priority"));
    EXPECT_THROW(mJob->UpdateFromTaskRow(row), NQ_EIllegalCast);
    EXPECT_EQ(mJob->GetName(), u"job.pdf");
    EXPECT_EQ(mJob->GetOwner(), u"anna");
    EXPECT_EQ(Changes(), 1u);
    NQ_TArray bad = TaskRow({.id = "T1", .name = "other.pdf"});
    // A wrong type in column 8 throws before anything is stored: the name stays at job.pdf and
    // nothing is announced.
    bad[8] = NQ_TAny(NQ_TInt32(3));
    mCounter->Clear();
    EXPECT_THROW(mJob->UpdateFromTaskRow(bad), NQ_EException);
    EXPECT_EQ(mJob->GetName(), u"job.pdf");
    EXPECT_EQ(Changes(), 0u);
}

TEST_F(JobTest, TimeStampsCarryMilliseconds) {
    // The microsecond part is cut to milliseconds, not rounded: 7000 gives .007 and 45999 gives
    // .045.
    EXPECT_EQ(FormatTimeStamp(NQ_TTime(1394010422, 7000)), "2014-03-05T09:07:02.007Z");
    EXPECT_EQ(FormatTimeStamp(NQ_TTime(1394010422, 45999)), "2014-03-05T09:07:02.045Z");
    // A new job's sequence number is -1.
    EXPECT_EQ(mJob->GetSequenceNumber(), -1);
}

TEST_F(JobTest, EventsUpdateStartProgressAndEnd) {
    NQ_TDict started;
    started["Operation"] = NQ_TAny(NQ_TString("Started"));
    started["Started"] = NQ_TAny(NQ_TTime(100));
    mJob->UpdateFromTaskEvent(started);
    EXPECT_EQ(mJob->GetRunStatus(), Job::kProcessing);
    NQ_TDict progress;
    progress["Operation"] = NQ_TAny(NQ_TString("SetProgress"));
    // Progress arrives as a percentage: 55 reads as 0.55.
    progress["Progress"] = NQ_TAny(NQ_TUInt8(55));
    mJob->UpdateFromTaskEvent(progress);
    EXPECT_DOUBLE_EQ(mJob->GetProgress(), 0.55);
    NQ_TDict finished;
    finished["Operation"] = NQ_TAny(NQ_TString("Finished"));
    finished["Ended"] = NQ_TAny(NQ_TTime(200));
    // A Finished status of 2 maps like exec state 2, giving error and done; the whole event
    // announces a single change.
    finished["Status"] = NQ_TAny(NQ_TInt16(2));
    mCounter->Clear();
    mJob->UpdateFromTaskEvent(finished);
    EXPECT_EQ(mJob->GetJobStatus(), Job::kError);
    EXPECT_EQ(mJob->GetRunStatus(), Job::kDone);
    EXPECT_EQ(Changes(), 1u);
}

TEST_F(JobTest, RelationsLinkParentAndChildOnce) {
    DV_TJob parent(*mDatabase, NQ_TString("P"), NQ_TString());
    parent.SetName(NQ_TString("parent.pdf"));
    // The child names P as its parent by ID only. Until SetParentJob links the objects, its single
    // relation has type 5 and is marked irrelevant.
    DV_TJob child(*mDatabase, NQ_TString("C"), NQ_TString("P"));
    child.SetName(NQ_TString("child.pdf"));
    Vessa::JobRelationsPtr relations;
    ASSERT_EQ(child.GetJobRelations(relations), kNoError);
    ASSERT_EQ(relations->GetRelationList().size(), 1u);
    EXPECT_EQ(relations->GetRelationList()[0]->GetRelationType(), 5);
    EXPECT_EQ(relations->GetRelationList()[0]->GetMatchStatus(), Vessa::JobRelation::kIrrelevant);
    child.SetParentJob(&parent);
    // Linking twice is expected to leave a single relation on the child and the child listed once
    // under the parent.
    child.SetParentJob(&parent);
    EXPECT_EQ(relations->GetRelationList()[0]->GetRelationType(), Vessa::JobRelation::kSuperJob);
    EXPECT_EQ(relations->GetRelationList()[0]->GetRelatedJobID(), "P");
    EXPECT_EQ(relations->GetRelationList()[0]->GetDescriptiveName(), u"parent.pdf");
    Vessa::JobRelationsPtr parentRelations;
    parent.GetJobRelations(parentRelations);
    // The parent's list holds two entries, the child being the second, as a derived sub-job under
    // the child's name.
    ASSERT_EQ(parentRelations->GetRelationList().size(), 2u);
    EXPECT_EQ(parentRelations->GetRelationList()[1]->GetRelationType(),
              Vessa::JobRelation::kDerivedSubJob);
    EXPECT_EQ(parentRelations->GetRelationList()[1]->GetDescriptiveName(), u"child.pdf");
    // Unlinking puts the child's relation back to type 5 but does not shrink the parent's list;
    // only RemoveChildJob takes the child out.
    child.SetParentJob(nullptr);
    EXPECT_EQ(relations->GetRelationList()[0]->GetRelationType(), 5);
    EXPECT_EQ(parentRelations->GetRelationList().size(), 2u);
    parent.RemoveChildJob(&child);
    EXPECT_EQ(parentRelations->GetRelationList().size(), 1u);
}

// --- job log ---

NQ_TDict Message(const std::string& text, const char* severity = "INFO") {
    // Builds a message dictionary in the form the TaskManager sends, with a text and a severity
    // string.
    NQ_TDict message;
    message["Message"] = NQ_TAny(NQ_TString(text));
    message["Severity"] = NQ_TAny(NQ_TString(severity));
    return message;
}

class JobLogTest : public JobTest {};

TEST_F(JobLogTest, LoadsInPagesOf500InOrder) {
    TaskManagerScript script;
    // 1200 messages need three pages of 500; the third page still asks for 500, though only 200
    // remain.
    for (int i = 0; i < 1200; ++i)
        script.messages["T1"].push_back(Message("m" + std::to_string(i)));
    Fakes::SetTaskManager(script);
    mJob->SetLoadLogFromTaskManager(true);
    Vessa::JobLogPtr log;
    ASSERT_EQ(mJob->GetJobLog(log), kNoError);
    const auto requests = Fakes::TaskManager().Requests("GetMessages");
    ASSERT_EQ(requests.size(), 3u);
    const std::pair<int, int> pages[] = {{1, 500}, {501, 500}, {1001, 500}};
    for (size_t i = 0; i < 3; ++i) {
        // P2 is the 1-based start and P3 the page size, so the starts are 1, 501 and 1001.
        EXPECT_EQ(IntArgument(requests[i], "P2"), pages[i].first);
        EXPECT_EQ(IntArgument(requests[i], "P3"), pages[i].second);
    }
    ASSERT_EQ(log->GetItemList().size(), 1200u);
    EXPECT_EQ(log->GetItemList()[0]->GetText(), u"m0");
    EXPECT_EQ(log->GetItemList()[1199]->GetText(), u"m1199");
    // A complete load clears the flag, so the next GetJobLog returns the same log object without
    // asking again.
    EXPECT_FALSE(mJob->GetLoadLogFromTaskManager());
    Vessa::JobLogPtr again;
    mJob->GetJobLog(again);
    EXPECT_EQ(again, log);
    EXPECT_EQ(Fakes::TaskManager().Requests("GetMessages").size(), 3u);
}

TEST_F(JobLogTest, StopRules) {
    struct Case {
        const char* name;
        std::function<NQ_TAny(const NQ_TDict&)> answer;
        bool complete;
        size_t entries;
    };
    // How a load ends. An empty answer is incomplete. A total of 0 is complete and empty. A total
    // of 5 with one message, then a page with no messages, stops incomplete holding that one. An
    // answer that is not an array, or a total that is not an integer, counts as complete with
    // nothing loaded.
    const Case cases[] = {
        {"empty answer", [](const NQ_TDict&) { return NQ_TAny(NQ_TArray()); }, false, 0},
        {"no messages", [](const NQ_TDict&) { return NQ_TAny(NQ_TArray{NQ_TAny(NQ_TInt32(0))}); },
         true, 0},
        {"short of total",
         [](const NQ_TDict& r) {
             if (IntArgument(r, "P2") > 1) return NQ_TAny(NQ_TArray{NQ_TAny(NQ_TInt32(5))});
             return NQ_TAny(NQ_TArray{NQ_TAny(NQ_TInt32(5)), NQ_TAny(Message("a"))});
         },
         false, 1},
        {"not an array", [](const NQ_TDict&) { return NQ_TAny(NQ_TString("x")); }, true, 0},
        {"bad total",
         [](const NQ_TDict&) {
             return NQ_TAny(NQ_TArray{NQ_TAny(NQ_TString("x")), NQ_TAny(Message("a"))});
         },
         true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskManagerScript script;
        script.messageOverride = c.answer;
        Fakes::SetTaskManager(script);
        DV_TJobLog log;
        // LoadJobLog returns whether the load is complete.
        EXPECT_EQ(LoadJobLog(NQ_TString("T1"), u"step", std::nullopt, log), c.complete);
        EXPECT_EQ(log.GetItemList().size(), c.entries);
    }
}

TEST_F(JobLogTest, MessagesAreLocalisedFlattenedAndStamped) {
    DV_TJobLog log;
    NQ_TDict withParameters = Message("%1 of %2", "WARNING");
    withParameters["Parameters"] =
        NQ_TAny(NQ_TArray{NQ_TAny(NQ_TString("a")), NQ_TAny(NQ_TInt32(2))});
    withParameters["Created"] = NQ_TAny(NQ_TTime(1394010422, 45000));
    // %1 and %2 are replaced by the parameters in order, the integer as its decimal text.
    log.AddMessage(withParameters, u"step", std::nullopt);
    // An HTML message is flattened to its text, with each link's URL after its label and a colon.
    log.AddMessage(Message(R"(<HTML>Report <A href="file:///r/x.pdf">x.pdf</A> </HTML>)", "ERROR"),
                   u"step", NQ_TTime(0));
    log.AddMessage(Message("plain", "DEBUG"), u"step", std::nullopt);
    NQ_TDict noSeverity;
    noSeverity["Message"] = NQ_TAny(NQ_TString("x"));
    // A message without severity, and one with empty text, are dropped: five added messages leave
    // three items.
    log.AddMessage(noSeverity, u"step", std::nullopt);
    log.AddMessage(Message(""), u"step", std::nullopt);
    NQ_TDict badTime = Message("late");
    badTime["Created"] = NQ_TAny(NQ_TString("yesterday"));
    // A Created entry that is not a time throws and adds nothing.
    EXPECT_THROW(log.AddMessage(badTime, u"step", std::nullopt), NQ_EException);
    const auto& items = log.GetItemList();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->GetText(), u"a of 2");
    // Severities map to statuses: DEBUG 0, INFO 1, WARNING 2, ERROR 3. The original status is kept
    // alongside.
    EXPECT_EQ(items[0]->GetStatus(), 2);
    EXPECT_EQ(items[0]->GetOriginalStatus(), 2);
    EXPECT_EQ(items[0]->GetTimeStamp(), "2014-03-05T09:07:02.045Z");
    EXPECT_EQ(items[1]->GetText(), u"Report x.pdf: file:///r/x.pdf");
    EXPECT_EQ(items[1]->GetStatus(), 3);
    EXPECT_EQ(items[1]->GetTimeStamp(), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(items[2]->GetStatus(), 0);
    // With no time at all, the stamp is an empty string.
    EXPECT_EQ(items[2]->GetTimeStamp(), "");
    EXPECT_EQ(items[2]->GetWorkflowStepName(), u"step");
    EXPECT_EQ(SeverityToStatus(NQ_TString("INFO")), 1);
}

TEST_F(JobLogTest, LongBlankRunLoadsWhole) {
    // A text of "<HTML>" and then 200000 blanks must load in full with its length kept, and the
    // message after it must still arrive.
    const std::string text = "<HTML>" + std::string(200000, ' ');
    TaskManagerScript script;
    script.messages["T1"] = {Message(text), Message("after")};
    Fakes::SetTaskManager(script);
    DV_TJobLog log;
    EXPECT_TRUE(LoadJobLog(NQ_TString("T1"), u"step", std::nullopt, log));
    ASSERT_EQ(log.GetItemList().size(), 2u);
    EXPECT_EQ(log.GetItemList()[0]->GetText().size(), text.size());
}

TEST_F(JobLogTest, OneBadMessageIsSkippedAndCounted) {
    TaskManagerScript script;
    NQ_TDict bad = Message("bad");
    // A severity that is not a string fails this one message: the load logs it, skips it, and
    // still completes with the other two.
    bad["Severity"] = NQ_TAny(NQ_TInt32(1));
    script.messages["T1"] = {Message("a"), bad, Message("c")};
    Fakes::SetTaskManager(script);
    KelSys::DebugLogCapture capture(3);
    DV_TJobLog log;
    EXPECT_TRUE(LoadJobLog(NQ_TString("T1"), u"step", std::nullopt, log));
    EXPECT_EQ(log.GetItemList().size(), 2u);
    EXPECT_TRUE(capture.Contains("Exception adding message to job log"));
}

TEST_F(JobLogTest, EventMessageAlreadyLoadedIsNotAppendedAgain) {
    NQ_TDict message = Message("done");
    message["Created"] = NQ_TAny(NQ_TTime(50));
    TaskManagerScript script;
    script.messages["T1"] = {Message("first"), message};
    Fakes::SetTaskManager(script);
    mJob->SetLoadLogFromTaskManager(true);
    // The message reaches the job by event before the log is filled; the filled log already holds
    // it, so the event's copy is not appended again, leaving 2 items, not 3.
    mJob->AddLogMessage(message);
    Vessa::JobLogPtr log;
    mJob->GetJobLog(log);
    EXPECT_EQ(log->GetItemList().size(), 2u);
    NQ_TDict next = Message("next");
    next["Created"] = NQ_TAny(NQ_TTime(60));
    // Once the log is filled, a message with a later stamp is appended directly.
    mJob->AddLogMessage(next);
    EXPECT_EQ(log->GetItemList().size(), 3u);
}

NQ_TDict Stamped(const std::string& text, int64_t created) {
    // Equal Created seconds make two messages indistinguishable by time, which the log-consistency
    // cases rely on.
    NQ_TDict message = Message(text);
    message["Created"] = NQ_TAny(NQ_TTime(created));
    return message;
}

// A TaskManager whose messages of task T1 change while it answers: a hook runs once an answer
// of "GetMessages" is made, before the server has it, and learns whether it reached the total.
class MessageStore : public std::enable_shared_from_this<MessageStore> {
public:
    explicit MessageStore(std::vector<NQ_TDict> messages) : mMessages(std::move(messages)) {}

    void Add(const NQ_TDict& message) {
        std::lock_guard<std::mutex> lock(mMutex);
        mMessages.push_back(message);
    }
    void SetAfterAnswer(std::function<void(bool whole)> hook) {
        std::lock_guard<std::mutex> lock(mMutex);
        mAfterAnswer = std::move(hook);
    }
    TaskManagerScript Script() {
        TaskManagerScript script;
        // The script's answer holds a shared pointer to the store, so the store stays alive as
        // long as the fake can call it; shared_from_this requires the store to be owned by a
        // shared_ptr already.
        script.messageOverride = [self = shared_from_this()](const NQ_TDict& request) {
            return self->Answer(request);
        };
        return script;
    }

private:
    NQ_TAny Answer(const NQ_TDict& request) {
        std::function<void(bool)> hook;
        NQ_TAny answer;
        bool whole = false;
        {
            // The lock covers building the answer from the current messages and reading the hook,
            // so an Add from another thread cannot change them mid-answer.
            std::lock_guard<std::mutex> lock(mMutex);
            TaskManagerScript script;
            script.messages["T1"] = mMessages;
            answer = Fakes::TaskManagerHandler(script)(NQ_TString("GetMessages"), request);
            // The answer is whole when the requested page reaches past the last message: with two
            // messages, P2 = 1 and P3 = 500 give 501 > 2, so the first page is already whole.
            whole = IntArgument(request, "P2") + IntArgument(request, "P3") >
                    static_cast<int32_t>(mMessages.size());
            hook = mAfterAnswer;
        }
        // The hook runs outside the lock because it may call Add, which takes the same mutex.
        if (hook) hook(whole);
        return answer;
    }

    std::mutex mMutex;
    std::vector<NQ_TDict> mMessages;
    std::function<void(bool)> mAfterAnswer;
};

// The TaskManager stores a message before its event comes, so a log filled from it holds the
// messages whose events came after the filling began: those that wait behind the event or the
// question that fills it, and those still on their way. Where the time stamp cannot tell such a
// message from a new one (created at the latest filled time, an equal entry left), the log asks
// the TaskManager for the messages after the filled ones before it is next served; nowhere else.
// Once served, the log holds each message as often as the TaskManager does.
TEST_F(JobLogTest, EachMessageOfTheTaskManagerIsInTheLogAsOftenAsItHoldsIt) {
    using Texts = std::vector<std::u16string>;
    // When an event reached the server: before the filling began, after its last page was
    // answered but before it ended, or after it ended.
    enum When { kBefore, kDuring, kAfter };
    struct Event {
        NQ_TDict message;
        When when;
    };
    struct Case {
        const char* name;
        bool askedFirst;                    // a question fills the log, else the first event
        std::vector<NQ_TDict> stored;       // what the TaskManager holds when the log is filled
        std::vector<NQ_TDict> storedAfter;  // stored once the filling's last page was answered
        std::vector<Event> events;          // in order
        Texts log;
        size_t asked;  // questions for the messages after the filled ones
    };
    const NQ_TDict ma = Stamped("a", 10), mb = Stamped("b", 20), mc = Stamped("c", 30),
                   md = Stamped("d", 40), later = Stamped("later", 50), same = Stamped("same", 20),
                   a20 = Stamped("a", 20), note = Stamped("note", 20);
    // Two kinds of case expect one follow-up question. In the first, a question fills the log. In
    // the second, a note stamped 20, equal to the a20 filled last, has its event arrive during or
    // after the filling. A late event of a message filled before the latest, distinct stamps,
    // untimed messages or events arriving before the filling began expect none.
    const std::vector<Case> cases = {
        {"behind the event that fills",
         false,
         {ma, mb, mc, md},
         {later},
         {{mb, kBefore}, {mc, kBefore}, {md, kBefore}, {later, kAfter}},
         {u"a", u"b", u"c", u"d", u"later"},
         0},
        {"a late event of a message filled before the latest",
         true,
         {ma, mb, mc},
         {},
         {{mb, kAfter}},
         {u"a", u"b", u"c"},
         0},
        {"the same message twice, both filled",
         false,
         {ma, same, same},
         {},
         {{same, kBefore}, {same, kBefore}},
         {u"a", u"same", u"same"},
         0},
        {"an earlier message the filling lacks",
         false,
         {ma, mc},
         {},
         {{mc, kBefore}, {mb, kBefore}},
         {u"a", u"c", u"b"},
         0},
        {"a message without a time",
         false,
         {ma},
         {},
         {{ma, kBefore}, {Message("untimed"), kAfter}},
         {u"a", u"untimed"},
         0},
        {"the latest filled message, its event after the filling ended",
         true,
         {a20, note},
         {},
         {{note, kAfter}},
         {u"a", u"note"},
         1},
        {"the same while the filling reads",
         true,
         {a20, note},
         {},
         {{note, kDuring}},
         {u"a", u"note"},
         1},
        {"stored again after the last page, its event before the filling ended",
         true,
         {a20, note},
         {note},
         {{note, kDuring}},
         {u"a", u"note", u"note"},
         1},
        {"stored again after the last page, its event after the filling ended",
         true,
         {a20, note},
         {note},
         {{note, kAfter}},
         {u"a", u"note", u"note"},
         1},
        {"both events after the filling, a new message behind them",
         true,
         {a20, note},
         {note, later},
         {{note, kAfter}, {note, kAfter}, {later, kAfter}},
         {u"a", u"note", u"note", u"later"},
         1},
        {"behind the event that fills, stored again meanwhile",
         false,
         {a20, note},
         {note},
         {{note, kBefore}, {note, kAfter}},
         {u"a", u"note", u"note"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<MessageStore>(c.stored);
        std::mutex mutex;
        std::optional<DV_TJobLog::Clock::time_point> during;
        // Fires only at the first whole answer: it stores storedAfter and records the time, which
        // kDuring events then use as their arrival.
        store->SetAfterAnswer([&](bool whole) {
            if (!whole) return;
            std::lock_guard<std::mutex> lock(mutex);
            if (during) return;
            for (const NQ_TDict& message : c.storedAfter) store->Add(message);
            during = DV_TJobLog::Clock::now();
        });
        Fakes::SetTaskManager(store->Script());
        DV_TJob job(*mDatabase, NQ_TString("T1"), NQ_TString());
        job.SetLoadLogFromTaskManager(true);
        // kBefore events are stamped with this time, taken before any filling starts.
        const DV_TJobLog::Clock::time_point before = DV_TJobLog::Clock::now();
        Vessa::JobLogPtr log;
        // With askedFirst, GetJobLog fills the log now; otherwise the first event fills it.
        if (c.askedFirst) {
            ASSERT_EQ(job.GetJobLog(log), kNoError);
        }
        for (const Event& e : c.events) {
            NQ_TDict event;
            event["Operation"] = NQ_TAny(NQ_TString("AddMessage"));
            event["Message"] = NQ_TAny(e.message);
            DV_TJobLog::Clock::time_point arrived = DV_TJobLog::Clock::now();
            if (e.when == kBefore) arrived = before;
            if (e.when == kDuring) {
                std::lock_guard<std::mutex> lock(mutex);
                ASSERT_TRUE(during.has_value());
                arrived = *during;
            }
            job.UpdateFromTaskEvent(event, arrived);
        }
        // In the cases with asked = 1, the question for the messages after the filled ones is
        // expected by the time GetJobLog serves the log here.
        mDatabase->PrepareJobLogs();
        ASSERT_EQ(job.GetJobLog(log), kNoError);
        Texts texts;
        for (const Vessa::JobLogItemPtr& item : log->GetItemList())
            texts.push_back(item->GetText());
        EXPECT_EQ(texts, c.log);
        const auto requests = Fakes::TaskManager().Requests("GetMessages");
        EXPECT_EQ(requests.size(), 1 + c.asked);
        if (c.asked > 0 && requests.size() > 1) {
            // The follow-up starts after the two filled messages, at 3.
            EXPECT_EQ(IntArgument(requests.back(), "P2"), 3);
        }
        // Settled: served again, it asks nothing more.
        mDatabase->PrepareJobLogs();
        EXPECT_EQ(Fakes::TaskManager().Requests("GetMessages").size(), 1 + c.asked);
    }
}

// After a filling found the TaskManager unreachable: no filling for the first pause, each one
// that finds it so again doubles it up to the longest, and an answer ends it.
TEST_F(JobLogTest, FillingsPauseAfterAnUnreachableTaskManager) {
    using Clock = DV_TJobLogPause::Clock;
    using std::chrono::milliseconds;
    const Clock::time_point start = Clock::now();
    DV_TJobLogPause pause;
    EXPECT_TRUE(pause.MayFill(start));
    Clock::time_point at = start;
    // Each unreachable finding pauses fillings: first 100 ms, then doubled to 200, then capped at
    // 350 and held there.
    for (const int ms : {100, 200, 350, 350}) {
        SCOPED_TRACE(ms);
        pause.Unreachable(100, 350, at);
        EXPECT_FALSE(pause.MayFill(at));
        // The pause still blocks one millisecond before its end and lifts exactly at it.
        EXPECT_FALSE(pause.MayFill(at + milliseconds(ms - 1)));
        at += milliseconds(ms);
        EXPECT_TRUE(pause.MayFill(at));
    }
    // An answer clears the pause and resets the doubling, so the next finding starts again at 100
    // ms.
    pause.Answered();
    EXPECT_TRUE(pause.MayFill(start));
    pause.Unreachable(100, 350, at);
    EXPECT_FALSE(pause.MayFill(at + milliseconds(99)));
    EXPECT_TRUE(pause.MayFill(at + milliseconds(100)));
}

TEST_F(JobLogTest, UnreachableTaskManagerKeepsTheMark) {
    TaskManagerScript script;
    script.messageOverride = [](const NQ_TDict&) -> NQ_TAny {
        NQ_THROW(NQ_EException(NQ_TString("down")));
    };
    Fakes::SetTaskManager(script);
    mJob->SetLoadLogFromTaskManager(true);
    KelSys::DebugLogCapture capture(1);
    // HasValidJobLog still reports true although the load failed; the exception is logged, and
    // unlike after a complete load the flag stays set.
    EXPECT_TRUE(mJob->HasValidJobLog());
    EXPECT_TRUE(capture.Contains("Exception while building job log: down"));
    EXPECT_TRUE(mJob->GetLoadLogFromTaskManager());
}

}  // namespace
}  // namespace DatabaseTest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DatabaseTest::FakeInstallation());
    return RUN_ALL_TESTS();
}
