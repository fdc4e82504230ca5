// A live subset of a database's jobs: those whose owner matches one of a list
// of owner patterns (every job for an empty list).
#pragma once

#include <Vessa/VessaExport.h>
#include <Vessa/VessaMessaging.h>
#include <Vessa/VessaTypes.h>

#include <KelSys/Mutex.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace Vessa {

// Follows the database and each of its jobs through their messages and tells
// its own receivers with "Vzci" when a job joins and "Vzcr" when one leaves.
//
// "Vzci", "Vzcr", "Vzc!" and a rebuild's "Vzcb"/"Vzce" are sent while the
// collection's lock is held: its receivers must not call operations of the
// same collection that take the lock. The filter, the iterators and the walk
// over the database's jobs rely on the database's access lock.
class VESSA_EXPORT JobCollection : public Sender, public Receiver {
public:
    using JobSet = std::set<Job*>;

    // The owner arguments are not used: Start sets the filter. The collection
    // must be owned by a std::shared_ptr before Start.
    JobCollection(Database& database, const uni16string& owner);
    JobCollection(Database& database, const std::vector<uni16string>& owners);
    // Removes the registration, unless the database went away before.
    ~JobCollection() override;

    // Registers with the database, subscribes to it and sets the filter.
    void Start(const std::vector<uni16string>& owners);
    // An empty owner keeps the filter as it is and syncs at once.
    void Start(const uni16string& owner);

    const std::string& GetJobCollectionID() const { return collectionID_; }
    // Must not be called once the database is gone.
    Database& GetDatabase() const { return *database_; }
    // 0 once the database is gone.
    DatabaseID GetDatabaseID() const;

    void SetJobOwnerFilter(const std::vector<uni16string>& owners);
    void SetJobOwnerFilter(const uni16string& owner);
    void ResetJobOwnerFilter();
    std::vector<uni16string> GetJobOwnerFilter() const;

    // The member jobs, ordered by address; walked under the access lock.
    JobSet::const_iterator GetJobIteratorBegin() const { return jobs_.cbegin(); }
    JobSet::const_iterator GetJobIteratorEnd() const { return jobs_.cend(); }

    // Whether a member had run status kNeedsAttention when a job last joined or left.
    bool DoesContainJobsWithRunStatusNeedsAttention() const { return needsAttention_.load(); }

    // Takes the job in when it matches the filter, else lets it go.
    void JobChanged(Job& job);

protected:
    bool ListenToMessageSelf(const Sender* origin, MessageCode code,
                             KelSys::BroadcastParameter* parameter) override;

private:
    friend class Database;
    // Called by the database's destructor.
    void DetachFromDatabase() { database_ = nullptr; }

    void AddJobsFromDatabase();
    void ReApplyFilter();
    bool MatchesFilter(Job& job) const;
    bool AddJobToJobCollection(Job& job);
    bool AddJobToJobCollectionWhileMutexed(Job& job);
    void RemoveJobFromJobCollection(Job& job);
    void RemoveJobFromJobCollectionWhileMutexed(Job& job);
    void UpdateContainsJobsWithRunStatusNeedsAttention(Job& job, bool added);

    Database* database_;
    const std::string collectionID_;
    std::set<uni16string> ownerFilter_;
    JobSet jobs_;
    // Guards against removing the same job again from a nested call.
    std::atomic<Job*> jobBeingRemoved_{nullptr};
    KelSys::Mutex mutex_;
    std::atomic<bool> needsAttention_{false};
};

}  // namespace Vessa
