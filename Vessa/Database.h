// The in-memory job database: queues, jobs, registered job collections and
// job references, with change messages for every addition and removal.
#pragma once

#include <Vessa/JobReference.h>
#include <Vessa/VessaExport.h>
#include <Vessa/VessaMessaging.h>
#include <Vessa/VessaTypes.h>

#include <KelSys/IntrusiveRefCountedBase.h>
#include <KelSys/Mutex.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Vessa {

// A base class: the server program supplies the access lock and the refresh.
// Without a subclass it is a plain container whose access lock does nothing.
//
// Every operation on one of the three maps takes that map's own list lock for
// the single step; compound use (look up, then use; walking a map) relies on
// the access lock that callers take. No message is sent while a list lock is
// held, so receivers may call any operation of the database.
class VESSA_EXPORT Database : public Sender, public KelSys::IntrusiveRefCountedBase {
public:
    using JobMap = std::map<std::string, Job*>;
    using QueueMap = std::map<std::string, Queue*>;
    using JobCollectionMap = std::map<std::string, JobCollection*>;

    enum RefreshLevel : int { kRefreshNothing = 0, kRefreshInvalidate = 1, kRefreshReload = 2 };

    // Progress of a refresh. Nothing in the system implements or passes one.
    class VESSA_EXPORT RefreshProgressCallback {
    public:
        virtual ~RefreshProgressCallback();
        virtual void RefreshStarted(std::uint32_t total) = 0;
        virtual void RefreshProgressed(std::uint32_t done) = 0;
        virtual void RefreshFinished(bool success) = 0;
    };

    explicit Database(DatabaseID databaseID);
    // Removes every collection registration, announces and destroys every job
    // and queue, and detaches the collections and references that are still
    // registered, so that they do nothing with the database when they go.
    ~Database() override;

    // Parameter assistant hooks; nothing in the system overrides or calls them.
    virtual std::uint32_t GetNumPreviousJobsParameters(const std::string& key);
    virtual void GetPreviousJobsParameters(
        const std::string& key, std::vector<KelTrackParameters::JobEntryFetchResult>& results,
        std::int32_t first, std::int32_t count);
    virtual bool GetJobParameters(const std::string& jobID, ParametersPtr& parameters,
                                  bool fromPreviousSubmit);

    // Called by a job reference's constructor and destructor.
    virtual void Register(JobReference* reference);
    virtual void UnRegister(JobReference* reference);

    DatabaseID GetDatabaseID() const { return databaseID_; }
    void SetName(const uni16string& name) { name_ = name; }
    uni16string GetName() const { return name_; }

    // What a client operation runs in, on its own thread, from its start to its answer: the
    // database may give up the operation's calls to the installation once the server stops.
    class VESSA_EXPORT OperationScope {
    public:
        virtual ~OperationScope();
    };
    // Null where the database has nothing to give up.
    std::unique_ptr<OperationScope> BeginOperation() { return BeginOperationSelf(); }
    // Before an operation serves job logs, without the access lock: the database may ask the
    // installation what it needs to serve them right. Nothing by default.
    void PrepareJobLogs() { PrepareJobLogsSelf(); }

    void AcquireAccessObjectMutex() { AcquireAccessObjectMutexSelf(); }
    void ReleaseAccessObjectMutex() { ReleaseAccessObjectMutexSelf(); }

    // Callers hold the access lock.
    bool Refresh(RefreshLevel level, RefreshProgressCallback* callback) {
        return RefreshSelf(level, callback);
    }

    // Takes ownership. A different job held under the same ID is deleted first,
    // exactly as DeleteJob deletes it.
    void AddJob(Job* job);
    // The set must not hold two jobs with the same ID.
    void AddJobs(const std::set<Job*>& jobs);
    Job* GetJob(const std::string& jobID) const;
    // Announces ("Vzjd" from the database, then from the job), erases and
    // destroys a job that the database holds; the announcement also goes out
    // for a job that it does not hold.
    void DeleteJob(Job* job);
    void DeleteJobs(const std::set<Job*>& jobs);
    void ClearJobs();
    // Valid while the caller holds the access lock.
    JobMap::iterator GetJobIteratorBegin() { return jobs_.begin(); }
    JobMap::iterator GetJobIteratorEnd() { return jobs_.end(); }
    std::uint32_t GetNumberOfJobs() const;

    // Takes ownership. A different queue held under the same ID is deleted
    // first, exactly as DeleteQueue deletes it; the same queue again is kept.
    void AddQueue(Queue* queue);
    void DeleteQueue(Queue* queue);
    Queue* GetQueue(const std::string& queueID) const;
    void ClearQueues();
    QueueMap::iterator GetQueueIteratorBegin() { return queues_.begin(); }
    QueueMap::iterator GetQueueIteratorEnd() { return queues_.end(); }
    std::uint32_t GetNumberOfQueues() const;
    // The queues of the given types (all for an empty list), grouped by workflow.
    std::vector<Queue*> GetQueuesSortedByName(const std::vector<uni16string>& types) const;

    // Registrations only; the database never destroys a collection.
    void AddJobCollection(JobCollection* collection);
    void RemoveJobCollection(JobCollection* collection);
    JobCollection* GetJobCollection(const std::string& collectionID) const;
    void ClearJobCollections();
    JobCollectionMap::iterator GetJobCollectionIteratorBegin() { return collections_.begin(); }
    JobCollectionMap::iterator GetJobCollectionIteratorEnd() { return collections_.end(); }
    std::uint32_t GetNumberOfJobCollections() const;

    // The first registered reference with that keyword, job ID and type, in
    // registration order. Callers hold the access lock.
    JobReference* FindJobReference(const std::string& keyword, const std::string& jobID,
                                   JobReference::ReferenceType type);

protected:
    virtual bool RefreshSelf(RefreshLevel level, RefreshProgressCallback* callback);
    virtual void EraseJobSelf(const std::string& jobID);
    virtual void AcquireAccessObjectMutexSelf();
    virtual void ReleaseAccessObjectMutexSelf();
    virtual std::unique_ptr<OperationScope> BeginOperationSelf();
    virtual void PrepareJobLogsSelf();

private:
    void InsertJob(Job* job);
    void EraseJob(Job* job);
    void AnnounceJobDeletion(Job* job);
    // The different job held under the job's ID, or null.
    Job* FindOtherJobWithSameID(Job* job);

    const DatabaseID databaseID_;
    uni16string name_;
    JobMap jobs_;
    mutable KelSys::Mutex jobListMutex_;
    QueueMap queues_;
    mutable KelSys::Mutex queueListMutex_;
    JobCollectionMap collections_;
    mutable KelSys::Mutex collectionListMutex_;
    std::list<JobReference*> references_;
};

// The order of GetQueuesSortedByName: by the workflow part of the names (the
// text after the first "@"), then by the step part.
VESSA_EXPORT bool QueueNameCompare(Queue* a, Queue* b);

}  // namespace Vessa
