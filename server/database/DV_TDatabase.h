// The server's job database: queues from the public tickets of the configured task types,
// jobs from the TaskManager's tasks, the ContainerServer's job containers and the spool
// folder.
#pragma once

#include <database/DV_TJob.h>
#include <database/DV_TQueue.h>

#include <Vessa/Database.h>

#include <KelSys/FileSpec.h>
#include <KelSys/FileSpecURL.h>
#include <KelSys/FourCharCode.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TTree.h>
#include <nqtypes/NQ_TURL.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Sent (no payload) after the job containers or the spool folder changed.
inline constexpr uint32_t kDV_ContainersChanged = KelSys::MakeFourCharCode("CtCh");

class DV_TDatabase : public Vessa::Database {
public:
    struct JobContainer {
        // From a ContainerServer description; throws NQ_EException without a usable "URL".
        explicit JobContainer(const NQ_TDict& description);
        NQ_TDict description;
        KelSys::FileSpecURL location;
        bool operator==(const JobContainer& other) const {
            return description == other.description && location == other.location;
        }
    };

    // Tasks are read in pages of this many rows.
    static constexpr int32_t kTaskPageSize = 100;

    // Asks the ContainerServer for the job containers at once.
    DV_TDatabase(uint32_t maxNumberOfJobs, const std::optional<NQ_TURL>& spoolFolder);
    ~DV_TDatabase() override;

    std::vector<JobContainer> GetJobContainers() const;
    std::optional<NQ_TURL> GetSpoolFolder() const;
    void GetStatistics(NQ_TDict& statistics);
    uint32_t GetMaxNumberOfJobs() const { return mMaxNumberOfJobs; }

    void HandleContainerEvent(const NQ_TDict& event);
    std::vector<JobContainer> GatherJobContainers();
    void StoreSpoolFolder(const NQ_TURL& url);
    void InvalidateQueues();
    void InvalidateJobs();

    // Loading.
    void Boot();
    void LoadQueues();
    std::vector<std::unique_ptr<DV_TQueue>> CollectPublicTickets();
    void LoadJobs();
    void SyncWithTaskManager(NQ_TArray& checkpointTaskIDs);
    void SyncWithTodoServer(const NQ_TArray& checkpointTaskIDs);

    // Job cache; callers hold the access mutex. A job already held under the task ID is
    // deleted first.
    using Vessa::Database::AddJob;
    using Vessa::Database::AddJobs;
    DV_TJob* AddJob(const NQ_TString& taskID, const NQ_TString& parentTaskID);
    void DeleteJob(Vessa::Job* job);
    void TrimJobCache(Vessa::Job* keep);
    Vessa::Job* FindJob(const NQ_TString& taskID) const;
    Vessa::Queue* FindQueue(const NQ_TString& ticketPath) const;
    DV_TQueue* AddPublicTicket(const NQ_TString& ticketPath);

    // The jobs in arrival order, oldest first (callers hold the access mutex).
    const DV_TJob::ArrivalList& GetArrivalList() const { return mArrivalList; }
    // Called by a job that is destroyed.
    void ForgetArrival(DV_TJob& job);

protected:
    bool RefreshSelf(RefreshLevel level, RefreshProgressCallback* callback) override;
    void AcquireAccessObjectMutexSelf() override;
    void ReleaseAccessObjectMutexSelf() override;

private:
    using NewJobs = std::list<std::unique_ptr<DV_TJob>>;
    void AddJobs(const NQ_TArray& rows, int32_t& first, NewJobs& newJobs,
                 NQ_TArray& checkpointTaskIDs, std::map<NQ_TString, NQ_TString>& parentMap);
    void AppendArrival(DV_TJob& job);

    std::recursive_mutex mAccessMutex;
    const uint32_t mMaxNumberOfJobs;
    DV_TJob::ArrivalList mArrivalList;
    std::vector<JobContainer> mJobContainers;
    std::optional<NQ_TURL> mSpoolFolder;
    mutable std::mutex mContainerMutex;
};

// The tag file ".notask" inside a submit folder.
KelSys::FileSpec GetNoTaskTagFile(const KelSys::FileSpec& folder);

// `url` moved from below `oldURL` to below `newURL`; any other URL unchanged.
NQ_TURL RelocateURL(const NQ_TURL& url, const NQ_TURL& oldURL, const NQ_TURL& newURL);

// "/" + the ID unless it is empty or starts with "/".
NQ_TString NormalizeTicketPath(const NQ_TString& ticketID);
// "PDF,PS" for the input formats of a task type, "*" for any; cached per task type for the
// process. Without a subtree only the cache is asked (empty when it has nothing).
Vessa::uni16string GetTaskInputFormats(const NQ_TString& taskType, const NQ_TTree* subtree);
bool IsTaskTypeVisible(const NQ_TTree& subtree);
bool IsTicketPublic(const NQ_TDict& attributes);
void AddTaskLocalization(const NQ_TTree& subtree);
