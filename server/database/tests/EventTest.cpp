// The database's events: dispatch and every handler, the event thread, its start after
// loading and its stop, against scripted sibling services.
#include "DatabaseTestSupport.h"
#include "EventTestSupport.h"

#include <KelSys/DebugLog.h>

#include <condition_variable>
#include <future>

namespace DatabaseTest {
namespace {

using RunStatus = Vessa::Job::RunStatus;

class EventTest : public ::testing::Test {
protected:
    // Reset starts any fake service a previous test stopped, restores the plain handlers and so
    // clears the recorded requests. Scripts set by one test therefore never leak into the next.
    void SetUp() override { Fakes::Reset(); }

    // Null means either that no job has the ID or that the job found is not a DV_TJob.
    DV_TJob* Job(DV_TDatabase& database, const std::string& id) {
        return dynamic_cast<DV_TJob*>(database.FindJob(NQ_TString(id)));
    }

    // Entry 0 (the parent or a placeholder) and the children's IDs.
    static std::pair<std::string, std::vector<std::string>> Relations(Vessa::Job& job) {
        // at(0) throws on an empty relation list, so a job without even the placeholder entry
        // fails the test instead of reading out of range. Entries from index 1 on are children.
        Vessa::JobRelationsPtr relations;
        job.GetJobRelations(relations);
        std::pair<std::string, std::vector<std::string>> result;
        const auto& list = relations->GetRelationList();
        result.first = list.at(0)->GetRelatedJobID();
        for (size_t i = 1; i < list.size(); ++i)
            result.second.push_back(list[i]->GetRelatedJobID());
        return result;
    }
};

TEST_F(EventTest, CreateAddsAJobFilledFromTheTaskInfo) {
    auto database = MakeDatabase();
    auto counter = Listen(*database);
    // The expectations below pin the conversion: a task priority of 50 arrives as job priority 40,
    // and the spec's default exec state of 127 arrives as kProcessing.
    database->DispatchEvent(CreateEvent({.id = "t1", .name = "flyer.pdf", .priority = 50}));
    DV_TJob* job = Job(*database, "t1");
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->GetName(), u"flyer.pdf");
    EXPECT_EQ(job->GetPriority(), 40u);
    EXPECT_EQ(job->GetRunStatus(), Vessa::Job::kProcessing);
    EXPECT_EQ(job->GetParentJobID(), "");
    EXPECT_EQ(counter->Count(Vessa::kJobAddedMessage), 1u);
    EXPECT_EQ(ArrivalIDs(*database), std::vector<std::string>{"t1"});
}

TEST_F(EventTest, SubTaskAddsNoJobAndLeavesTheAccessMutexFree) {
    auto database = MakeDatabase();
    // A task of type "sub" makes no job at all.
    database->DispatchEvent(CreateEvent({.id = "s1", .taskType = "sub"}));
    EXPECT_EQ(database->GetNumberOfJobs(), 0u);
    // Another thread takes the access mutex at once: the handler released it.
    std::async(std::launch::async, [&] {
        // get() below waits for this thread, so a mutex left held by the handler would block the
        // test here.
        database->AcquireAccessObjectMutex();
        database->ReleaseAccessObjectMutex();
    }).get();
}

TEST_F(EventTest, CreateOfAHeldTaskUpdatesItWithoutTrimming) {
    // The maximum of two jobs is already reached by a and b. The held re-create of a must update
    // it in place, with no trim and no second add.
    auto database = MakeDatabase(2);
    database->DispatchEvent(CreateEvent({.id = "a"}));
    database->DispatchEvent(CreateEvent({.id = "b"}));
    auto counter = Listen(*database);
    // An exec state of kExecHold turns the existing job's run status into kHold.
    database->DispatchEvent(CreateEvent({.id = "a", .execState = DV_TJob::kExecHold}));
    EXPECT_EQ(ArrivalIDs(*database), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Job(*database, "a")->GetRunStatus(), Vessa::Job::kHold);
    EXPECT_EQ(counter->Count(Vessa::kJobDeletedMessage), 0u);
    EXPECT_EQ(counter->Count(Vessa::kJobAddedMessage), 0u);
}

TEST_F(EventTest, ParentLinksFollowTheWorkflowID) {
    auto database = MakeDatabase();
    database->DispatchEvent(CreateEvent({.id = "p"}));
    database->DispatchEvent(CreateEvent({.id = "c", .parent = "p"}));
    // No job "gone" exists, so the job is made without a parent link.
    database->DispatchEvent(CreateEvent({.id = "orphan", .parent = "gone"}));
    // Without a WFID there is nothing to take a parent ID from.
    database->DispatchEvent(CreateEvent({.id = "nowfid", .withWFID = false}));
    EXPECT_EQ(Job(*database, "c")->GetParentJobID(), "p");
    EXPECT_EQ(Relations(*Job(*database, "c")).first, "p");
    EXPECT_EQ(Job(*database, "orphan")->GetParentJobID(), "");
    EXPECT_EQ(Relations(*Job(*database, "orphan")).first, "");
    EXPECT_EQ(Job(*database, "nowfid")->GetParentJobID(), "");

    // Hold and release send the child's "Create" again: the parent lists it once.
    database->DispatchEvent(CreateEvent({.id = "c", .parent = "p", .execState = -1}));
    // After both re-creates the parent's children are compared exactly, so a duplicate entry for c
    // fails the test.
    database->DispatchEvent(CreateEvent({.id = "c", .parent = "p", .execState = 127}));
    EXPECT_EQ(Relations(*Job(*database, "p")).second, std::vector<std::string>{"c"});
}

TEST_F(EventTest, AParentTrimmedByTheNewChildIsNotLinked) {
    // With a maximum of at most 10 the trim takes one job and the count stays the same.
    for (const uint32_t maximum : {5u, 20u}) {
        SCOPED_TRACE(maximum);
        // The database is filled to exactly the maximum, with p as the first arrival. The child's
        // create then pushes the count over the limit, and p is trimmed.
        auto database = MakeDatabase(maximum);
        database->DispatchEvent(CreateEvent({.id = "p"}));
        for (uint32_t i = 1; i < maximum; ++i)
            database->DispatchEvent(CreateEvent({.id = "j" + std::to_string(i)}));
        ASSERT_EQ(database->GetNumberOfJobs(), maximum);
        database->DispatchEvent(CreateEvent({.id = "child", .parent = "p"}));
        EXPECT_EQ(Job(*database, "p"), nullptr);
        DV_TJob* child = Job(*database, "child");
        ASSERT_NE(child, nullptr);
        // The child must not keep a link to the parent it trimmed.
        EXPECT_EQ(Relations(*child).first, "");
        // Arrival list and job table must stay in step after the trim.
        EXPECT_EQ(database->GetArrivalList().size(), database->GetNumberOfJobs());
    }
}

TEST_F(EventTest, TaskChangesApplyToHeldJobsOnly) {
    auto database = MakeDatabase();
    database->DispatchEvent(CreateEvent({.id = "t"}));
    NQ_TDict progress = TaskEvent("SetProgress", "t");
    // Progress is sent as a whole percentage: 40 reads back as 40 / 100 = 0.4.
    progress["Progress"] = NQ_TAny(NQ_TUInt8(40));
    database->DispatchEvent(progress);
    EXPECT_DOUBLE_EQ(Job(*database, "t")->GetProgress(), 0.4);

    NQ_TDict message = TaskEvent("AddMessage", "t");
    NQ_TDict text;
    // The message travels as a dictionary of text and severity, and it yields exactly one log
    // item.
    text["Message"] = Str("Page 1 checked");
    text["Severity"] = Str("INFO");
    message["Message"] = NQ_TAny(text);
    database->DispatchEvent(message);
    Vessa::JobLogPtr log;
    Job(*database, "t")->GetJobLog(log);
    ASSERT_EQ(log->GetItemList().size(), 1u);

    NQ_TDict finished = TaskEvent("Finished", "t");
    // An end time with a status of 0 gives run status kDone and job status kSuccess.
    finished["Ended"] = NQ_TAny(NQ_TTime(2000));
    finished["Status"] = NQ_TAny(NQ_TInt16(0));
    database->DispatchEvent(finished);
    EXPECT_EQ(Job(*database, "t")->GetRunStatus(), Vessa::Job::kDone);
    EXPECT_EQ(Job(*database, "t")->GetJobStatus(), Vessa::Job::kSuccess);

    // Unknown tasks: nothing happens and nothing is logged.
    KelSys::DebugLogCapture capture(0);
    // The counter starts here, so only the later "Remove" of t counts as a deletion.
    auto counter = Listen(*database);
    database->DispatchEvent(TaskEvent("Remove", "unknown"));
    // The same progress event is reused, pointed at a task without a job.
    progress["TaskID"] = Str("unknown");
    database->DispatchEvent(progress);
    EXPECT_EQ(capture.Count(), 0u);
    EXPECT_EQ(database->GetNumberOfJobs(), 1u);

    // A task moved to the history stays a job; "Remove" deletes it.
    for (const char* operation : {"MHRS", "MoveToHistoryRequest", "MovedToHistory"})
        database->DispatchEvent(TaskEvent(operation, "t"));
    // None of the three history operations removes the job.
    EXPECT_NE(Job(*database, "t"), nullptr);
    database->DispatchEvent(TaskEvent("Remove", "t"));
    EXPECT_EQ(Job(*database, "t"), nullptr);
    EXPECT_EQ(counter->Count(Vessa::kJobDeletedMessage), 1u);
    EXPECT_TRUE(database->GetArrivalList().empty());
}

TEST_F(EventTest, TicketEventsMakeInvalidateAndDeleteQueues) {
    NQ_TTree types;
    types.SetAt(NQ_TString("Preflight/InputFormats"), NQ_TAny(NQ_TList{Str("PDF"), Str("PS")}));
    // The configuration service answers "Retrieve" with the task type's input formats, and answers
    // every other method with an empty tree.
    Fakes::Cfs().SetHandler([types](const NQ_TString& method, const NQ_TDict&) -> NQ_TAny {
        if (method == "Retrieve") return NQ_TAny(types);
        return NQ_TAny(NQ_TTree());
    });
    auto database = MakeDatabase();
    database->LoadQueues();  // the task type's input formats are met here
    auto counter = Listen(*database);
    // nullopt means that no queue exists at the path; otherwise the result is the queue's type
    // string.
    const auto queueType = [&](const char* path) -> std::optional<std::u16string> {
        Vessa::Queue* queue = database->FindQueue(NQ_TString(path));
        if (queue == nullptr) return std::nullopt;
        return queue->GetType();
    };

    // The ID has no leading slash, yet the queue is looked up as "/Preflight/Check" below.
    database->DispatchEvent(TicketEvent("TicketCreated", "Preflight/Check", true));
    database->DispatchEvent(TicketEvent("TicketCreated", "/Unseen/One", true));
    database->DispatchEvent(TicketEvent("TicketCreated", "/Preflight/Private", false));
    database->DispatchEvent(TicketEvent("TicketCreated", "/Preflight/NoAttributes", std::nullopt));
    // The two input formats are joined with a comma. An unknown task type gives an empty type, and
    // a private ticket or one without attributes gives no queue.
    EXPECT_EQ(queueType("/Preflight/Check"), u"PDF,PS");
    EXPECT_EQ(queueType("/Unseen/One"), u"");
    EXPECT_EQ(queueType("/Preflight/Private"), std::nullopt);
    EXPECT_EQ(queueType("/Preflight/NoAttributes"), std::nullopt);
    // Only the two public tickets added queues.
    EXPECT_EQ(counter->Count(Vessa::kQueueAddedMessage), 2u);

    // A second "TicketCreated" for a path replaces the queue; the first one is deleted.
    Vessa::Queue* first = database->FindQueue(NQ_TString("/Preflight/Check"));
    database->DispatchEvent(TicketEvent("TicketCreated", "/Preflight/Check", true));
    EXPECT_NE(database->FindQueue(NQ_TString("/Preflight/Check")), first);
    EXPECT_EQ(counter->Count(Vessa::kQueueDeletedMessage), 1u);
    // The replacement keeps the count at 2, namely /Preflight/Check and /Unseen/One.
    EXPECT_EQ(database->GetNumberOfQueues(), 2u);

    // Updated: public with a queue keeps it; public without one makes it; private drops it.
    Vessa::Queue* held = database->FindQueue(NQ_TString("/Preflight/Check"));
    database->DispatchEvent(TicketEvent("TicketUpdated", "/Preflight/Check", true));
    // The same queue object means it was neither deleted nor re-created.
    EXPECT_EQ(database->FindQueue(NQ_TString("/Preflight/Check")), held);
    database->DispatchEvent(TicketEvent("TicketUpdated", "/Preflight/Late", true));
    EXPECT_EQ(queueType("/Preflight/Late"), u"PDF,PS");
    database->DispatchEvent(TicketEvent("TicketUpdated", "/Preflight/Never", false));
    database->DispatchEvent(TicketEvent("TicketUpdated", "/Unseen/One", false));
    EXPECT_EQ(queueType("/Unseen/One"), std::nullopt);
    EXPECT_EQ(queueType("/Preflight/Never"), std::nullopt);

    database->DispatchEvent(TicketEvent("TicketDeleted", "/Preflight/Late", std::nullopt));
    database->DispatchEvent(TicketEvent("TicketDeleted", "/Preflight/Unknown", std::nullopt));
    EXPECT_EQ(queueType("/Preflight/Late"), std::nullopt);
    // From the 2 queues, "/Preflight/Late" adds one (3), the private update of "/Unseen/One" drops
    // one (2) and the delete of Late drops one (1). Deleting an unknown path changes nothing.
    EXPECT_EQ(database->GetNumberOfQueues(), 1u);
}

TEST_F(EventTest, PriorityChangesOfHeldJobs) {
    auto database = MakeDatabase();
    database->DispatchEvent(CreateEvent({.id = "t"}));
    // A priority of 126 arrives as job priority 20.
    database->DispatchEvent(PriorityEvent("t", 126));
    EXPECT_EQ(Job(*database, "t")->GetPriority(), 20u);

    KelSys::DebugLogCapture capture(0);
    // A missing priority for an unknown task is skipped silently; for a known task the handler
    // fails, logs the failure and leaves the priority as it was.
    database->DispatchEvent(PriorityEvent("unknown", std::nullopt));
    EXPECT_FALSE(capture.Contains("Failed to handle event"));
    database->DispatchEvent(PriorityEvent("t", std::nullopt));
    EXPECT_TRUE(capture.Contains("Failed to handle event"));
    EXPECT_EQ(Job(*database, "t")->GetPriority(), 20u);
}

TEST_F(EventTest, CheckpointToDosAskForAttention) {
    auto database = MakeDatabase();
    database->DispatchEvent(CreateEvent({.id = "t"}));
    database->DispatchEvent(CreateEvent({.id = "u"}));
    // Only a "CheckPoint" to-do sets kNeedsAttention and copies its subject into the attention
    // string. A "Reminder" leaves the job alone, and a to-do for an unknown task is ignored.
    database->DispatchEvent(TodoAddedEvent("t", "todo-1", "CheckPoint", "Proof approved?"));
    database->DispatchEvent(TodoAddedEvent("u", "todo-2", "Reminder", "Call the customer"));
    database->DispatchEvent(TodoAddedEvent("unknown", "todo-3", "CheckPoint", "?"));
    EXPECT_EQ(Job(*database, "t")->GetRunStatus(), Vessa::Job::kNeedsAttention);
    EXPECT_EQ(Job(*database, "t")->GetAttentionString(), u"Proof approved?");
    EXPECT_EQ(Job(*database, "u")->GetRunStatus(), Vessa::Job::kProcessing);
    EXPECT_EQ(Job(*database, "u")->GetAttentionString(), u"");

    // A to-do that is no checkpoint must still be readable.
    KelSys::DebugLogCapture capture(0);
    NQ_TDict unreadable = TodoAddedEvent("u", "todo-4", "Reminder", "x");
    // A string replaces the to-do object, so reading it fails even though the type is not a
    // checkpoint.
    unreadable["ID"] = Str("not a to-do");
    database->DispatchEvent(unreadable);
    EXPECT_TRUE(capture.Contains("Failed to handle event"));
}

TEST_F(EventTest, MalformedEventsAreLoggedOrIgnoredAndLoseNothing) {
    auto database = MakeDatabase();
    database->DispatchEvent(CreateEvent({.id = "t"}));
    struct Case {
        const char* what;
        NQ_TDict event;
        // true: the handler fails and logs it together with a cause; false: the event is dropped
        // without a line.
        bool logged;
    };
    // This one carries only an operation, and no type.
    NQ_TDict noType;
    noType["Operation"] = Str("Create");
    NQ_TDict otherType = TaskEvent("Create", "x");
    otherType["Type"] = Str("Spooler");
    NQ_TDict numericType;
    // The type has the wrong class, which is logged, while an unknown text type such as "Spooler"
    // is ignored.
    numericType["Type"] = NQ_TAny(NQ_TInt32(7));
    // This is a "Create" without TaskMonitorInfo.
    NQ_TDict noInfo = TaskEvent("Create", "x");
    NQ_TDict badInfo = TaskEvent("Create", "x");
    badInfo["TaskMonitorInfo"] = Str("info");
    NQ_TDict numericTask = TaskEvent("Create", "x");
    numericTask["TaskID"] = NQ_TAny(NQ_TInt32(3));
    NQ_TDict badProgress = TaskEvent("SetProgress", "t");
    badProgress["Progress"] = Str("half");
    NQ_TDict noOperation = TaskEvent("Create", "x");
    // Without an operation the event is ignored, not logged.
    noOperation.Remove(NQ_TString("Operation"));
    NQ_TDict badTicket = TicketEvent("TicketCreated", "/A/B", true);
    badTicket["Attributes"] = Str("public");
    NQ_TDict badContainer;
    badContainer["Type"] = Str("ContainerServer");
    badContainer["Operation"] = Str("AddJobContainer");
    // The container is a string instead of a dictionary.
    badContainer["Container"] = Str("x");
    const Case cases[] = {
        {"no type", noType, false},
        {"other type", otherType, false},
        {"numeric type", numericType, true},
        {"no info", noInfo, true},
        {"info of another class", badInfo, true},
        {"numeric task ID", numericTask, true},
        {"progress as text", badProgress, true},
        {"no operation", noOperation, false},
        {"attributes of another class", badTicket, true},
        {"container of another class", badContainer, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KelSys::DebugLogCapture capture(0);
        database->DispatchEvent(c.event);
        EXPECT_EQ(capture.Contains("Failed to handle event"), c.logged);
        if (c.logged) {
            // Each logged failure carries a "Caused by:" line naming its cause.
            EXPECT_TRUE(capture.Contains("Caused by:"));
        }
    }
    // t is still the only job, x was never created and no queue came from the bad ticket.
    EXPECT_EQ(database->GetNumberOfJobs(), 1u);
    EXPECT_EQ(database->FindJob(NQ_TString("x")), nullptr);
    EXPECT_EQ(database->GetNumberOfQueues(), 0u);
    // The access mutex is free again after a failure inside the task handler.
    std::async(std::launch::async, [&] {
        database->AcquireAccessObjectMutex();
        database->ReleaseAccessObjectMutex();
    }).get();
}

// Signals each "CtCh" and reads the containers inside its handler, as the service object does.
class ContainerReader : public Vessa::Receiver {
public:
    // Copies of the container count are read inside the message handler, on the event thread that
    // sent the message.
    explicit ContainerReader(DV_TDatabase& database) : mDatabase(database) {}
    // Returns how many changes were seen, which is fewer than count only when the hang guard ran
    // out; callers compare it with count.
    size_t WaitForChanges(size_t count) {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait_for(lock, kHangGuard, [&] { return mSeen.size() >= count; });
        return mSeen.size();
    }
    std::vector<size_t> Seen() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSeen;
    }

protected:
    bool ListenToMessageSelf(const Vessa::Sender*, Vessa::MessageCode code,
                             KelSys::BroadcastParameter*) override {
        // Every other message is accepted without effect.
        if (code != kDV_ContainersChanged) return true;
        // If either of these reads needed the access mutex that the test holds, the event thread
        // would block here and the wait would time out.
        const size_t containers = mDatabase.GetJobContainers().size();
        mDatabase.GetSpoolFolder();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // The list is guarded by its own mutex, because it is filled on the event thread and
            // read on the test thread.
            mSeen.push_back(containers);
        }
        mChanged.notify_all();
        return true;
    }

private:
    DV_TDatabase& mDatabase;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<size_t> mSeen;
};

