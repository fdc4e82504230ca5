// The command "Reset" against scripted sibling services and a scripted event broker: an event
// that arrives while the reload reads the installation is applied after the reload, not
// replaced by what the reload read before it.
#include "EventTestSupport.h"
#include "FakeEventBroker.h"
#include "FakeInstallation.h"

#include <app/DV_TServer.h>
#include <database/DV_TDatabase.h>

#include <VessaSOAPServer/SOAPService.h>

#include <KelSys/DebugLog.h>
#include <NQMWare/NQM_TServer.h>
#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace DatabaseTest {
namespace {

using CardoTest::FakeEventBroker;

constexpr const char* kTicketID = "Print/Late";
constexpr const char* kQueuePath = "/Print/Late";
constexpr const char* kCheckpointTask = "cp";

// What the scripted services answer, and a step run once when a reload next reads the tickets
// or the to-dos.
struct Installation {
    std::mutex mutex;
    bool ticketPublic = false;
    std::function<void()> onTicketRead;
    std::function<void()> onTodoRead;

    bool TicketPublic(std::function<void()>& step) {
        std::lock_guard<std::mutex> lock(mutex);
        step = std::move(onTicketRead);
        onTicketRead = nullptr;
        return ticketPublic;
    }
    void TodoStep(std::function<void()>& step) {
        std::lock_guard<std::mutex> lock(mutex);
        step = std::move(onTodoRead);
        onTodoRead = nullptr;
    }
};

NQ_TDict Todo() {
    NQ_TDict item;
    item["ID"] = Str("todo-1");
    item["TypeID"] = Str(kCheckpointTask);
    item["Subject"] = Str("Approve the proof?");
    item["OpTo"] = NQ_TAny(NQ_TUserInfo(NQ_TString("olaf"), NQ_TString("print")));
    return item;
}

class ResetTest : public ::testing::Test {
protected:
    void SetUp() override {
        Fakes::Reset();
        NQ_TTree taskTypes;
        taskTypes.SetAt(NQ_TString("Print/Visible"), NQ_TAny(NQ_TBool(true)));
        NQ_TTree settings;
        settings.SetAt(NQ_TString("Port"), NQ_TAny(NQ_TUInt16(0)));
        Fakes::Cfs().SetHandler(
            [taskTypes, settings](const NQ_TString& method, const NQ_TDict& request) -> NQ_TAny {
                if (method == "Retrieve") return NQ_TAny(taskTypes);
                if (method == "[]") {
                    const NQ_TString& path = NQ_DYNAMIC_CAST(NQ_TString, request["P1"]);
                    return NQ_TAny(path == "Resources/Dovel/Server" ? settings : NQ_TTree());
                }
                return NQ_TAny(NQ_TBool(true));
            });
        Fakes::Tickets().SetHandler([this](const NQ_TString& method, const NQ_TDict&) -> NQ_TAny {
            if (method != "TicketAttributes")
                NQ_THROW(NQ_EException(NQ_TString("No such method"), NQ_TAny(method)));
            std::function<void()> step;
            const bool isPublic = installation.TicketPublic(step);
            if (step) step();
            NQ_TDict ticket;
            ticket["Name"] = Str("Late");
            ticket["Public"] = NQ_TAny(NQ_TBool(isPublic));
            return NQ_TAny(NQ_TList{NQ_TAny(ticket)});
        });
        TaskManagerScript tasks;
        tasks.rows = {TaskRow({.id = kCheckpointTask, .created = 10, .taskName = "checkpoint"})};
        Fakes::SetTaskManager(tasks);
        Fakes::Todo().SetHandler([this](const NQ_TString&, const NQ_TDict&) -> NQ_TAny {
            std::function<void()> step;
            installation.TodoStep(step);
            if (step) step();
            return NQ_TAny(NQ_TArray{NQ_TAny(Todo())});
        });

        core.Start(server);
        ASSERT_TRUE(core.IsStarted());
        ASSERT_TRUE(broker.WaitForStreams(1));
        ASSERT_TRUE(WaitUntil([&] { return capture.Contains("Loading done"); }));
    }
    void TearDown() override {
        core.Stop();
        Fakes::Reset();
    }

    DV_TDatabase& Database() { return *core.GetDatabase(); }

    // The step for the reload's read: the broker sends the event, and the read goes on once the
    // event thread applied it or found the database taken and waits for it.
    std::function<void()> EventDuringTheRead(const NQ_TDict& event) {
        return [this, event] {
            const DV_TDatabase::EventStatistics before = Database().GetEventStatistics();
            broker.SendEvent(event);
            reachedDuringRead = WaitUntil([&] {
                const DV_TDatabase::EventStatistics now = Database().GetEventStatistics();
                return now.applied > before.applied || now.accessWaits > before.accessWaits;
            });
        };
    }

