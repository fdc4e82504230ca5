// The database following a real installation: the demo site hosted in-process, events through
// its broker, raised by its task engine or published through SimControl.
#include "DemoSiteEnvironment.h"
#include "EventTestSupport.h"

#include <database/DV_TDatabase.h>
#include <tickets/DV_TTagwell.h>

#include <wfsim/Simulator.h>

#include <Cardo/EB_TListener.h>
#include <KelSys/DebugLog.h>
#include <NQMWare/NQM_TClient.h>
#include <nqtypes/nqtypes.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace DatabaseTest {
namespace {

// Host address for every middleware client in this test; SimControl and TaskManager are both
// reached here.
constexpr const char* kDomain = "127.0.0.1";
// Seconds after which an imposition task leaves for the history in this test's site.
constexpr int kRemoveAfterSeconds = 5;

using WorkflowSite = DemoSiteEnvironment;

// Opens a fresh SimControl client for each call, with a 10000 call timeout. RPC takes its
// arguments positionally, so the switch picks the overload by count, and the default case passes
// the first four arguments.
NQ_TAny Control(const char* method, std::vector<NQ_TAny> arguments = {}) {
    NQM_TClient client(NQ_TString(kDomain), NQ_TString("SimControl"));
    client.SetCallTimeOut(10000);
    switch (arguments.size()) {
        case 0:
            return client.RPC(NQ_TString(method));
        case 1:
            return client.RPC(NQ_TString(method), arguments[0]);
        case 2:
            return client.RPC(NQ_TString(method), arguments[0], arguments[1]);
        case 3:
            return client.RPC(NQ_TString(method), arguments[0], arguments[1], arguments[2]);
        default:
            return client.RPC(NQ_TString(method), arguments[0], arguments[1], arguments[2],
                              arguments[3]);
    }
}

// Makes a one-argument call to the TaskManager service. The tests pass a list of task IDs, as for
// MoveToTrash, HoldTask and ReleaseTask.
NQ_TAny TaskManager(const char* method, const NQ_TAny& argument) {
    NQM_TClient client(NQ_TString(kDomain), NQ_TString("TaskManager"));
    client.SetCallTimeOut(10000);
    return client.RPC(NQ_TString(method), argument);
}

// Builds the request as a dict keyed "M", "P1" and "P4" instead of positional arguments, so P2 and
// P3 can stay absent while P4 carries the parent. The new task's ID is read from the string reply.
std::string CreateTask(const char* ticket, const std::string& parent = std::string()) {
    NQM_TClient client(NQ_TString(kDomain), NQ_TString("SimControl"));
    client.SetCallTimeOut(10000);
    NQ_TDict request;
    request["M"] = Str("CreateTask");
    request["P1"] = Str(ticket);
    if (!parent.empty()) request["P4"] = Str(parent);
    return NQ_DYNAMIC_CAST(NQ_TString, client.RPC(request)).Utf8();
}

// The operations of the task events the broker delivers to a listener of the test's own.
class TaskEvents {
public:
    // Subscribes to broker events whose Type is "TaskManager" and routes them to Handle with this
    // object as context. Events raised before construction are never recorded, so tests build a
    // TaskEvents before the action they watch.
    TaskEvents() : mListener(NQ_TString("test")) {
        NQ_TDict filter;
        filter["Type"] = Str("TaskManager");
        mListener.AddFilter(filter);
        mListener.SetHandler(&TaskEvents::Handle, this);
    }
    // Blocks until the (taskID, operation) pair has been recorded, or until kHangGuard elapses,
    // which returns false. The predicate runs under mMutex, so a pair recorded before the wait
    // starts still counts.
    bool WaitFor(const std::string& taskID, const std::string& operation) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kHangGuard, [&] { return Has(taskID, operation); });
    }
    // Checks once, without waiting. Tests use it for negative checks after a positive WaitFor has
    // returned, such as no "MovedToHistory" once "Remove" arrived.
    bool Seen(const std::string& taskID, const std::string& operation) {
        std::lock_guard<std::mutex> lock(mMutex);
        return Has(taskID, operation);
    }

private:
    // Runs on the listener's delivery thread. It records the pair under the lock and notifies
    // after releasing it, so a woken waiter does not block on the mutex again.
    static void Handle(const NQ_TDict& event, void* context) {
        auto& self = *static_cast<TaskEvents*>(context);
        {
            std::lock_guard<std::mutex> lock(self.mMutex);
            self.mSeen.emplace_back(NQ_DYNAMIC_CAST(NQ_TString, event["TaskID"]).Utf8(),
                                    NQ_DYNAMIC_CAST(NQ_TString, event["Operation"]).Utf8());
        }
        self.mChanged.notify_all();
    }
    // Linear search over every pair ever delivered, duplicates included; the caller must hold
    // mMutex.
    bool Has(const std::string& taskID, const std::string& operation) const {
        return std::find(mSeen.begin(), mSeen.end(), std::make_pair(taskID, operation)) !=
               mSeen.end();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::pair<std::string, std::string>> mSeen;
    // Members are destroyed in reverse declaration order, so the listener stops calling Handle
    // before the mutex, condition variable and vector it uses are destroyed.
    EB_TListener mListener;  // last: gone before the rest
};