TEST_F(EventTest, ContainerEventsInBothSpellingsNeverTakeTheAccessMutex) {
    auto database = MakeDatabase();
    auto reader = std::make_shared<ContainerReader>(*database);
    database->AddReceiver(reader);
    // The reader is registered before the thread starts, so no change message is missed.
    database->StartEventThread();
    const auto event = [](const char* type, const char* operation, const char* url) {
        NQ_TDict e;
        e["Type"] = Str(type);
        e["Operation"] = Str(operation);
        NQ_TDict description;
        description["URL"] = NQ_TAny(NQ_TURL(NQ_TString(url)));
        e["Container"] = NQ_TAny(description);
        return e;
    };
    // Held by a SOAP worker all along: the container events still go through.
    database->AcquireAccessObjectMutex();
    // Both spellings of the service name are accepted: "Containerserver" and "ContainerServer".
    database->EnqueueEvent(event("Containerserver", "AddJobContainer", "file://h/x"));
    database->EnqueueEvent(event("ContainerServer", "AddJobContainer", "file://h/y"));
    database->EnqueueEvent(event("ContainerServer", "RemoveJobContainer", "file://h/x"));
    EXPECT_EQ(reader->WaitForChanges(3), 3u);
    database->ReleaseAccessObjectMutex();
    // Counts after each event: adding x gives 1, adding y gives 2, removing x gives 1.
    EXPECT_EQ(reader->Seen(), (std::vector<size_t>{1, 2, 1}));
    database->StopEventThread();
}

