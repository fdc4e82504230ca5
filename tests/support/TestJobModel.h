// An in-memory job model for tests of the job service. Every change runs on the database's
// own event thread while it holds the (recursive) access mutex, exactly as the server's
// event thread changes jobs and queues; deleted jobs and queues are really destroyed.
#pragma once

#include <KelSys/FileSpec.h>
#include <Vessa/Database.h>
#include <Vessa/Job.h>
#include <Vessa/JobLog.h>
#include <Vessa/JobRelations.h>
#include <Vessa/Queue.h>
#include <Vessa/SubmitJob.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace SOAPTest {

using Vessa::uni16string;

// How long a caller waits for the event thread before it gives up.
inline constexpr std::uint32_t kEventWaitMs = 10000;

struct TestLogItem {
    Vessa::JobLogItem::Status status = Vessa::JobLogItem::kInformation;
    uni16string text;
    std::string timeStamp;
    uni16string workflowStepName;
};

struct TestRelation {
    Vessa::JobRelation::RelationType type = Vessa::JobRelation::kSubJob;
    Vessa::JobRelation::MatchStatus matchStatus = Vessa::JobRelation::kFound;
    std::string relatedJobID;
    uni16string descriptiveName;
};

// Everything a test job answers. Job-control operations answer `controlResult` and record
// their name in `controlCalls`.
struct TestJobData {
    std::string parentJobID;
    uni16string name;
    uni16string owner;
    uni16string workflowName;
    uni16string workflowStepName;
    uni16string attentionString;
    uni16string misJobID;
    uni16string misJobPartID;
    std::string creationDate;
    double progress = 0.0;
    Vessa::Job::JobStatus jobStatus = Vessa::Job::kSuccess;
    Vessa::Job::RunStatus runStatus = Vessa::Job::kIdle;
    std::uint32_t priority = Vessa::Job::kDefaultPriority;
    std::int32_t sequenceNumber = Vessa::Job::kNoSequenceNumber;
    std::vector<uni16string> attentionOptions;
    bool hasLog = false;
    std::vector<TestLogItem> log;
    bool hasRelations = false;
    std::vector<TestRelation> relations;
    std::vector<uni16string> separations;
    std::vector<uni16string> layers;
    Vessa::ParametersPtr parameters;
    VessaError controlResult = kNoError;
    std::vector<std::string> controlCalls;
    // Codes the job answers beside its data: a log or relations with a non-zero code are
    // still handed out; attention options with a non-zero code are not.
    VessaError logResult = kNoError;
    VessaError relationsResult = kNoError;
    VessaError attentionResult = kNoError;
    // Every ExecuteAttentionOption: the option and the answering user.
    std::vector<std::pair<uni16string, uni16string>> executedOptions;
    std::vector<Vessa::JobFileKeyword> fileKeywords;
};

class TestJob : public Vessa::Job {
public:
    TestJob(Vessa::Database& database, const std::string& jobID, const TestJobData& data);

    const TestJobData& Data() const { return data_; }
    // Applies the change and announces it ("Vzjc"). On the event thread only.
    void Modify(const std::function<void(TestJobData&)>& change);

    bool HasValidJobRelations() override { return data_.hasRelations; }
    void GetSeparationList(std::vector<uni16string>& separations) override;
    void GetLayerList(std::vector<uni16string>& layers) override;

protected:
    uni16string GetNameSelf() override { return data_.name; }
    uni16string GetWorkflowNameSelf() override { return data_.workflowName; }
    uni16string GetWorkflowStepNameSelf() override { return data_.workflowStepName; }
    uni16string GetAttentionStringSelf() override { return data_.attentionString; }
    double GetProgressSelf() override { return data_.progress; }
    JobStatus GetJobStatusSelf() override { return data_.jobStatus; }
    RunStatus GetRunStatusSelf() override { return data_.runStatus; }
    uni16string GetOwnerSelf() override { return data_.owner; }
    std::string GetJobCreationDateSelf() override { return data_.creationDate; }
    std::uint32_t GetPrioritySelf() override { return data_.priority; }
    uni16string GetMISJobIDSelf() override { return data_.misJobID; }
    uni16string GetMISJobPartIDSelf() override { return data_.misJobPartID; }
    std::int32_t GetSequenceNumberSelf() override { return data_.sequenceNumber; }
    VessaError GetAttentionOptionsSelf(std::vector<uni16string>& options) override;
    VessaError ExecuteAttentionOptionSelf(const uni16string& option,
                                          const uni16string& user) override;
    bool HasValidJobLogSelf() override { return data_.hasLog; }
    VessaError GetJobLogSelf(Vessa::JobLogPtr& log) override;
    bool HasValidJobRelationsSelf() override { return data_.hasRelations; }
    VessaError GetJobRelationsSelf(Vessa::JobRelationsPtr& relations) override;
    VessaError PutJobOnHoldSelf() override { return Control("PutJobOnHold"); }
    VessaError ReleaseJobSelf() override { return Control("ReleaseJob"); }
    VessaError IncreasePrioritySelf() override { return Control("IncreasePriority"); }
    VessaError DecreasePrioritySelf() override { return Control("DecreasePriority"); }
    VessaError DeleteServerJobSelf() override { return Control("DeleteServerJob"); }
    VessaError AbortServerJobSelf() override { return Control("AbortServerJob"); }
    VessaError GetParametersSelf(const std::vector<std::string>& languages,
                                 Vessa::ParametersPtr& parameters) override;
    VessaError GetFileKeywordsSelf(std::vector<Vessa::JobFileKeyword>& keywords) override;

private:
    VessaError Control(const char* operation);

