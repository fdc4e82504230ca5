// Clients read and control jobs and queues while the model's event thread deletes and
// re-adds them: no crash, no race (run under ASan and TSan).
#include "SOAPTestHelpers.h"
#include "TestParameters.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace SOAPTest {
namespace {

// Four client threads each make 60 calls, 240 in all, while the churn thread runs up to 150
// rounds.
constexpr int kClientThreads = 4;
constexpr int kCallsPerThread = 60;
constexpr int kChurnRounds = 150;

class JobQueueConcurrencyTest : public SOAPServiceTest {};

// Queue data with sort separations on and one parameter of every edit type, so queue calls walk
// every parameter form.
TestQueueData QueueData() {
    TestQueueData data;
    data.name = u"Q";
    data.sortSeparations = true;
    data.parameters = ParametersFromJson(EveryEditTypeParametersJson());
    return data;
}

TEST_F(JobQueueConcurrencyTest, CallsDuringChurn) {
    const std::string clientID = Login("alice", "alice-pw");
    ASSERT_FALSE(clientID.empty());
    // Jobs "0".."4" and queues "Q0".."Q4" exist before churn starts. Churn replaces them under the
    // same IDs, so the count at the end is still 5.
    for (int i = 0; i < 5; ++i) {
        TestJobData job;
        job.owner = u"alice";
        job.hasLog = true;
        job.hasRelations = true;
        Database().AddTestJob(job, std::to_string(i));
        Database().AddTestQueue("Q" + std::to_string(i), QueueData());
    }
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::atomic<int> broken{0};
    std::thread churn([&] {
        // Each round replaces one job and one queue, cycling through indexes 0..4. The loop stops
        // early once the clients have finished.
        for (int round = 0; round < kChurnRounds && !done; ++round) {
            const std::string job = std::to_string(round % 5);
            const std::string queue = "Q" + std::to_string(round % 5);
            // The lambda captures the IDs by value because it runs later on the event thread,
            // after this iteration's strings are gone.
            Database().PostToEventThread([job, queue](TestDatabase& database) {
                if (Vessa::Job* old = database.GetJob(job)) database.DeleteJob(old);
                if (Vessa::Queue* old = database.GetQueue(queue)) database.DeleteQueue(old);
                TestJobData data;
                data.owner = u"alice";
                data.hasLog = true;
                data.hasRelations = true;
                database.AddJob(new TestJob(database, job, data));
                database.AddQueue(new TestQueue(database, queue, QueueData()));
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const std::string id = StringMember("ClientID", clientID);
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"GetQueueList", id},
        {"GetQueueParameters", id + StringMember("QueueID", "Q1")},
        {"SortSeparationList",
         StringMember("QueueID", "Q2") + StringArrayMember("JobSeparationList", {"K", "C"})},
        {"GetJobInfo", id + StringArrayMember("JobLogIDList", {"1", "2"}) +
                           StringArrayMember("JobRelationsIDList", {"3"})},
        {"GetJobList", id},
        {"GetJobLog", id},
        {"GetJobRelations", id},
        {"PutJobOnHold", id + StringMember("JobID", "3")},
        {"IncreasePriority", id + StringMember("JobID", "4")},
        {"GetJobAttentionOptions", id},
    };
    std::vector<std::thread> clients;
    for (int t = 0; t < kClientThreads; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < kCallsPerThread; ++i) {
                // Offsetting by the thread index makes the threads start on different operations
                // at the same moment.
                const auto& [operation, members] = calls[(i + t) % calls.size()];
                const SOAPAnswer answer = CallSOAP(Port(), operation, members);
                // Only the HTTP status is counted here; SOAP error codes caused by a job vanishing
                // mid-call are acceptable.
                if (answer.http.status == 200) {
                    answered.fetch_add(1);
                } else {
                    broken.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& client : clients) client.join();
    // done is set only after every client has finished, letting churn stop early. Churn is joined
    // before the final check so the model is no longer changing.
    done = true;
    churn.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(answered.load(), kClientThreads * kCallsPerThread);
    // The model is still whole afterwards.
    const SOAPAnswer list = CallSOAP(Port(), "GetJobList", id);
    ASSERT_TRUE(list.HasAnswer());
    EXPECT_EQ(list.Answer().getArray("Jobs").getNumberOfElements(), 5u);
}

}  // namespace
}  // namespace SOAPTest