TEST_F(EventTest, EventsDuringBootAreAppliedAfterLoadingInOrder) {
    // Stays null until the database exists, so the handler announces nothing during construction.
    DV_TDatabase* target = nullptr;
    TaskManagerScript script;
    script.rows.push_back(TaskRow({.id = "loaded", .created = 10}));
    Fakes::SetTaskManager(script);
    // The TaskManager announces changes while the database is still loading.
    auto shared = std::make_shared<TaskManagerScript>(script);
    FakeService& tm = Fakes::TaskManager();
    bool announced = false;
    tm.SetHandler([&, shared](const NQ_TString& method, const NQ_TDict& request) -> NQ_TAny {
        if (method == "QTO") {
            // The announcement is made only once, on the first "QTO" after the database is set.
            // The four events therefore queue while loading is still running.
            if (!announced && target != nullptr) {
                announced = true;
                target->EnqueueEvent(CreateEvent({.id = "fresh"}));
                NQ_TDict progress = TaskEvent("SetProgress", "fresh");
                progress["Progress"] = NQ_TAny(NQ_TUInt8(10));
                target->EnqueueEvent(progress);
                progress["Progress"] = NQ_TAny(NQ_TUInt8(70));
                target->EnqueueEvent(progress);
                target->EnqueueEvent(TaskEvent("Remove", "loaded"));
            }
            return NQ_TAny(NQ_TArray{NQ_TAny(NQ_TInt32(7)), NQ_TAny(NQ_TInt32(1))});
        }
        // Only a page starting at 1 gets the single row; any later page holds just the header.
        if (method == "QTG") {
            NQ_TArray page;
            page.Append(NQ_TAny(NQ_TArray{Str("header")}));
            if (NQ_DYNAMIC_CAST(NQ_TInt32, request["P2"]).Value() == 1)
                page.Append(NQ_TAny(shared->rows[0]));
            return NQ_TAny(page);
        }
        return NQ_TAny(NQ_TBool(true));
    });
    KelSys::DebugLogCapture capture(0);
    auto database = MakeDatabase();
    target = database.get();
    // No broker here: the listener fails, loading and the thread go on.
    database->InstallEventListener();
    EXPECT_TRUE(capture.Contains("SEVERE: Problem installing event listener"));
    EXPECT_TRUE(capture.Contains("Loading done"));
    // Four events are expected: the create, two progress updates and the remove.
    ASSERT_TRUE(WaitApplied(*database, 4));
    // The mutex is held while reading so that the event thread cannot change the jobs between the
    // checks.
    database->AcquireAccessObjectMutex();
    // "Remove" of the loaded job came after loading: applied to it, not lost in a reload.
    EXPECT_EQ(database->FindJob(NQ_TString("loaded")), nullptr);
    ASSERT_NE(Job(*database, "fresh"), nullptr);
    // 0.7 means the two progress events ran in their queued order, 10 and then 70.
    EXPECT_DOUBLE_EQ(Job(*database, "fresh")->GetProgress(), 0.7);
    database->ReleaseAccessObjectMutex();
    database->UninstallEventListener();
}