// StepClock takes the thousandfold of the seconds given; for example, Step(4) sends 4000.
void Step(int seconds) {
    Control("StepClock", {NQ_TAny(NQ_TInt32(seconds * 1000))});
}

// Sends an event through SimControl, so it reaches the database through the broker just like
// engine-raised events.
void Publish(const NQ_TDict& event) {
    Control("Publish", {NQ_TAny(event)});
}

// Counts the database's changes of job containers.
class ContainerWatch : public Vessa::Receiver {
public:
    explicit ContainerWatch(DV_TDatabase& database) : mDatabase(database) {}
    // Waits for an exact match with the last reported count, not for a count at least that large.
    bool WaitFor(size_t containers) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kHangGuard, [&] { return mLast == containers; });
    }

protected:
    // Returns true for every code; only kDV_ContainersChanged updates mLast and wakes waiters.
    bool ListenToMessageSelf(const Vessa::Sender*, Vessa::MessageCode code,
                             KelSys::BroadcastParameter*) override {
        if (code != kDV_ContainersChanged) return true;
        // Reads the containers inside the handler, as the service object does.
        const size_t containers = mDatabase.GetJobContainers().size();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mLast = containers;
        }
        mChanged.notify_all();
        return true;
    }

private:
    DV_TDatabase& mDatabase;
    std::mutex mMutex;
    std::condition_variable mChanged;
    // SIZE_MAX means nothing has been reported yet, so no real count can match before the first
    // notification.
    size_t mLast = SIZE_MAX;
};

class WorkflowEventTest : public ::testing::Test {
protected:
    // Each test gets a fresh database with its event listener installed. The demo site is shared
    // across tests through the global environment, so a database sees whatever earlier tests left
    // behind.
    void SetUp() override {
        database = std::make_unique<DV_TDatabase>(0, std::nullopt);
        database->InstallEventListener();
    }
    // Uninstalls the listener so broker events stop reaching this database before the fixture
    // destroys it.
    void TearDown() override { database->UninstallEventListener(); }

    // Waits until the job (under the access mutex) satisfies the condition.
    bool WaitJob(const std::string& id, const std::function<bool(DV_TJob*)>& condition) {
        // Polls through WaitUntil and holds the access mutex around each FindJob and condition
        // call, so the condition sees the job consistently. The job is nullptr while it is absent
        // or not a DV_TJob, so conditions must handle null unless an earlier wait guaranteed the
        // job exists.
        return WaitUntil([&] {
            database->AcquireAccessObjectMutex();
            const bool met = condition(dynamic_cast<DV_TJob*>(database->FindJob(NQ_TString(id))));
            database->ReleaseAccessObjectMutex();
            return met;
        });
    }
    bool WaitExists(const std::string& id) {
        return WaitJob(id, [](DV_TJob* job) { return job != nullptr; });
    }
    // Publishes a marker task event and waits until it has been applied: every event
    // published before it has been applied too.
    void Settle() {
        // Markers are numbered per fixture ("marker-1", "marker-2", ...), so each Settle waits for
        // a task that did not exist before. The guarantee depends on events being applied in the
        // order they were published.
        const std::string marker = "marker-" + std::to_string(++mMarkers);
        Publish(CreateEvent({.id = marker}));
        ASSERT_TRUE(WaitExists(marker));
    }

    std::unique_ptr<DV_TDatabase> database;

private:
    int mMarkers = 0;
};

