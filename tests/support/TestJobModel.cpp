/*
 * An in-memory job model that puts the real Vessa database interfaces over plain test data.
 * TestJob and TestQueue answer from copies of TestJobData and TestQueueData, and they record
 * attention-option and control calls so tests can check them later. TestDatabase runs one event
 * thread that executes each posted change while holding accessMutex_. AddTestJob, ChangeTestJob
 * and the other test helpers post their work to that thread and wait for it within a time limit.
 * Submit jobs create TestJobs through the same database, so jobs that a client submits appear
 * alongside the ones tests add.
 */
#include "TestJobModel.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

namespace SOAPTest {

namespace {

class TestJobLogItem : public Vessa::JobLogItem {
public:
    explicit TestJobLogItem(const TestLogItem& item) : item_(item) {}

protected:
    Status GetStatusSelf() override { return item_.status; }
    // The original status is the same as the current status, so a test item cannot tell the two
    // apart.
    Status GetOriginalStatusSelf() override { return item_.status; }
    uni16string GetTextSelf() override { return item_.text; }
    std::string GetTimeStampSelf() override { return item_.timeStamp; }
    uni16string GetWorkflowStepNameSelf() override { return item_.workflowStepName; }

private:
    TestLogItem item_;
};

class TestJobLog : public Vessa::JobLog {
public:
    // Wraps each item at construction time, so a log is a snapshot of the data at the moment it is
    // requested.
    explicit TestJobLog(const std::vector<TestLogItem>& items) {
        for (const TestLogItem& item : items) {
            GetItemList().push_back(Vessa::JobLogItemPtr(new TestJobLogItem(item)));
        }
    }
};

class TestJobRelation : public Vessa::JobRelation {
public:
    explicit TestJobRelation(const TestRelation& relation) : relation_(relation) {}

protected:
    RelationType GetRelationTypeSelf() override { return relation_.type; }
    MatchStatus GetMatchStatusSelf() override { return relation_.matchStatus; }
    std::string GetRelatedJobIDSelf() override { return relation_.relatedJobID; }
    uni16string GetDescriptiveNameSelf() override { return relation_.descriptiveName; }

private:
    TestRelation relation_;
};

class TestJobRelations : public Vessa::JobRelations {
public:
    explicit TestJobRelations(const std::vector<TestRelation>& relations) {
        for (const TestRelation& relation : relations) {
            GetRelationList().push_back(Vessa::JobRelationPtr(new TestJobRelation(relation)));
        }
    }
};

}  // namespace

TestJob::TestJob(Vessa::Database& database, const std::string& jobID, const TestJobData& data)
    : Job(database, jobID, data.parentJobID), data_(data) {}

// BroadcastModified runs after the change, so listeners see the new data. ChangeTestJob calls this
// on the event thread.
void TestJob::Modify(const std::function<void(TestJobData&)>& change) {
    change(data_);
    BroadcastModified();
}

void TestJob::GetSeparationList(std::vector<uni16string>& separations) {
    separations = data_.separations;
}

void TestJob::GetLayerList(std::vector<uni16string>& layers) {
    layers = data_.layers;
}

VessaError TestJob::GetAttentionOptionsSelf(std::vector<uni16string>& options) {
    // A configured error is returned before options is touched, so the caller's vector stays as it
    // was.
    if (data_.attentionResult != kNoError) return data_.attentionResult;
    options = data_.attentionOptions;
    return kNoError;
}

VessaError TestJob::ExecuteAttentionOptionSelf(const uni16string& option,
                                               const uni16string& user) {
    // The option and user are recorded first. The result comes from Control, which also records
    // the operation name.
    data_.executedOptions.emplace_back(option, user);
    return Control("ExecuteAttentionOption");
}

VessaError TestJob::GetJobLogSelf(Vessa::JobLogPtr& log) {
    // Without a log, log is left untouched. With one, the log is set even when logResult is an
    // error, so a test can send a log together with an error code.
    if (!data_.hasLog) return kJobLogUnavailable;
    log.reset(new TestJobLog(data_.log));
    return data_.logResult;
}

VessaError TestJob::GetJobRelationsSelf(Vessa::JobRelationsPtr& relations) {
    // kNotSupported when the job has no relations. Otherwise relations is set and relationsResult
    // is returned, whatever its value.
    if (!data_.hasRelations) return kNotSupported;
    relations.reset(new TestJobRelations(data_.relations));
    return data_.relationsResult;
}

VessaError TestJob::GetFileKeywordsSelf(std::vector<Vessa::JobFileKeyword>& keywords) {
    keywords = data_.fileKeywords;
    return kNoError;
}

VessaError TestJob::GetParametersSelf(const std::vector<std::string>& /*languages*/,
                                      Vessa::ParametersPtr& parameters) {
    // Hands out the stored parameters pointer; the requested languages are ignored.
    parameters = data_.parameters;
    return kNoError;
}

// Every control operation is recorded by name and answered with the same configured result.
VessaError TestJob::Control(const char* operation) {
    data_.controlCalls.emplace_back(operation);
    return data_.controlResult;
}

TestQueue::TestQueue(TestDatabase& database, const std::string& queueID, const TestQueueData& data)
    : Queue(queueID, database.GetDatabaseID()), database_(database), data_(data) {}

void TestQueue::Modify(const std::function<void(TestQueueData&)>& change) {
    change(data_);
    BroadcastModified();
}

Vessa::SubmitJobPtr TestQueue::CreateSubmitJobSelf() {
    return std::make_shared<TestSubmitJob>(database_, this);
}

VessaError TestQueue::GetParametersSelf(const std::vector<std::string>& /*languages*/,
                                        Vessa::ParametersPtr& parameters) {
    // A makeParameters callback takes precedence over both the stored parameters and
    // parametersResult, and its return value becomes the answer.
    if (data_.makeParameters) return data_.makeParameters(parameters);
    parameters = data_.parameters;
    return data_.parametersResult;
}

void TestQueue::SortSeparations(std::vector<uni16string>& separations) const {
    // Without the flag the separations keep their given order.
    if (data_.sortSeparations) std::sort(separations.begin(), separations.end());
}

TestSubmitJob::TestSubmitJob(TestDatabase& database, Vessa::Queue* queue)
    : SubmitJob(queue), database_(database) {}

// Builds a TestJob from the submit fields and assigns it a generated ID. The queue's name becomes
// the job's workflow name. When the queue is gone it returns kQueueNotFound and creates no job.
// newJob may be null.
VessaError TestSubmitJob::ExecuteSelf(Vessa::Job** newJob) {
    TestJobData data;
    data.name = jobName_;
    data.owner = jobOwner_;
    data.misJobID = misJobID_;
    data.misJobPartID = misJobPartID_;
    data.parameters = parameters_;
    AccessGuard access(database_);
    if (GetQueue() == nullptr) return kQueueNotFound;
    data.workflowName = GetQueue()->GetName();
    auto* job = new TestJob(database_, database_.MakeJobID(), data);
    database_.AddJob(job);
    if (newJob != nullptr) *newJob = job;
    return kNoError;
}

void TestSubmitJob::DeleteBaseFolderSelf() {
    std::error_code ignored;
    // The error_code overload keeps a missing or undeletable folder from throwing.
    std::filesystem::remove_all(baseFolder_.GetPath(), ignored);
}

// The event thread starts running RunEvents as soon as this constructor runs.
TestDatabase::TestDatabase() : Database(0), eventThread_([this] { RunEvents(); }) {}

TestDatabase::~TestDatabase() {
    {
        std::lock_guard<std::mutex> guard(eventMutex_);
        // stopping_ is set while holding eventMutex_, so the waiting thread cannot miss it between
        // checking its predicate and going to sleep.
        stopping_ = true;
    }
    eventWake_.notify_all();
    // RunEvents returns only once the queue is empty, so events already posted still run before
    // the join returns.
    eventThread_.join();
    std::lock_guard<std::recursive_mutex> access(accessMutex_);
    // Jobs and queues are cleared only after the event thread has stopped, so no event can touch
    // them during cleanup.
    ClearJobs();
    ClearQueues();
}

void TestDatabase::RunEvents() {
    for (;;) {
        std::function<void()> event;
        {
            std::unique_lock<std::mutex> lock(eventMutex_);
            eventWake_.wait(lock, [this] { return stopping_ || !events_.empty(); });
            // An empty queue here means stopping_ is set; queued events keep the loop going even
            // after a stop request.
            if (events_.empty()) return;
            event = std::move(events_.front());
            events_.pop_front();
        }
        // The event runs outside eventMutex_, so it can post further events without deadlocking.
        // It runs under accessMutex_, which is recursive, so it may call methods that lock
        // accessMutex_ again.
        std::lock_guard<std::recursive_mutex> access(accessMutex_);
        event();
    }
}

void TestDatabase::PostToEventThread(std::function<void(TestDatabase&)> change) {
    {
        std::lock_guard<std::mutex> guard(eventMutex_);
        // The change is moved into the queued closure, which keeps its own copy after the caller
        // returns.
        events_.push_back([this, change = std::move(change)] { change(*this); });
    }
    eventWake_.notify_one();
}

bool TestDatabase::RunOnEventThread(const std::function<void(TestDatabase&)>& change,
                                    std::uint32_t timeLimitMs) {
    // The promise is shared with the closure, so it stays alive even if the caller stops waiting
    // first.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    PostToEventThread([change, done](TestDatabase& database) {
        change(database);
        done->set_value();
    });
    // False when the time limit passes before the change has finished.
    return finished.wait_for(std::chrono::milliseconds(timeLimitMs)) == std::future_status::ready;
}

