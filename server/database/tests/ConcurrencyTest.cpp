// Reloads of the database while SOAP-like workers list jobs and queues and jobs arrive.
#include "DatabaseTestSupport.h"
#include "EventTestSupport.h"

#include <atomic>
#include <thread>

namespace DatabaseTest {
namespace {

// Five worker threads run against four reload-and-invalidate rounds over 250 scripted tasks.
constexpr int kWorkers = 5;
constexpr int kReloads = 4;
constexpr int kTasks = 250;

// Scripts the fakes. The TaskManager lists tasks t0 to t249. The configuration tree describes
// types A and B. The ticket server answers Load with an empty ticket and every other method with
// one public ticket named "N".
void ServeInstallation() {
    TaskManagerScript script;
    for (int i = 0; i < kTasks; ++i)
        script.rows.push_back(TaskRow({.id = "t" + std::to_string(i), .created = 100000 - i}));
    Fakes::SetTaskManager(script);
    NQ_TTree types;
    types.SetAt(NQ_TString("A/InputFormats"), NQ_TAny(NQ_TList{NQ_TAny(NQ_TString("PDF"))}));
    types.SetAt(NQ_TString("B/Visible"), NQ_TAny(NQ_TBool(true)));
    Fakes::Cfs().SetHandler([types](const NQ_TString& method, const NQ_TDict&) -> NQ_TAny {
        if (method == "Retrieve") return NQ_TAny(types);
        return NQ_TAny(NQ_TTree());
    });
    Fakes::Tickets().SetHandler([](const NQ_TString& method, const NQ_TDict&) -> NQ_TAny {
        if (method == "Load") return NQ_TAny(TK_TTicket());
        NQ_TDict ticket;
        ticket["Name"] = NQ_TAny(NQ_TString("N"));
        ticket["Public"] = NQ_TAny(NQ_TBool(true));
        return NQ_TAny(NQ_TList{NQ_TAny(ticket)});
    });
}

// Workers read jobs and queues under the access mutex while the main thread reloads and
// invalidates the database. Worker 0 also asks each queue's submit mode, which loads tickets.
// Worker 1 adds a job in each round.
TEST(DatabaseConcurrency, ReloadWhileWorkersListJobsAndQueues) {
    Fakes::Reset();
    ServeInstallation();
    auto database = MakeDatabase(1000);
    database->Boot();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> listed{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            while (!stop.load()) {
                database->AcquireAccessObjectMutex();
                for (auto it = database->GetJobIteratorBegin(); it != database->GetJobIteratorEnd();
                     ++it) {
                    Vessa::Job* job = it->second;
                    // Loaded jobs are filled before they enter the database.
                    if (job->GetJobID()[0] == 't' && job->GetName().empty()) ADD_FAILURE();
                    // Each job's creation date must be 24 characters long.
                    if (job->GetJobCreationDate().size() != 24) ADD_FAILURE();
                    job->GetOwner();
                    job->GetPriority();
                }
                for (auto it = database->GetQueueIteratorBegin();
                     it != database->GetQueueIteratorEnd(); ++it) {
                    it->second->GetName();
                    it->second->GetType();
                    if (w == 0) it->second->GetSubmitMode();
                }
                // The counter only rises and worker 1 increments it after each of its own rounds,
                // so its job IDs "w<n>" never repeat.
                if (w == 1)
                    database->AddJob(NQ_TString("w" + std::to_string(listed.load())), NQ_TString());
                database->ReleaseAccessObjectMutex();
                ++listed;
            }
        });
    }
    // Reload and invalidate take the mutex separately, so workers can run between the two steps.
    for (int i = 0; i < kReloads; ++i) {
        database->AcquireAccessObjectMutex();
        EXPECT_TRUE(database->Refresh(Vessa::Database::kRefreshReload, nullptr));
        database->ReleaseAccessObjectMutex();
        database->AcquireAccessObjectMutex();
        database->Refresh(Vessa::Database::kRefreshInvalidate, nullptr);
        database->ReleaseAccessObjectMutex();
    }
    stop = true;
    for (auto& worker : workers) worker.join();
    EXPECT_GT(listed.load(), 0u);
    database->AcquireAccessObjectMutex();
    // After all the interleaving, the arrival list and the job table must still hold the same
    // number of jobs.
    EXPECT_EQ(database->GetArrivalList().size(), database->GetNumberOfJobs());
    EXPECT_EQ(database->GetNumberOfQueues(), 2u);
    database->ReleaseAccessObjectMutex();
    // Expects five task queries: four for the reloads and one more, so invalidation issues none.
    EXPECT_EQ(Fakes::TaskManager().Requests("QTO").size(), static_cast<size_t>(kReloads + 1));
}