    // Runs "Reset", then waits until the event thread applied every event sent so far.
    void Reset(uint64_t eventsSent) {
        reachedDuringRead = false;
        NQ_TAny answer;
        core.ProcessCommand(server, command, answer);
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, answer).Value(), 1);
        EXPECT_TRUE(reachedDuringRead);
        ASSERT_TRUE(WaitApplied(Database(), eventsSent));
    }

    bool Listed() {
        Vessa::DatabaseAccessGuard access(&Database());
        return Database().FindQueue(NQ_TString(kQueuePath)) != nullptr;
    }

    Vessa::Job::RunStatus CheckpointStatus() {
        Vessa::DatabaseAccessGuard access(&Database());
        Vessa::Job* job = Database().FindJob(NQ_TString(kCheckpointTask));
        return job != nullptr ? job->GetRunStatus() : static_cast<Vessa::Job::RunStatus>(-1);
    }

    KelSys::DebugLogCapture capture{0};
    Installation installation;
    FakeEventBroker broker;
    NQM_TServer server{NQ_TString()};
    DV_TServer core;
    NQ_TDict command = [] {
        NQ_TDict request;
        request["M"] = Str("Reset");
        return request;
    }();
    // Set on the ticket server's thread.
    std::atomic<bool> reachedDuringRead{false};
};

// The ticket server answers the reload with the ticket as it was; the event of its change
// comes while the reload reads on.
TEST_F(ResetTest, ATicketChangedWhileTheReloadReadsTheTicketsShowsRightAfterIt) {
    struct Change {
        const char* name;
        bool madePublic;
    };
    uint64_t sent = 0;
    for (const Change& change : {Change{"made public", true}, Change{"made non-public", false}}) {
        SCOPED_TRACE(change.name);
        // Before: the ticket as the reload will read it, and its queue to match.
        {
            std::lock_guard<std::mutex> lock(installation.mutex);
            installation.ticketPublic = !change.madePublic;
        }
        broker.SendEvent(TicketEvent("TicketUpdated", kTicketID, !change.madePublic));
        ASSERT_TRUE(WaitApplied(Database(), ++sent));
        ASSERT_EQ(Listed(), !change.madePublic);

        {
            std::lock_guard<std::mutex> lock(installation.mutex);
            installation.onTicketRead =
                EventDuringTheRead(TicketEvent("TicketUpdated", kTicketID, change.madePublic));
        }
        ASSERT_NO_FATAL_FAILURE(Reset(++sent));
        EXPECT_EQ(Listed(), change.madePublic);
    }
}

// The checkpoint's to-do is read as it was; the task ends while the reload reads on.
TEST_F(ResetTest, ATaskThatEndsWhileTheReloadReadsTheToDosShowsEndedRightAfterIt) {
    ASSERT_EQ(CheckpointStatus(), Vessa::Job::kNeedsAttention);
    NQ_TDict finished = TaskEvent("Finished", kCheckpointTask);
    finished["Ended"] = NQ_TAny(NQ_TTime(20));
    finished["Status"] = NQ_TAny(NQ_TInt16(0));
    {
        std::lock_guard<std::mutex> lock(installation.mutex);
        installation.onTodoRead = EventDuringTheRead(finished);
    }
    ASSERT_NO_FATAL_FAILURE(Reset(1));
    EXPECT_EQ(CheckpointStatus(), Vessa::Job::kDone);
}

// A service down during "Reset": what the reload could not read stays as it was, and it is read
// again once the service runs, without another command.
TEST_F(ResetTest, WhatAResetCannotReadStaysUntilTheServiceRunsAgain) {
    Database().SetResubscribePauses(10, 10);
    // The ticket's queue is listed; the installation then makes it non-public and starts a task.
    {
        std::lock_guard<std::mutex> lock(installation.mutex);
        installation.ticketPublic = true;
    }
    broker.SendEvent(TicketEvent("TicketUpdated", kTicketID, true));
    ASSERT_TRUE(WaitApplied(Database(), 1));
    ASSERT_TRUE(Listed());
    {
        std::lock_guard<std::mutex> lock(installation.mutex);
        installation.ticketPublic = false;
    }
    TaskManagerScript tasks;
    tasks.rows = {TaskRow({.id = "later", .created = 20}),
                  TaskRow({.id = kCheckpointTask, .created = 10, .taskName = "checkpoint"})};
    Fakes::SetTaskManager(tasks);
    const auto holds = [this](const char* id) {
        Vessa::DatabaseAccessGuard access(&Database());
        return Database().FindJob(NQ_TString(id)) != nullptr;
    };

    for (FakeService* service : {&Fakes::Tickets(), &Fakes::TaskManager()}) service->Stop();
    NQ_TAny answer;
    core.ProcessCommand(server, command, answer);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, answer).Value(), 1);
    EXPECT_TRUE(Listed());
    EXPECT_EQ(CheckpointStatus(), Vessa::Job::kNeedsAttention);
    EXPECT_FALSE(holds("later"));
    EXPECT_TRUE(capture.Contains("the current queues are kept: TicketServer is not available"));
    EXPECT_TRUE(capture.Contains("the jobs held are kept until it can be"));

    const size_t loadedBefore = capture.Count("Loading done");
    for (FakeService* service : {&Fakes::Tickets(), &Fakes::TaskManager()}) service->Start();
    // The last step of reading again: the checkpoint's to-do.
    ASSERT_TRUE(WaitUntil([&] { return capture.Count("Loading done") > loadedBefore; }));
    EXPECT_FALSE(Listed());
    EXPECT_TRUE(holds("later"));
    EXPECT_EQ(CheckpointStatus(), Vessa::Job::kNeedsAttention);
    EXPECT_EQ(Database().GetUnreadParts(), 0);
}

}  // namespace
}  // namespace DatabaseTest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DatabaseTest::FakeInstallation());
    return RUN_ALL_TESTS();
}