std::string TestDatabase::MakeJobID() {
    // fetch_add gives each caller a distinct number, even when callers run on different threads.
    return std::to_string(nextJobNumber_.fetch_add(1));
}

std::string TestDatabase::AddTestJob(const TestJobData& data, const std::string& jobID) {
    const std::string id = jobID.empty() ? MakeJobID() : jobID;
    // Numbered IDs of the caller keep later generated ones apart.
    if (!id.empty() && id.size() < 19 && id.find_first_not_of("0123456789") == std::string::npos) {
        const std::uint64_t number = std::stoull(id);
        std::uint64_t next = nextJobNumber_.load();
        // A failed compare_exchange_weak reloads next. The loop ends once the counter is already
        // above number or the swap succeeds.
        while (next <= number && !nextJobNumber_.compare_exchange_weak(next, number + 1)) {
        }
    }
    const bool done = RunOnEventThread(
        [&](TestDatabase& database) { database.AddJob(new TestJob(database, id, data)); });
    // An empty ID means the event thread did not finish in time.
    return done ? id : std::string();
}

bool TestDatabase::ChangeTestJob(const std::string& jobID,
                                 const std::function<void(TestJobData&)>& change) {
    bool found = false;
    const bool done = RunOnEventThread([&](TestDatabase& database) {
        // dynamic_cast makes jobs that are not TestJobs count as not found.
        if (auto* job = dynamic_cast<TestJob*>(database.GetJob(jobID))) {
            job->Modify(change);
            found = true;
        }
    });
    // found is read only after the promise has been fulfilled, which orders it after the write on
    // the event thread.
    return done && found;
}