TEST_F(EventTest, StopDropsQueuedEventsWithoutALine) {
    constexpr int kQueued = 10000;
    auto database = MakeDatabase();
    // The thread starts first, so it can take the first event while the test still holds the
    // access mutex.
    database->StartEventThread();
    // The thread blocks on the first event while the rest queue up behind it.
    database->AcquireAccessObjectMutex();
    for (int i = 0; i < kQueued; ++i)
        database->EnqueueEvent(CreateEvent({.id = "t" + std::to_string(i)}));
    // A queue shorter than kQueued means the thread has taken the first event and is blocked on
    // the mutex.
    ASSERT_TRUE(WaitUntil([&] { return database->GetEventStatistics().queueLength < kQueued; }));
    KelSys::DebugLogCapture capture(0);
    // StopEventThread blocks until the thread ends, so it runs on another thread while the test
    // still holds the mutex.
    auto stopped = std::async(std::launch::async, [&] { database->StopEventThread(); });
    ASSERT_TRUE(WaitUntil([&] { return database->GetEventStatistics().stopping; }));
    // The mutex is released only after the stop is visible, so the blocked event finishes and the
    // remaining events are dropped.
    database->ReleaseAccessObjectMutex();
    stopped.get();
    const auto statistics = database->GetEventStatistics();
    // One event applied, 9999 dropped and none left queued.
    EXPECT_EQ(statistics.applied, 1u);
    EXPECT_EQ(statistics.queueLength, 0u);
    // The thread may take the first event before the last one is queued.
    EXPECT_GE(statistics.peakQueueLength, static_cast<size_t>(kQueued - 1));
    EXPECT_EQ(database->GetNumberOfJobs(), 1u);
    EXPECT_EQ(capture.Count(), 0u);
    // Stopped for good: a new thread ends at once and nothing more is applied.
    database->EnqueueEvent(CreateEvent({.id = "late"}));
    // After a stop, a restart must end at once without applying the queued "late" event.
    database->StartEventThread();
    database->StopEventThread();
    EXPECT_EQ(database->FindJob(NQ_TString("late")), nullptr);
}

TEST_F(EventTest, UninstallWithoutInstallAndDestructionWithARunningThread) {
    auto database = MakeDatabase();
    // Must return without a previous install.
    database->UninstallEventListener();
    database->StartEventThread();
    database->EnqueueEvent(CreateEvent({.id = "t"}));
    // The thread must be running with work done when the database is destroyed.
    ASSERT_TRUE(WaitApplied(*database, 1));
    database.reset();  // stops the thread
}

}  // namespace
}  // namespace DatabaseTest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DatabaseTest::FakeInstallation());
    return RUN_ALL_TESTS();
}