TEST_F(WorkflowEventTest, ATaskRunsThroughTheDatabase) {
    // Creates a task and waits for Processing. Each one-second Step then advances it, until Done
    // with success, full progress and two log items.
    const std::string id = CreateTask("Preflight/Standard PDF");
    ASSERT_TRUE(WaitJob(id, [](DV_TJob* job) {
        return job != nullptr && job->GetRunStatus() == Vessa::Job::kProcessing;
    }));
    Step(1);
    ASSERT_TRUE(WaitJob(id, [](DV_TJob* job) { return job->GetProgress() == 0.4; }));
    Step(1);
    ASSERT_TRUE(WaitJob(id, [](DV_TJob* job) { return job->GetRunStatus() == Vessa::Job::kDone; }));
    // Reads the job's status, progress and log under the access mutex, so event handling cannot
    // change or delete the job meanwhile.
    database->AcquireAccessObjectMutex();
    DV_TJob* job = dynamic_cast<DV_TJob*>(database->FindJob(NQ_TString(id)));
    EXPECT_EQ(job->GetJobStatus(), Vessa::Job::kSuccess);
    EXPECT_DOUBLE_EQ(job->GetProgress(), 1.0);
    Vessa::JobLogPtr log;
    job->GetJobLog(log);
    ASSERT_EQ(log->GetItemList().size(), 2u);
    database->ReleaseAccessObjectMutex();

    // Moved to the trash: "Remove", and the job goes.
    TaskEvents events;
    TaskManager("MoveToTrash", NQ_TAny(NQ_TList{Str(id)}));
    ASSERT_TRUE(events.WaitFor(id, "Remove"));
    EXPECT_FALSE(events.Seen(id, "MovedToHistory"));
    ASSERT_TRUE(WaitJob(id, [](DV_TJob* job) { return job == nullptr; }));
}

TEST_F(WorkflowEventTest, ATaskMovedToTheHistoryStaysAJob) {
    TaskEvents events;
    // Recorded before the task exists, so the later +1 counts exactly this task's arrival in the
    // history.
    const size_t history = WorkflowSite::Sim().History().Size();
    const std::string id = CreateTask("Imposition/4-up Sheetwise");
    ASSERT_TRUE(WaitExists(id));
    Step(4);  // two steps of two seconds: finished
    ASSERT_TRUE(WaitJob(id, [](DV_TJob* job) { return job->GetRunStatus() == Vessa::Job::kDone; }));
    // Crosses the RemoveAfter threshold that main configures for imposition tasks.
    Step(kRemoveAfterSeconds);
    ASSERT_TRUE(events.WaitFor(id, "MovedToHistory"));
    EXPECT_FALSE(events.Seen(id, "Remove"));
    EXPECT_EQ(WorkflowSite::Sim().History().Size(), history + 1);
    // Ensures the "MovedToHistory" event has already been applied before checking that the job is
    // still there. Without this, the check could run first and pass whatever that event does.
    Settle();
    database->AcquireAccessObjectMutex();
    EXPECT_NE(database->FindJob(NQ_TString(id)), nullptr);
    database->ReleaseAccessObjectMutex();
}

TEST_F(WorkflowEventTest, CheckpointsPrioritiesAndHoldsComeBackAsEvents) {
    const std::string parent = CreateTask("DigitalPrint/Short Run");
    // The child is created under the parent, which the GetParentJobID check confirms. The
    // checkpoint puts the child into NeedsAttention with its attention text.
    const std::string child = CreateTask("checkpoint/Approval", parent);
    ASSERT_TRUE(WaitJob(child, [](DV_TJob* job) {
        return job != nullptr && job->GetRunStatus() == Vessa::Job::kNeedsAttention;
    }));
    database->AcquireAccessObjectMutex();
    EXPECT_EQ(database->FindJob(NQ_TString(child))->GetAttentionString(),
              u"Release the run to the press?");
    EXPECT_EQ(database->FindJob(NQ_TString(child))->GetParentJobID(), parent);
    database->ReleaseAccessObjectMutex();

    NQM_TClient tm(NQ_TString(kDomain), NQ_TString("TaskManager"));
    tm.SetCallTimeOut(10000);
    // Calls SetPriority directly because the TaskManager helper passes only one argument.
    tm.RPC(NQ_TString("SetPriority"), NQ_TAny(NQ_TList{Str(parent)}), NQ_TAny(NQ_TInt8(50)));
    ASSERT_TRUE(WaitJob(parent, [](DV_TJob* job) { return job->GetPriority() == 40u; }));

    TaskManager("HoldTask", NQ_TAny(NQ_TList{Str(child)}));
    ASSERT_TRUE(
        WaitJob(child, [](DV_TJob* job) { return job->GetRunStatus() == Vessa::Job::kHold; }));
    // After the release, the child returns to NeedsAttention rather than Processing.
    TaskManager("ReleaseTask", NQ_TAny(NQ_TList{Str(child)}));
    ASSERT_TRUE(WaitJob(
        child, [](DV_TJob* job) { return job->GetRunStatus() == Vessa::Job::kNeedsAttention; }));
    // Listed once by its parent after every "Create" it was sent again with.
    database->AcquireAccessObjectMutex();
    Vessa::JobRelationsPtr relations;
    database->FindJob(NQ_TString(parent))->GetJobRelations(relations);
    size_t listed = 0;
    // Counts every relation naming the child, so a duplicate entry would show up as 2.
    for (const auto& relation : relations->GetRelationList())
        listed += relation->GetRelatedJobID() == child ? 1 : 0;
    EXPECT_EQ(listed, 1u);
    database->ReleaseAccessObjectMutex();
}

