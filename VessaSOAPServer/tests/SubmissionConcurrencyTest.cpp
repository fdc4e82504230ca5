// Access copies, resubmit place holders and submissions from several clients at once while the
// event thread deletes and re-adds the job and the queue they use.
#include "SOAPTestHelpers.h"
#include "TestSubmission.h"

#include <VessaSOAPServer/SOAPService.h>

#include <KelSys/FileSpecURL.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace SOAPTest {
namespace {

namespace fs = std::filesystem;

// Four clients each run kRounds rounds of four calls, so the final check expects 4 × 15 × 4 = 240
// answers.
constexpr int kClients = 4;
constexpr int kRounds = 15;

class SubmissionConcurrencyTest : public SOAPServiceTest {};

TEST_F(SubmissionConcurrencyTest, FileOperationsWhileJobsAndQueuesComeAndGo) {
    SubmitLog log;
    // The art file is made in the data folder so the job's "Art" keyword points at a real file
    // that access copies and submissions can use.
    const fs::path data = service_->Server().GetDataFolder().GetPath();
    std::ofstream(data / "art.pdf") << "art";
    FileJobData files;
    files.files["Art"] = KelSys::FileSpec(data / "art.pdf");
    TestJobData job;
    job.owner = u"alice";
    TestQueueData queue;
    queue.name = u"Proof@Brochures";
    ASSERT_EQ(AddFileTestJob(Database(), "J1", job, files), "J1");
    ASSERT_TRUE(AddRecordingQueue(Database(), "Q1", queue, log));
    const std::string client = Login("alice", "alice-pw");
    ASSERT_FALSE(client.empty());
    // The data folder is turned into a directory URL (the true flag), so the relative
    // MainJobFileURL "art.pdf" resolves inside it.
    const std::string base =
        KelSys::FileSpecURL::FromFileSpec(KelSys::FileSpec(data, true)).ToString();

    std::atomic<bool> stop{false};
    // Deletion of both job and queue runs in one event-thread call, but the re-adding happens
    // outside it. Clients can therefore meet J1 and Q1 present, absent, or only one of them.
    std::thread churn([&] {
        while (!stop.load()) {
            Database().RunOnEventThread([&](TestDatabase& database) {
                if (Vessa::Job* j = database.GetJob("J1")) database.DeleteJob(j);
                if (Vessa::Queue* q = database.GetQueue("Q1")) database.DeleteQueue(q);
            });
            AddFileTestJob(Database(), "J1", job, files);
            AddRecordingQueue(Database(), "Q1", queue, log);
        }
    });
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        // Every client captures the same ClientID, so the concurrent requests all come from one
        // login.
        clients.emplace_back([&] {
            const std::string id = StringMember("ClientID", client);
            const std::string key = StringMember("JobID", "J1") + StringMember("Keyword", "Art");
            for (int i = 0; i < kRounds; ++i) {
                // The four calls run in the order written, because a braced initialiser list is
                // evaluated left to right. Each call waits for its HTTP reply.
                const SOAPAnswer calls[] = {
                    CallSOAP(Port(), "GetJobFileAccessPoint", id + key),
                    CallSOAP(Port(), "ReleaseJobFileAccess", id + key),
                    CallSOAP(Port(), "GetResubmitFilesPlaceHolder",
                             id + StringMember("JobID", "J1")),
                    CallSOAP(
                        Port(), "SubmitJob",
                        id + StringMember("QueueID", "Q1") + StringMember("BaseFolderURL", base) +
                            "<TemporaryBaseFolder "
                            "xsi:type=\"xsd:boolean\">false</TemporaryBaseFolder>" +
                            StringMember("FileImportMode", "x") + StringMember("JobOwner", "") +
                            StringMember("MainJobFileURL", "art.pdf")),
                };
                for (const SOAPAnswer& answer : calls) {
                    // Only the arrival of an answer is counted, not its error code, so calls that
                    // fail because J1 or Q1 is gone still count.
                    if (answer.HasAnswer()) ++answered;
                }
            }
        });
    }
    for (std::thread& thread : clients) thread.join();
    // stop is set only after every client has joined, so churn runs through all client calls.
    // churn then finishes its current loop, which ends by adding J1 and Q1 again.
    stop = true;
    churn.join();
    EXPECT_EQ(answered.load(), kClients * kRounds * 4);
    // Every submission that found its queue launched exactly one job.
    for (const SubmitRecord& record : log.Records()) EXPECT_FALSE(record.newJobID.empty());
    // The lookup repeats until none is left, so any number of access copies left by the
    // GetJobFileAccessPoint calls are released under the guard.
    AccessGuard access(Database());
    while (auto* copy =
               Database().FindJobReference("Art", "J1", Vessa::JobReference::kAccessCopy)) {
        copy->Release();
    }
}

}  // namespace
}  // namespace SOAPTest