// One task's life as the installation announces it.
std::vector<NQ_TDict> TaskLife(const std::string& id, const std::string& parent) {
    std::vector<NQ_TDict> events;
    events.push_back(CreateEvent({.id = id, .parent = parent}));
    NQ_TDict started = TaskEvent("Started", id);
    started["Started"] = NQ_TAny(NQ_TTime(2000));
    events.push_back(started);
    for (uint8_t progress : {20, 60}) {
        NQ_TDict e = TaskEvent("SetProgress", id);
        e["Progress"] = NQ_TAny(NQ_TUInt8(progress));
        events.push_back(e);
        NQ_TDict message = TaskEvent("AddMessage", id);
        NQ_TDict text;
        text["Message"] = Str("Step " + std::to_string(progress));
        text["Severity"] = Str("INFO");
        message["Message"] = NQ_TAny(text);
        events.push_back(message);
    }
    events.push_back(PriorityEvent(id, 50));
    events.push_back(TodoAddedEvent(id, "todo-" + id, "CheckPoint", "Approve?"));
    NQ_TDict finished = TaskEvent("Finished", id);
    finished["Ended"] = NQ_TAny(NQ_TTime(3000));
    finished["Status"] = NQ_TAny(NQ_TInt16(0));
    events.push_back(finished);
    return events;
}

// Events are applied on the database's event thread while workers act under the access mutex.
// Workers 0 and 1 list every job. Worker 2 reads the log and relations of one job in turn, worker
// 3 holds that job and worker 4 releases it, cycling through e0 to e49.
TEST(DatabaseConcurrency, EventReplayWhileWorkersListHoldAndRelease) {
    Fakes::Reset();
    ServeInstallation();
    auto database = MakeDatabase(200);
    database->Boot();
    database->StartEventThread();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> rounds{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            uint64_t n = 0;
            while (!stop.load()) {
                database->AcquireAccessObjectMutex();
                if (w < 2) {
                    // GetJobList: every job's list values.
                    for (auto it = database->GetJobIteratorBegin();
                         it != database->GetJobIteratorEnd(); ++it) {
                        Vessa::Job* job = it->second;
                        job->GetName();
                        job->GetRunStatus();
                        job->GetProgress();
                        job->GetAttentionString();
                    }
                } else if (Vessa::Job* job =
                               database->FindJob(NQ_TString("e" + std::to_string(n % 50)))) {
                    if (w == 2) {
                        // GetJobInfo: log and relations.
                        Vessa::JobLogPtr log;
                        job->GetJobLog(log);
                        Vessa::JobRelationsPtr relations;
                        job->GetJobRelations(relations);
                    } else if (w == 3) {
                        job->PutJobOnHold();
                    } else {
                        job->ReleaseJob();
                    }
                }
                database->ReleaseAccessObjectMutex();
                ++n;
                ++rounds;
            }
        });
    }
    uint64_t enqueued = 0;
    const auto enqueue = [&](const NQ_TDict& event) {
        database->EnqueueEvent(event);
        ++enqueued;
    };
    NQ_TDict names;
    names["Type"] = Str("TemplateNames");
    names["Action"] = Str("UserTemplateNamesChanged");
    // Tasks e0 to e49. Each index divisible by 5 has no parent, and the others hang under the
    // nearest lower multiple of 5, e.g. e7 under e5.
    for (int i = 0; i < 50; ++i) {
        const std::string id = "e" + std::to_string(i);
        for (const NQ_TDict& event :
             TaskLife(id, i % 5 == 0 ? std::string() : "e" + std::to_string(i - i % 5)))
            enqueue(event);
        // Ticket events cycle over /A/Q0 to /A/Q6, created for even indexes and updated for odd
        // ones.
        enqueue(TicketEvent(i % 2 == 0 ? "TicketCreated" : "TicketUpdated",
                            "/A/Q" + std::to_string(i % 7), true));
        if (i % 3 == 0)
            enqueue(TicketEvent("TicketDeleted", "/A/Q" + std::to_string(i % 7), std::nullopt));
        // Every tenth index also enqueues a template-names change and reloads the database from
        // this thread while events are still queued.
        if (i % 10 == 0) {
            enqueue(names);
            database->AcquireAccessObjectMutex();
            database->Refresh(Vessa::Database::kRefreshReload, nullptr);
            database->ReleaseAccessObjectMutex();
        }
        // Every fourth index removes e<i/2>: e0, e2 and so on up to e24, so e49 is never removed.
        if (i % 4 == 0) enqueue(TaskEvent("Remove", "e" + std::to_string(i / 2)));
    }
    // Waits until the event thread has applied every enqueued event before stopping the workers.
    EXPECT_TRUE(WaitApplied(*database, enqueued));
    stop = true;
    for (auto& worker : workers) worker.join();
    // The event thread is stopped only after all workers have joined.
    database->StopEventThread();
    EXPECT_GT(rounds.load(), 0u);
    database->AcquireAccessObjectMutex();
    EXPECT_EQ(database->GetArrivalList().size(), database->GetNumberOfJobs());
    EXPECT_NE(database->FindJob(NQ_TString("e49")), nullptr);
    database->ReleaseAccessObjectMutex();
}

}  // namespace
}  // namespace DatabaseTest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DatabaseTest::FakeInstallation());
    return RUN_ALL_TESTS();
}
