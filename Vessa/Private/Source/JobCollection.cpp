/*
 * JobCollection keeps a live set of pointers to the database's jobs whose owner matches a set of
 * wildcard patterns. Start registers the collection with the database and as a receiver of its
 * messages, then fills the set. After that, added, changed and deleted job messages re-check the
 * filter and move jobs in or out, each move sending a joined or left message. Changes to jobs_
 * happen under mutex_ through TracedCollectionLock, and bulk refills are bracketed by begin and
 * end messages. Alongside the set, the collection keeps a flag telling whether any member's run
 * status is kNeedsAttention, and announces each change of that flag.
 */
#include <Vessa/JobCollection.h>

#include <Vessa/Database.h>
#include <Vessa/Job.h>

#include <KelSys/DebugLog.h>
#include <KelSys/TextFunctions.h>

#include <atomic>
#include <optional>

namespace Vessa {

namespace {

constexpr const char* kLogCategory = "Vessa";
constexpr const char* kLogUnit = "Vessa/Private/Source/JobCollection";
constexpr int kTraceLevel = 4;
constexpr int kInfoLevel = 3;
constexpr std::uint32_t kOwnerMatchOption = 1;

// Process-wide counter. The pre-increment is atomic, so concurrent constructions get distinct IDs,
// and the first one is "1".
std::atomic<std::uint64_t> gLastCollectionNumber{0};

std::string NextCollectionID() {
    return std::to_string(++gLastCollectionNumber);
}

void LogTraceLine(const char* text) {
    KelSys::DebugLog::Log(kLogCategory, kTraceLevel, kLogUnit, __LINE__, "%s", text);
}

// Holds the collection's lock for its scope, with the three trace lines.
class TracedCollectionLock {
public:
    // guard_ is an optional so the destructor can release the mutex before writing the "released"
    // line.
    explicit TracedCollectionLock(KelSys::Mutex& mutex) {
        LogTraceLine("try acquire jobs in job collection access mutex");
        guard_.emplace(mutex);
        LogTraceLine("acquired jobs in job collection access mutex");
    }
    ~TracedCollectionLock() {
        guard_.reset();
        LogTraceLine("released jobs in job collection access mutex");
    }
    TracedCollectionLock(const TracedCollectionLock&) = delete;
    TracedCollectionLock& operator=(const TracedCollectionLock&) = delete;

private:
    std::optional<KelSys::MutexGuard> guard_;
};

// Yields null when the parameter is null or is not a JobParameter, since dynamic_cast of either
// gives null.
Job* PayloadJob(KelSys::BroadcastParameter* parameter) {
    const auto* jobParameter = dynamic_cast<const JobParameter*>(parameter);
    return jobParameter != nullptr ? jobParameter->GetValue() : nullptr;
}

}  // namespace

// The name argument is ignored; the owner filter is only set through Start or SetJobOwnerFilter.
JobCollection::JobCollection(Database& database, const uni16string&)
    : database_(&database), collectionID_(NextCollectionID()) {
    KelSys::DebugLog::Log(kLogCategory, kInfoLevel, kLogUnit, __LINE__, "Created JobCollection %s",
                          collectionID_.c_str());
}

JobCollection::JobCollection(Database& database, const std::vector<uni16string>&)
    : database_(&database), collectionID_(NextCollectionID()) {
    KelSys::DebugLog::Log(kLogCategory, kInfoLevel, kLogUnit, __LINE__, "Created JobCollection %s",
                          collectionID_.c_str());
}

// The destructor swallows every exception from unregistering, logging it at level 0, so
// destruction never throws.
JobCollection::~JobCollection() {
    if (database_ == nullptr) {
        return;
    }
    try {
        database_->RemoveJobCollection(this);
    } catch (const std::exception& e) {
        KelSys::DebugLog::Log(kLogCategory, 0, kLogUnit, __LINE__,
                              "ERROR: Removing JobCollection %s failed: %s", collectionID_.c_str(),
                              e.what());
    } catch (...) {
        KelSys::DebugLog::Log(kLogCategory, 0, kLogUnit, __LINE__,
                              "ERROR: Removing JobCollection %s failed", collectionID_.c_str());
    }
}

// The collection and its receiver are registered before the fill, so jobs added meanwhile are
// still heard. An empty vector still goes through SetJobOwnerFilter, which yields an empty filter
// matching every job.
void JobCollection::Start(const std::vector<uni16string>& owners) {
    if (database_ == nullptr) {
        return;
    }
    database_->AddJobCollection(this);
    database_->AddReceiver(GetReceiver());
    SetJobOwnerFilter(owners);
}

void JobCollection::Start(const uni16string& owner) {
    if (database_ == nullptr) {
        return;
    }
    database_->AddJobCollection(this);
    database_->AddReceiver(GetReceiver());
    // The empty check keeps an empty owner from becoming a one-pattern filter; that case syncs
    // with no filter instead.
    if (!owner.empty()) {
        SetJobOwnerFilter(owner);
    } else {
        AddJobsFromDatabase();
    }
}

DatabaseID JobCollection::GetDatabaseID() const {
    return database_ != nullptr ? database_->GetDatabaseID() : 0;
}

// The whole pattern set is replaced and duplicate patterns collapse. Receivers see begin, the
// removals and additions, filter-applied, and then end.
void JobCollection::SetJobOwnerFilter(const std::vector<uni16string>& owners) {
    DoSendMessage(kCollectionBeginMessage, nullptr);
    ownerFilter_ = std::set<uni16string>(owners.begin(), owners.end());
    ReApplyFilter();
    DoSendMessage(kCollectionEndMessage, nullptr);
}

void JobCollection::SetJobOwnerFilter(const uni16string& owner) {
    SetJobOwnerFilter(std::vector<uni16string>{owner});
}

void JobCollection::ResetJobOwnerFilter() {
    SetJobOwnerFilter(std::vector<uni16string>());
}

std::vector<uni16string> JobCollection::GetJobOwnerFilter() const {
    return std::vector<uni16string>(ownerFilter_.begin(), ownerFilter_.end());
}

// Add returns false for a job already present and Remove ignores an absent one, so repeated change
// messages are harmless.
void JobCollection::JobChanged(Job& job) {
    if (MatchesFilter(job)) {
        AddJobToJobCollection(job);
    } else {
        RemoveJobFromJobCollection(job);
    }
}

// An added job is subscribed to whether or not it matches, so a later change of owner can still
// bring it in. Change messages are acted on only when the origin is a Job, but any non-null origin
// is redirected to this collection's receivers. A deleted message whose origin is a Job is
// skipped. The result is always true.
bool JobCollection::ListenToMessageSelf(const Sender* origin, MessageCode code,
                                        KelSys::BroadcastParameter* parameter) {
    if (code == kJobAddedMessage) {
        if (Job* job = PayloadJob(parameter)) {
            if (MatchesFilter(*job)) {
                AddJobToJobCollection(*job);
            }
            job->AddReceiver(GetReceiver());
        }
    } else if (code == kJobChangedMessage) {
        if (origin != nullptr) {
            if (const Job* job = dynamic_cast<const Job*>(origin)) {
                // Jobs are handed around as non-const everywhere else.
                JobChanged(const_cast<Job&>(*job));
            }
            DoRedirectMessage(origin, code, parameter);
        }
    } else if (code == kJobDeletedMessage) {
        // Only the database's copy; the job's own copy comes from the job.
        if (dynamic_cast<const Job*>(origin) == nullptr) {
            if (Job* job = PayloadJob(parameter)) {
                RemoveJobFromJobCollection(*job);
            }
        }
    } else if (code == kJobPassOnMessage) {
        DoSendMessage(kJobPassOnMessage, nullptr);
    }
    return true;
}

void JobCollection::AddJobsFromDatabase() {
    if (database_ == nullptr) {
        return;
    }
    KelSys::DebugLog::Log(kLogCategory, kTraceLevel, kLogUnit, __LINE__,
                          "Sync JobCollection %s with existing database", collectionID_.c_str());
    {
        // The lock is held for the whole walk, including the begin and end messages sent from
        // inside it.
        TracedCollectionLock lock(mutex_);
        DoSendMessage(kCollectionBeginMessage, nullptr);
        const std::shared_ptr<Receiver> self = GetReceiver();
        for (auto it = database_->GetJobIteratorBegin(); it != database_->GetJobIteratorEnd();
             ++it) {
            Job& job = *it->second;
            // The check keeps a job from being subscribed twice, since this sync runs again on
            // every filter change.
            if (!job.IsReceiver(self)) {
                job.AddReceiver(self);
            }
            if (MatchesFilter(job)) {
                AddJobToJobCollectionWhileMutexed(job);
            }
        }
        DoSendMessage(kCollectionEndMessage, nullptr);
    }
    KelSys::DebugLog::Log(kLogCategory, kTraceLevel, kLogUnit, __LINE__,
                          "Sync JobCollection %s with existing database done",
                          collectionID_.c_str());
}

// Non-matching jobs are gathered first and removed afterwards, so jobs_ is not erased from while
// being iterated. The lock scope ends before AddJobsFromDatabase, which takes the lock itself.
void JobCollection::ReApplyFilter() {
    {
        TracedCollectionLock lock(mutex_);
        std::vector<Job*> leaving;
        for (Job* job : jobs_) {
            if (!MatchesFilter(*job)) {
                leaving.push_back(job);
            }
        }
        for (Job* job : leaving) {
            RemoveJobFromJobCollectionWhileMutexed(*job);
        }
    }
    AddJobsFromDatabase();
    DoSendMessage(kCollectionFilterAppliedMessage, nullptr);
}

// An empty filter matches every job. Otherwise one matching pattern is enough.
bool JobCollection::MatchesFilter(Job& job) const {
    if (ownerFilter_.empty()) {
        return true;
    }
    for (const uni16string& pattern : ownerFilter_) {
        if (KelSys::CompareWithWildcards(job.GetOwner(), pattern, kOwnerMatchOption)) {
            return true;
        }
    }
    return false;
}

bool JobCollection::AddJobToJobCollection(Job& job) {
    TracedCollectionLock lock(mutex_);
    return AddJobToJobCollectionWhileMutexed(job);
}

// Callers must hold mutex_. A duplicate returns false and sends no message.
bool JobCollection::AddJobToJobCollectionWhileMutexed(Job& job) {
    if (jobs_.count(&job) != 0) {
        return false;
    }
    KelSys::DebugLog::Log(kLogCategory, kTraceLevel, kLogUnit, __LINE__,
                          "Adding Job %s to JobCollection %s", job.GetJobID().c_str(),
                          collectionID_.c_str());
    jobs_.insert(&job);
    JobParameter parameter(&job);
    DoSendMessage(kJobJoinedCollectionMessage, &parameter);
    UpdateContainsJobsWithRunStatusNeedsAttention(job, true);
    return true;
}

void JobCollection::RemoveJobFromJobCollection(Job& job) {
    // If this job's removal is already under way, the call returns before taking the lock, so a
    // call made from inside that removal ends here.
    if (jobBeingRemoved_.load() == &job) {
        KelSys::DebugLog::Log(kLogCategory, kInfoLevel, kLogUnit, __LINE__,
                              "WARNING Removing same job");
        return;
    }
    TracedCollectionLock lock(mutex_);
    RemoveJobFromJobCollectionWhileMutexed(job);
}

void JobCollection::RemoveJobFromJobCollectionWhileMutexed(Job& job) {
    const auto it = jobs_.find(&job);
    if (it == jobs_.end()) {
        return;
    }
    // jobBeingRemoved_ covers only the attention update. It is cleared on both the normal and the
    // exception path, and the left message goes out after it is cleared.
    jobBeingRemoved_.store(&job);
    jobs_.erase(it);
    try {
        UpdateContainsJobsWithRunStatusNeedsAttention(job, false);
    } catch (...) {
        jobBeingRemoved_.store(nullptr);
        throw;
    }
    jobBeingRemoved_.store(nullptr);
    JobParameter parameter(&job);
    DoSendMessage(kJobLeftCollectionMessage, &parameter);
    KelSys::DebugLog::Log(kLogCategory, kTraceLevel, kLogUnit, __LINE__,
                          "Removed Job %s from JobCollection %s", job.GetJobID().c_str(),
                          collectionID_.c_str());
}

// On add, a job that needs attention sets the flag if it was clear. On add with the flag clear, or
// on removal with the flag clear, nothing more is done. Otherwise the members are rescanned; on
// removal the job was already erased from jobs_. Example: the flag is true and the only attention
// job is removed, so the scan finds none, the flag is stored false and one message is sent.
void JobCollection::UpdateContainsJobsWithRunStatusNeedsAttention(Job& job, bool added) {
    const bool flag = needsAttention_.load();
    if (added) {
        if (job.GetRunStatus() == Job::kNeedsAttention) {
            if (!flag) {
                needsAttention_.store(true);
                DoSendMessage(kNeedsAttentionChangedMessage, nullptr);
            }
            return;
        }
        if (!flag) {
            return;
        }
    } else if (!flag) {
        return;
    }
    bool anyNeedsAttention = false;
    for (Job* member : jobs_) {
        if (member->GetRunStatus() == Job::kNeedsAttention) {
            anyNeedsAttention = true;
            break;
        }
    }
    if (anyNeedsAttention != flag) {
        needsAttention_.store(anyNeedsAttention);
        DoSendMessage(kNeedsAttentionChangedMessage, nullptr);
    }
}

}  // namespace Vessa
