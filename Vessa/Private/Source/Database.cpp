/*
 * Implements the job database's three maps (jobs, queues, collections), each changed under its own
 * list lock through TracedListLock, which writes trace lines around every hold. Every add and
 * remove announces itself by message, and each message is sent with no list lock held. Deletion
 * has two phases: look the item up and announce it outside the lock, then re-lock, re-find it by
 * ID and erase it only if the same object is still held. Adding loops until no different object
 * holds the ID. The destructor removes collections, then jobs, then queues, and finally detaches
 * whatever collections and references remain.
 */
#include <Vessa/Database.h>

#include <Vessa/Job.h>
#include <Vessa/JobCollection.h>
#include <Vessa/Queue.h>

#include <KelSys/DebugLog.h>
#include <KelSys/TextFunctions.h>

#include <algorithm>
#include <optional>

namespace Vessa {

namespace {

// kTraceLevel is used for the lock traces and per-job steps; kInfoLevel marks clearing and failed
// lookups.
constexpr const char* kLogCategory = "Vessa";
constexpr const char* kLogUnit = "Vessa/Private/Source/Database";
constexpr int kTraceLevel = 4;
constexpr int kInfoLevel = 3;

// The three texts one TracedListLock writes; each map has its own set, so the log shows which list
// lock was taken.
struct ListLockTrace {
    const char* tryLine;
    const char* acquiredLine;
    const char* releasedLine;
};

constexpr ListLockTrace kJobListTrace{"try acquire job list access mutex",
                                      "acquired job list access mutex",
                                      "released job list access mutex"};
constexpr ListLockTrace kQueueListTrace{"try acquire queue list access mutex",
                                        "acquired queue list access mutex",
                                        "released queue list access mutex"};
constexpr ListLockTrace kCollectionListTrace{"try acquire job collections list access mutex",
                                             "acquired job collections list access mutex",
                                             "released job collections list access mutex"};

// Every trace line reports this function's own __LINE__, not the caller's, so trace lines differ
// only by their text.
void LogTraceLine(const char* text) {
    KelSys::DebugLog::Log(kLogCategory, kTraceLevel, kLogUnit, __LINE__, "%s", text);
}

// Holds a list lock for its scope and writes the three trace lines around it.
class TracedListLock {
public:
    // Logs the try line before blocking, so a lock that never comes shows as a try line with no
    // acquired line after it.
    TracedListLock(KelSys::Mutex& mutex, const ListLockTrace& trace) : trace_(trace) {
        LogTraceLine(trace_.tryLine);
        // The guard lives in an optional so that the destructor can release the lock before
        // writing the released line.
        guard_.emplace(mutex);
        LogTraceLine(trace_.acquiredLine);
    }
    ~TracedListLock() {
        guard_.reset();
        LogTraceLine(trace_.releasedLine);
    }
    TracedListLock(const TracedListLock&) = delete;
    TracedListLock& operator=(const TracedListLock&) = delete;

private:
    // A reference; callers pass the namespace-level constants, which outlive any lock.
    const ListLockTrace& trace_;
    std::optional<KelSys::MutexGuard> guard_;
};

// The two parts of a queue name "step@workflow"; a name without "@" is both.
struct QueueNameParts {
    uni16string step;
    uni16string workflow;
};

// Only the first "@" splits: "Proof@Print" gives step "Proof" and workflow "Print", "a@b@c" gives
// step "a" and workflow "b@c", and "Proof" gives "Proof" for both.
QueueNameParts SplitQueueName(const uni16string& name) {
    const auto at = name.find(u'@');
    if (at == uni16string::npos) {
        return {name, name};
    }
    return {name.substr(0, at), name.substr(at + 1)};
}

}  // namespace

Database::RefreshProgressCallback::~RefreshProgressCallback() = default;

Database::OperationScope::~OperationScope() = default;

Database::Database(DatabaseID databaseID) : databaseID_(databaseID) {}

// Each pass takes one collection from the map under the lock, then removes it outside the lock,
// because RemoveJobCollection sends messages and takes the same lock again; the loop ends once the
// map is empty.
Database::~Database() {
    try {
        for (;;) {
            JobCollection* first = nullptr;
            {
                TracedListLock lock(collectionListMutex_, kCollectionListTrace);
                if (collections_.empty()) {
                    break;
                }
                first = collections_.begin()->second;
            }
            RemoveJobCollection(first);
            // Detached only after its removal message has gone out, so that its own destructor
            // skips RemoveJobCollection on this database.
            first->DetachFromDatabase();
        }
        // Jobs go before queues; each clear operation announces an item before destroying it.
        ClearJobs();
        ClearQueues();
    } catch (const std::exception& e) {
        KelSys::DebugLog::Log(kLogCategory, 0, kLogUnit, __LINE__,
                              "ERROR: Clearing the job database failed: %s", e.what());
    } catch (...) {
        KelSys::DebugLog::Log(kLogCategory, 0, kLogUnit, __LINE__,
                              "ERROR: Clearing the job database failed");
    }
    // Whatever is still registered after a failure must not call back later.
    {
        KelSys::MutexGuard guard(collectionListMutex_);
        for (const auto& entry : collections_) {
            entry.second->DetachFromDatabase();
        }
        collections_.clear();
    }
    // References are not destroyed here; each is detached so that its destructor skips UnRegister.
    for (JobReference* reference : references_) {
        reference->DetachFromDatabase();
    }
    references_.clear();
}

// Default hooks: no previous parameters, and GetJobParameters answers false without touching its
// out-parameter.
std::uint32_t Database::GetNumPreviousJobsParameters(const std::string&) {
    return 0;
}

void Database::GetPreviousJobsParameters(const std::string&,
                                         std::vector<KelTrackParameters::JobEntryFetchResult>&,
                                         std::int32_t, std::int32_t) {}

bool Database::GetJobParameters(const std::string&, ParametersPtr&, bool) {
    return false;
}

// No duplicate check: a reference registered twice is listed twice, and each UnRegister call
// removes only one entry.
void Database::Register(JobReference* reference) {
    references_.push_back(reference);
}

void Database::UnRegister(JobReference* reference) {
    // Linear search; a pointer that is not registered is ignored.
    const auto it = std::find(references_.begin(), references_.end(), reference);
    if (it != references_.end()) {
        references_.erase(it);
    }
}

// The base refresh does nothing and reports false.
bool Database::RefreshSelf(RefreshLevel, RefreshProgressCallback*) {
    return false;
}

// Called from EraseJob with the job list lock held, before the map lookup and even for a job that
// is not held, so an override must not take that lock.
void Database::EraseJobSelf(const std::string&) {}

void Database::AcquireAccessObjectMutexSelf() {}

void Database::ReleaseAccessObjectMutexSelf() {}

std::unique_ptr<Database::OperationScope> Database::BeginOperationSelf() {
    return nullptr;
}

void Database::PrepareJobLogsSelf() {}

// --- jobs ---

void Database::AddJob(Job* job) {
    // The loop is needed because DeleteJob runs without the lock, so a receiver may put yet
    // another job under the ID. Example: B with ID "7" arrives while A holds "7". The first pass
    // finds A and deletes it; the second pass inserts B and ends.
    for (;;) {
        Job* other = nullptr;
        {
            TracedListLock lock(jobListMutex_, kJobListTrace);
            const auto it = jobs_.find(job->GetJobID());
            // The same pointer already held falls through to InsertJob, which rewrites its entry;
            // the added message is still sent.
            if (it != jobs_.end() && it->second != job) {
                other = it->second;
            } else {
                InsertJob(job);
            }
        }
        if (other == nullptr) {
            break;
        }
        DeleteJob(other);
    }
    JobParameter parameter(job);
    DoSendMessage(kJobAddedMessage, &parameter);
}

// First phase: every older job that shares an ID with a new one goes through DeleteJob's
// announce-then-erase path.
void Database::AddJobs(const std::set<Job*>& jobs) {
    for (Job* job : jobs) {
        if (Job* other = FindOtherJobWithSameID(job)) {
            DeleteJob(other);
        }
    }
    // Jobs pushed out of the map meanwhile (two jobs of one ID in the set) are
    // announced and destroyed rather than leaked.
    std::vector<Job*> displaced;
    {
        TracedListLock lock(jobListMutex_, kJobListTrace);
        for (Job* job : jobs) {
            auto it = jobs_.find(job->GetJobID());
            // With two new jobs of ID "7" in the set, the one visited first (std::set orders
            // pointers by address) is pushed out by the second.
            if (it != jobs_.end() && it->second != job) {
                displaced.push_back(it->second);
            }
            InsertJob(job);
        }
    }
    // Displaced jobs are announced and destroyed outside the lock, and skipped below, so that no
    // added message names a destroyed job.
    for (Job* job : displaced) {
        AnnounceJobDeletion(job);
        delete job;
    }
    for (Job* job : jobs) {
        if (std::find(displaced.begin(), displaced.end(), job) != displaced.end()) {
            continue;
        }
        JobParameter parameter(job);
        DoSendMessage(kJobAddedMessage, &parameter);
    }
}

Job* Database::GetJob(const std::string& jobID) const {
    TracedListLock lock(jobListMutex_, kJobListTrace);
    KelSys::DebugLog::Log(kLogCategory, kTraceLevel, kLogUnit, __LINE__, "Looking for job: ID %s",
                          jobID.c_str());
    const auto it = jobs_.find(jobID);
    return it != jobs_.end() ? it->second : nullptr;
}

void Database::DeleteJob(Job* job) {
    // The announcement comes before the lock, so receivers may still use the job and the database;
    // the job is destroyed only later, inside EraseJob.
    AnnounceJobDeletion(job);
    TracedListLock lock(jobListMutex_, kJobListTrace);
    EraseJob(job);
}

// All announcements go out first, then one locked pass erases the jobs; a job that is not held is
// announced but left alone.
void Database::DeleteJobs(const std::set<Job*>& jobs) {
    for (Job* job : jobs) {
        AnnounceJobDeletion(job);
    }
    TracedListLock lock(jobListMutex_, kJobListTrace);
    for (Job* job : jobs) {
        EraseJob(job);
    }
}

// Snapshots under the lock and announces outside it. The final pass destroys whatever the map
// holds by then, not just the snapshot.
void Database::ClearJobs() {
    KelSys::DebugLog::Log(kLogCategory, kInfoLevel, kLogUnit, __LINE__, "Clearing job list");
    std::vector<Job*> jobs;
    {
        KelSys::MutexGuard guard(jobListMutex_);
        jobs.reserve(jobs_.size());
        for (const auto& entry : jobs_) {
            jobs.push_back(entry.second);
        }
    }
    for (Job* job : jobs) {
        AnnounceJobDeletion(job);
    }
    {
        KelSys::MutexGuard guard(jobListMutex_);
        for (const auto& entry : jobs_) {
            delete entry.second;
        }
        jobs_.clear();
    }
    KelSys::DebugLog::Log(kLogCategory, kInfoLevel, kLogUnit, __LINE__, "Job list cleared");
}

std::uint32_t Database::GetNumberOfJobs() const {
    KelSys::MutexGuard guard(jobListMutex_);
    return static_cast<std::uint32_t>(jobs_.size());
}

void Database::InsertJob(Job* job) {
    const std::string& jobID = job->GetJobID();
    // operator[] overwrites an existing entry without deleting its job; callers deal with any
    // other job under the ID first.
    jobs_[jobID] = job;
    KelSys::DebugLog::Log(kLogCategory, kTraceLevel, kLogUnit, __LINE__, "Added job: ID %s",
                          jobID.c_str());
}

void Database::EraseJob(Job* job) {
    // Copied, not referenced, because the job is destroyed before the last log line uses the ID.
    const std::string jobID = job->GetJobID();
    EraseJobSelf(jobID);
    KelSys::DebugLog::Log(kLogCategory, kTraceLevel, kLogUnit, __LINE__, "Looking for job: ID %s",
                          jobID.c_str());
    const auto it = jobs_.find(jobID);
    // A job other than the one held under its ID is not ours to destroy.
    if (it == jobs_.end() || it->second != job) {
        KelSys::DebugLog::Log(kLogCategory, kInfoLevel, kLogUnit, __LINE__,
                              "Could not find job to delete: ID %s", jobID.c_str());
        return;
    }
    KelSys::DebugLog::Log(kLogCategory, kTraceLevel, kLogUnit, __LINE__, "Deleting job: ID %s",
                          jobID.c_str());
    jobs_.erase(it);
    delete job;
    KelSys::DebugLog::Log(kLogCategory, kTraceLevel, kLogUnit, __LINE__, "Deleted job: ID %s",
                          jobID.c_str());
}

// The database's receivers hear first, then the job's own. Both get the same parameter, a local
// that lives only for this call.
void Database::AnnounceJobDeletion(Job* job) {
    JobParameter parameter(job);
    DoSendMessage(kJobDeletedMessage, &parameter);
    job->DoSendMessage(kJobDeletedMessage, &parameter);
}

// Null both when the ID is free and when this very job holds it.
Job* Database::FindOtherJobWithSameID(Job* job) {
    TracedListLock lock(jobListMutex_, kJobListTrace);
    const auto it = jobs_.find(job->GetJobID());
    return it != jobs_.end() && it->second != job ? it->second : nullptr;
}

// --- queues ---

void Database::AddQueue(Queue* queue) {
    // Same retry loop as AddJob: a receiver of the deletion may place another queue under the ID.
    for (;;) {
        Queue* other = nullptr;
        {
            TracedListLock lock(queueListMutex_, kQueueListTrace);
            const auto it = queues_.find(queue->GetQueueID());
            if (it != queues_.end() && it->second != queue) {
                other = it->second;
            } else {
                queues_[queue->GetQueueID()] = queue;
            }
        }
        if (other == nullptr) {
            break;
        }
        DeleteQueue(other);
    }
    QueueParameter parameter(queue);
    DoSendMessage(kQueueAddedMessage, &parameter);
}

void Database::DeleteQueue(Queue* queue) {
    // The lookup is by ID, so a different queue object whose ID is held makes the held queue the
    // one announced and destroyed.
    const std::string queueID = queue->GetQueueID();
    Queue* held = nullptr;
    {
        TracedListLock lock(queueListMutex_, kQueueListTrace);
        const auto it = queues_.find(queueID);
        if (it == queues_.end()) {
            return;
        }
        held = it->second;
    }
    QueueParameter parameter(held);
    DoSendMessage(kQueueDeletedMessage, &parameter);
    held->DoSendMessage(kQueueDeletedMessage, &parameter);
    // The lookup is repeated under the lock because receivers ran without it, and the earlier
    // iterator may no longer be valid.
    TracedListLock lock(queueListMutex_, kQueueListTrace);
    const auto it = queues_.find(queueID);
    // Only when it is still held: a receiver that deleted it meanwhile has
    // destroyed it already.
    if (it != queues_.end() && it->second == held) {
        queues_.erase(it);
        delete held;
    }
}

Queue* Database::GetQueue(const std::string& queueID) const {
    TracedListLock lock(queueListMutex_, kQueueListTrace);
    const auto it = queues_.find(queueID);
    return it != queues_.end() ? it->second : nullptr;
}

// Runs until the map is seen empty, so queues that receivers add meanwhile are deleted too.
void Database::ClearQueues() {
    for (;;) {
        Queue* first = nullptr;
        {
            TracedListLock lock(queueListMutex_, kQueueListTrace);
            if (queues_.empty()) {
                return;
            }
            first = queues_.begin()->second;
        }
        DeleteQueue(first);
    }
}

std::uint32_t Database::GetNumberOfQueues() const {
    KelSys::MutexGuard guard(queueListMutex_);
    return static_cast<std::uint32_t>(queues_.size());
}

// Copies the pointers under the lock, then filters and sorts outside it; GetType and GetName run
// with no list lock.
std::vector<Queue*> Database::GetQueuesSortedByName(const std::vector<uni16string>& types) const {
    std::vector<Queue*> queues;
    {
        TracedListLock lock(queueListMutex_, kQueueListTrace);
        queues.reserve(queues_.size());
        for (const auto& entry : queues_) {
            queues.push_back(entry.second);
        }
    }
    if (!types.empty()) {
        queues.erase(std::remove_if(queues.begin(), queues.end(),
                                    [&types](Queue* queue) {
                                        const uni16string type = queue->GetType();
                                        // Types must match exactly; with {"a", "b"}, only queues
                                        // whose type is "a" or "b" stay.
                                        return std::find(types.begin(), types.end(), type) ==
                                               types.end();
                                    }),
                     queues.end());
    }
    std::sort(queues.begin(), queues.end(), QueueNameCompare);
    return queues;
}

// The workflow decides unless it compares equal, and only then the step; the answer is true only
// for a compare result of exactly 1.
bool QueueNameCompare(Queue* a, Queue* b) {
    const QueueNameParts partsA = SplitQueueName(a->GetName());
    const QueueNameParts partsB = SplitQueueName(b->GetName());
    const int byWorkflow = KelSys::Uni16CharCompareWithOptions(partsA.workflow, partsB.workflow,
                                                               KelSys::kCompareCaseInsensitive);
    if (byWorkflow != 0) {
        return byWorkflow == 1;
    }
    return KelSys::Uni16CharCompareWithOptions(partsA.step, partsB.step,
                                               KelSys::kCompareCaseInsensitive) == 1;
}

// --- job collections ---

void Database::AddJobCollection(JobCollection* collection) {
    {
        TracedListLock lock(collectionListMutex_, kCollectionListTrace);
        // Overwrites any registration under the same ID; the collection it replaces gets no
        // removal message.
        collections_[collection->GetJobCollectionID()] = collection;
    }
    JobCollectionParameter parameter(collection);
    DoSendMessage(kCollectionAddedMessage, &parameter);
}

// Removes whatever collection is registered under this one's ID, which may be a different object.
// The database's receivers and that collection's receivers are told before the entry is erased.
void Database::RemoveJobCollection(JobCollection* collection) {
    const std::string collectionID = collection->GetJobCollectionID();
    JobCollection* registered = nullptr;
    {
        TracedListLock lock(collectionListMutex_, kCollectionListTrace);
        const auto it = collections_.find(collectionID);
        if (it == collections_.end()) {
            return;
        }
        registered = it->second;
    }
    JobCollectionParameter parameter(registered);
    DoSendMessage(kCollectionRemovedMessage, &parameter);
    registered->DoSendMessage(kCollectionRemovedMessage, &parameter);
    TracedListLock lock(collectionListMutex_, kCollectionListTrace);
    const auto it = collections_.find(collectionID);
    // Erased only if the same collection is still registered after the messages.
    if (it != collections_.end() && it->second == registered) {
        collections_.erase(it);
    }
}

JobCollection* Database::GetJobCollection(const std::string& collectionID) const {
    TracedListLock lock(collectionListMutex_, kCollectionListTrace);
    const auto it = collections_.find(collectionID);
    return it != collections_.end() ? it->second : nullptr;
}

// Collections are not detached here; a later RemoveJobCollection for one of them finds no entry
// and returns.
void Database::ClearJobCollections() {
    for (;;) {
        JobCollection* first = nullptr;
        {
            TracedListLock lock(collectionListMutex_, kCollectionListTrace);
            if (collections_.empty()) {
                return;
            }
            first = collections_.begin()->second;
        }
        RemoveJobCollection(first);
    }
}

std::uint32_t Database::GetNumberOfJobCollections() const {
    KelSys::MutexGuard guard(collectionListMutex_);
    return static_cast<std::uint32_t>(collections_.size());
}

// --- job references ---

JobReference* Database::FindJobReference(const std::string& keyword, const std::string& jobID,
                                         JobReference::ReferenceType type) {
    // Linear scan: the first exact match in registration order wins.
    for (JobReference* reference : references_) {
        if (reference->GetType() == type && reference->GetKeyword() == keyword &&
            reference->GetJobID() == jobID) {
            return reference;
        }
    }
    return nullptr;
}

}  // namespace Vessa