bool TestDatabase::DeleteTestJob(const std::string& jobID) {
    bool found = false;
    const bool done = RunOnEventThread([&](TestDatabase& database) {
        // Unlike ChangeTestJob, this deletes any kind of job.
        if (Vessa::Job* job = database.GetJob(jobID)) {
            database.DeleteJob(job);
            found = true;
        }
    });
    return done && found;
}

bool TestDatabase::AddTestQueue(const std::string& queueID, const TestQueueData& data) {
    // There is no found flag here: true means only that the add finished within the time limit.
    return RunOnEventThread(
        [&](TestDatabase& database) { database.AddQueue(new TestQueue(database, queueID, data)); });
}

bool TestDatabase::ChangeTestQueue(const std::string& queueID,
                                   const std::function<void(TestQueueData&)>& change) {
    bool found = false;
    const bool done = RunOnEventThread([&](TestDatabase& database) {
        if (auto* queue = dynamic_cast<TestQueue*>(database.GetQueue(queueID))) {
            queue->Modify(change);
            found = true;
        }
    });
    return done && found;
}

bool TestDatabase::DeleteTestQueue(const std::string& queueID) {
    bool found = false;
    const bool done = RunOnEventThread([&](TestDatabase& database) {
        if (Vessa::Queue* queue = database.GetQueue(queueID)) {
            database.DeleteQueue(queue);
            found = true;
        }
    });
    return done && found;
}

std::vector<std::string> TestDatabase::GetJobIDs() {
    // Locking accessMutex_ makes this wait for any event that is running.
    std::lock_guard<std::recursive_mutex> access(accessMutex_);
    std::vector<std::string> ids;
    for (auto it = GetJobIteratorBegin(); it != GetJobIteratorEnd(); ++it) ids.push_back(it->first);
    return ids;
}

bool TestDatabase::RefreshSelf(RefreshLevel /*level*/, RefreshProgressCallback* /*callback*/) {
    // Refreshing only counts calls; the level and the callback are ignored.
    refreshCount_.fetch_add(1);
    return true;
}

}  // namespace SOAPTest