TEST_F(WorkflowEventTest, TicketChangesOfTheInstallationMakeAndDropQueues) {
    // Confirms that published events already reach this test's database before the ticket is
    // created.
    Settle();
    Control("CreateTicket", {Str("Preflight/Night Shift"), NQ_TAny(NQ_TBool(true))});
    ASSERT_TRUE(WaitUntil([&] {
        database->AcquireAccessObjectMutex();
        // The queue path carries a leading slash that the ticket name lacks. Creating the ticket
        // with true makes the queue appear, and updating it with false makes it go.
        const bool found = database->FindQueue(NQ_TString("/Preflight/Night Shift")) != nullptr;
        database->ReleaseAccessObjectMutex();
        return found;
    }));
    Control("UpdateTicket", {Str("Preflight/Night Shift"), NQ_TAny(NQ_TBool(false))});
    ASSERT_TRUE(WaitUntil([&] {
        database->AcquireAccessObjectMutex();
        const bool gone = database->FindQueue(NQ_TString("/Preflight/Night Shift")) == nullptr;
        database->ReleaseAccessObjectMutex();
        return gone;
    }));
}

TEST_F(WorkflowEventTest, PublishedEventsTheEngineDoesNotRaise) {
    auto watch = std::make_shared<ContainerWatch>(*database);
    // Registered before the task and the container event, so every container change during the
    // test is reported.
    database->AddReceiver(watch);
    const size_t containers = database->GetJobContainers().size();
    const std::string id = CreateTask("Preflight/Standard PDF");
    ASSERT_TRUE(WaitExists(id));

    // The older spelling of the container server.
    NQ_TDict added;
    added["Type"] = Str("Containerserver");
    added["Operation"] = Str("AddJobContainer");
    NQ_TDict description;
    description["URL"] = NQ_TAny(NQ_TURL(NQ_TString("file://127.0.0.1/srv/extra")));
    added["Container"] = NQ_TAny(description);
    Publish(added);
    // Expects exactly one more container than before the event.
    EXPECT_TRUE(watch->WaitFor(containers + 1));

    // The smart-name table is dropped and built again on its next use.
    const auto before = DV_TTagwell::Instance();
    NQ_TDict names;
    names["Type"] = Str("TemplateNames");
    names["Action"] = Str("UserTemplateNamesChanged");
    Publish(names);
    Settle();
    // A different instance shows that the event dropped the table and that the next Instance()
    // call built a new one.
    EXPECT_NE(DV_TTagwell::Instance(), before);

    // A task moved to the history, a to-do that is no checkpoint, and malformed events.
    KelSys::DebugLogCapture capture(0);
    Publish(TaskEvent("MovedToHistory", id));
    Publish(TodoAddedEvent(id, "todo-x", "CheckPoint", "ignored"));
    NQ_TDict reminder = TodoAddedEvent(id, "todo-y", "CheckPoint", "Call back");
    reminder["ID"] =
        NQ_TAny(TD_TTodoWrapper(NQ_TString("Reminder"), NQ_TString("Call back"),
                                NQ_TUserInfo(NQ_TString("olaf"), NQ_TString(kDomain))));
    Publish(reminder);
    NQ_TDict noInfo = TaskEvent("Create", "ghost");
    Publish(noInfo);
    NQ_TDict badProgress = TaskEvent("SetProgress", id);
    badProgress["Progress"] = Str("most");
    Publish(badProgress);
    // Applies every bad event before the log and the job are inspected.
    Settle();
    EXPECT_TRUE(capture.Contains("Failed to handle event"));
    database->AcquireAccessObjectMutex();
    Vessa::Job* job = database->FindJob(NQ_TString(id));
    ASSERT_NE(job, nullptr);
    // The first to-do names a checkpoint and is applied; the reminder is not.
    EXPECT_EQ(job->GetAttentionString(), u"ignored");
    // A "Create" event without task information makes no job.
    EXPECT_EQ(database->FindJob(NQ_TString("ghost")), nullptr);
    database->ReleaseAccessObjectMutex();
}

}  // namespace
}  // namespace DatabaseTest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The imposition script moves its tasks to the history.
    ::testing::AddGlobalTestEnvironment(
        new DatabaseTest::DemoSiteEnvironment("dovel-events", [](nlohmann::json& tasks) {
            // Uses the same constant as Step(kRemoveAfterSeconds) in the history test, so that
            // step crosses the threshold. The demo site is hosted once for all tests.
            tasks["Scripts"]["Imposition"]["RemoveAfter"] = DatabaseTest::kRemoveAfterSeconds;
        }));
    return RUN_ALL_TESTS();
}
