// Reloads of the database while SOAP-like workers list jobs and queues and jobs arrive.
#include "DatabaseTestSupport.h"

#include <atomic>
#include <thread>

namespace DatabaseTest {
namespace {

constexpr int kWorkers = 5;
constexpr int kReloads = 4;
constexpr int kTasks = 250;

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
                if (w == 1)
                    database->AddJob(NQ_TString("w" + std::to_string(listed.load())), NQ_TString());
                database->ReleaseAccessObjectMutex();
                ++listed;
            }
        });
    }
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
    EXPECT_EQ(database->GetArrivalList().size(), database->GetNumberOfJobs());
    EXPECT_EQ(database->GetNumberOfQueues(), 2u);
    database->ReleaseAccessObjectMutex();
    EXPECT_EQ(Fakes::TaskManager().Requests("QTO").size(), static_cast<size_t>(kReloads + 1));
}

}  // namespace
}  // namespace DatabaseTest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DatabaseTest::FakeInstallation());
    return RUN_ALL_TESTS();
}