    TestJobData data_;
};

struct TestQueueData {
    uni16string name;
    uni16string type = u"Print";
    std::vector<std::string> auxQueues;
    Vessa::Queue::SubmitMode submitMode = Vessa::Queue::kSubmitSingleFile;
    uni16string mainFileFilter = u"*";
    std::vector<uni16string> enabledUsers;
    Vessa::ParametersPtr parameters;
    // What GetParameters answers beside the parameters.
    VessaError parametersResult = kNoError;
    // When set, GetParameters answers a set made anew by this call instead of the two above.
    std::function<VessaError(Vessa::ParametersPtr&)> makeParameters;
    // SortSeparations orders the list by code units; otherwise it keeps the list.
    bool sortSeparations = false;
};

class TestDatabase;

// Holds a database's access mutex for its scope.
class AccessGuard {
public:
    explicit AccessGuard(Vessa::Database& database) : database_(database) {
        database_.AcquireAccessObjectMutex();
    }
    ~AccessGuard() { database_.ReleaseAccessObjectMutex(); }
    AccessGuard(const AccessGuard&) = delete;
    AccessGuard& operator=(const AccessGuard&) = delete;

private:
    Vessa::Database& database_;
};

class TestQueue : public Vessa::Queue {
public:
    TestQueue(TestDatabase& database, const std::string& queueID, const TestQueueData& data);

    const TestQueueData& Data() const { return data_; }
    // Applies the change and announces it ("Vzqc"). On the event thread only.
    void Modify(const std::function<void(TestQueueData&)>& change);
    void SortSeparations(std::vector<uni16string>& separations) const override;

protected:
    uni16string GetNameSelf() override { return data_.name; }
    std::vector<uni16string> GetEnabledUsersSelf() override { return data_.enabledUsers; }
    uni16string GetTypeSelf() override { return data_.type; }
    std::vector<std::string> GetAuxQueuesSelf() override { return data_.auxQueues; }
    SubmitMode GetSubmitModeSelf() override { return data_.submitMode; }
    uni16string GetMainFileFilterSelf() override { return data_.mainFileFilter; }
    Vessa::SubmitJobPtr CreateSubmitJobSelf() override;
    VessaError GetParametersSelf(const std::vector<std::string>& languages,
                                 Vessa::ParametersPtr& parameters) override;

private:
    TestDatabase& database_;
    TestQueueData data_;
};

// A submission that records a new job in the database (under the access mutex, on the
// calling thread, as the server's submission does).
class TestSubmitJob : public Vessa::SubmitJob {
public:
    TestSubmitJob(TestDatabase& database, Vessa::Queue* queue);

protected:
    VessaError ExecuteSelf(Vessa::Job** newJob) override;
    // A place holder handed over for deletion goes, as the server's submission deletes it
    // (symlinks inside are removed, not followed).
    void DeleteBaseFolderSelf() override;

    TestDatabase& database_;
};

class TestDatabase : public Vessa::Database {
public:
    TestDatabase();
    // Stops the event thread; the base then announces and destroys what is left.
    ~TestDatabase() override;

    // Runs the change on the event thread with the access mutex held and waits for it;
    // false when it did not finish within the time limit.
    bool RunOnEventThread(const std::function<void(TestDatabase&)>& change,
                          std::uint32_t timeLimitMs = kEventWaitMs);
    // Queues the change without waiting.
    void PostToEventThread(std::function<void(TestDatabase&)> change);

    // Each runs on the event thread. An empty ID takes the next free number.
    std::string AddTestJob(const TestJobData& data, const std::string& jobID = std::string());
    bool ChangeTestJob(const std::string& jobID, const std::function<void(TestJobData&)>& change);
    bool DeleteTestJob(const std::string& jobID);
    bool AddTestQueue(const std::string& queueID, const TestQueueData& data);
    bool ChangeTestQueue(const std::string& queueID,
                         const std::function<void(TestQueueData&)>& change);
    bool DeleteTestQueue(const std::string& queueID);

    // Under the access mutex, from any thread.
    std::vector<std::string> GetJobIDs();
    // A fresh job ID (thread-safe).
    std::string MakeJobID();
    int GetRefreshCount() const { return refreshCount_.load(); }
    std::thread::id GetEventThreadID() const { return eventThread_.get_id(); }

protected:
    bool RefreshSelf(RefreshLevel level, RefreshProgressCallback* callback) override;
    void AcquireAccessObjectMutexSelf() override { accessMutex_.lock(); }
    void ReleaseAccessObjectMutexSelf() override { accessMutex_.unlock(); }

private:
    void RunEvents();

    std::recursive_mutex accessMutex_;
    std::mutex eventMutex_;
    std::condition_variable eventWake_;
    std::deque<std::function<void()>> events_;
    bool stopping_ = false;
    std::atomic<int> refreshCount_{0};
    std::atomic<std::uint64_t> nextJobNumber_{1};
    std::thread eventThread_;
};

}  // namespace SOAPTest
