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
#include <NQMWare/NQM_TClient.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TTree.h>
#include <nqtypes/NQ_TURL.h>

#include <boost/weak_ptr.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class EB_TListener;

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
    // After the broker connection ended: the pause before the second attempt to subscribe
    // again, doubled after each failure up to the maximum.
    static constexpr uint32_t kFirstResubscribePauseMs = 1000;
    static constexpr uint32_t kMaxResubscribePauseMs = 30000;
    // The name the database's subscription carries at the broker.
    static constexpr const char* kEventListenerName = "DovelServer";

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

    // How a load ended.
    enum class LoadOutcome {
        kComplete,
        // The queues or some pages of tasks could not be read; what was read stays.
        kIncomplete,
        // The TaskManager could not be reached: the task query could not be opened, or, where
        // the load keeps the jobs held, a page of it could not be read. What the jobs are then
        // is the load's JobsUnreachable choice.
        kNoTaskManager,
        // Where the load keeps the jobs held: a page of tasks was answered with an error. The
        // jobs held stay and are read again.
        kJobsKept,
        // The To-Do Server could not be reached. Where the load keeps the jobs held they stay;
        // else the jobs read are served without their to-dos. The to-dos are read again.
        kNoTodoServer,
        // A stop request ended it; no job read is kept.
        kStopped,
    };

    // What a load does with the jobs held when the TaskManager or the To-Do Server cannot be
    // reached. After the broker connection was lost they may be stale and are dropped; a reload
    // asked for by a command or a client keeps them, as events kept them current, and replaces
    // them only by a whole read of the tasks and their to-dos.
    enum class JobsUnreachable { kCleared, kKept };

    // The parts of the installation whose service did not answer during a load; the event
    // thread reads them again with the pauses of subscribing again until they answer.
    enum LoadPart : uint8_t {
        kQueuesPart = 1,  // configuration service or TicketServer
        kJobsPart = 2,    // TaskManager
        kTodosPart = 4,   // To-Do Server; read again with the jobs
    };

    // Loading. Loads run one at a time: one that comes while another runs waits for its turn
    // with the access mutex let go, so that no load serves a read older than one served before
    // it, and loads that come while one waits join it and are served by its read, so that none
    // waits for more than two loads. After RequestStop it gives up at the next task type, page
    // or task row, or while it waits for its turn, and keeps no job it read; a call it waits for
    // is abandoned. Load is the boot routine (queues, then jobs); it logs "Loading done" only when
    // it read the installation to its end. Boot and LoadQueues answer true when they did. Each
    // service is waited for at most once: its first call that finds it unreachable ends its part
    // of the load, and the part is read again later.
    LoadOutcome Load(JobsUnreachable jobs = JobsUnreachable::kCleared);
    bool Boot() { return Load() == LoadOutcome::kComplete; }
    // The current queues stay when the collection fails as a whole.
    bool LoadQueues();
    // Throws when the configuration or the TicketServer cannot be read at all; a task type
    // whose own tickets fail is passed over.
    std::vector<std::unique_ptr<DV_TQueue>> CollectPublicTickets();
    LoadOutcome LoadJobs(JobsUnreachable jobs = JobsUnreachable::kCleared);
    // The tasks, then the to-dos of their checkpoints. Events wait from before the task query
    // opens; the query is opened with the load's own hold of the access mutex let go and the
    // pages are read under it; the to-dos are asked for with the mutex let go, even where the
    // caller held it, so that a To-Do Server that does not answer holds no client. A task row
    // whose cells cannot be read is passed over.
    LoadOutcome SyncWithTaskManager(JobsUnreachable jobs = JobsUnreachable::kCleared);
    // The parts waiting to be read again (LoadPart bits).
    uint8_t GetUnreadParts() const;

    // Loading gives up, a subscription under way or a pause before subscribing again ends and
    // no attempt follows; the installation calls of client operations in progress and of the
    // event thread are given up, and later ones fail before they are sent; for good. Events are
    // still applied until the event thread stops.
    void RequestStop();
    bool StopRequested() const { return mStopRequested.load(); }
    // The pauses between attempts to subscribe again (the maximum is at least the first).
    void SetResubscribePauses(uint32_t firstMs, uint32_t maxMs);

    // Events: the broker's thread only enqueues; the event thread applies them in arrival
    // order, under the access mutex where they touch jobs or queues. Events still queued at
    // stop are dropped. When the broker connection ends, or the first subscription failed,
    // the event thread subscribes again with growing pauses and then reloads once, so that
    // what changed meanwhile shows; the reload is tried again only while the TaskManager
    // cannot be reached. Events that arrive meanwhile are applied during the pauses.
    void InstallEventListener();
    void UninstallEventListener();
    void AddEventFilters(EB_TListener& listener);
    static void OnBrokerEvent(const NQ_TDict& event, void* context);
    static void OnBrokerDisconnect(void* context);
    void EnqueueEvent(const NQ_TDict& event);
    void StartEventThread();
    void StopEventThread();
    // `arrived`: when the event reached the server; a job log takes it for a message it was
    // filled with only where the event may have waited behind the filling.
    void DispatchEvent(const NQ_TDict& event,
                       DV_TJobLog::Clock::time_point arrived = DV_TJobLog::Clock::now());
    void HandleTaskManagerEvent(const NQ_TDict& event,
                                DV_TJobLog::Clock::time_point arrived = DV_TJobLog::Clock::now());
    void HandleTicketServerEvent(const NQ_TDict& event);
    void HandleQueueSystemEvent(const NQ_TDict& event);
    void HandleElemServerEvent(const NQ_TDict& event);

    struct EventStatistics {
        uint64_t received = 0;   // events queued since the start
        uint64_t applied = 0;    // events taken from the queue and dispatched
        size_t queueLength = 0;  // waiting now
        size_t peakQueueLength = 0;
        bool stopping = false;  // the stop flag is set
        // The longest time one event held the access mutex.
        std::chrono::nanoseconds longestAccessHold{0};
        // Events that found the access mutex held by another thread (a reload, a client's
        // operation) and waited for it.
        uint64_t accessWaits = 0;
    };
    EventStatistics GetEventStatistics() const;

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
    // When the jobs' logs may be filled after a filling found the TaskManager unreachable: after
    // the pauses of subscribing again (callers hold the access mutex).
    DV_TJobLogPause& GetJobLogPause() { return mJobLogPause; }
    // A log whose last messages only the TaskManager's list can tell (callers hold the access
    // mutex): it is settled before logs are next served.
    void AddUnsettledJobLog(const NQ_TString& taskID, const boost::shared_ptr<DV_TJobLog>& log,
                            const Vessa::uni16string& workflowStepName,
                            const std::optional<NQ_TTime>& fallbackTime);
    uint32_t GetFirstResubscribePauseMs() const { return mFirstResubscribePauseMs.load(); }
    uint32_t GetMaxResubscribePauseMs() const { return mMaxResubscribePauseMs.load(); }

protected:
    bool RefreshSelf(RefreshLevel level, RefreshProgressCallback* callback) override;
    // The operation's calls run under the abandonment that RequestStop abandons.
    std::unique_ptr<OperationScope> BeginOperationSelf() override;
    // Asks the TaskManager for the messages that settle the unsettled logs, with the access
    // mutex let go, and settles them under it. While a filling or a question found the TaskManager
    // unreachable the pause of the log fillings holds: the logs are served as they stand, and
    // settled by the first question after it.
    void PrepareJobLogsSelf() override;
    void AcquireAccessObjectMutexSelf() override;
    void ReleaseAccessObjectMutexSelf() override;

private:
    // What a load read, for the loads it served.
    struct LoadResult {
        bool queuesRead = true;
        LoadOutcome jobs = LoadOutcome::kComplete;
        bool stopped = false;
        static LoadResult Stopped() { return {false, LoadOutcome::kStopped, true}; }
    };
    // Takes the turn, or joins the load waiting for it; the load that runs reads `parts` and
    // what the loads that joined it asked for, after logging `startLine`.
    LoadResult LoadParts(uint8_t parts, JobsUnreachable whenUnreachable,
                         const char* startLine = nullptr);
    // The parts of a load, run with the turn.
    bool ReadQueues();
    LoadOutcome ReadJobs(JobsUnreachable whenUnreachable);
    LoadOutcome ReadTasks(JobsUnreachable whenUnreachable);
    using NewJobs = std::list<std::unique_ptr<DV_TJob>>;
    // The jobs of one load's task query, made apart from the served ones until they are
    // served.
    struct TaskRead {
        NewJobs jobs;                             // not served yet, in arrival order
        std::map<NQ_TString, DV_TJob*> byTaskID;  // every job of the read, served or not
        NQ_TArray checkpointTaskIDs;
        std::map<NQ_TString, NQ_TString> parentMap;
    };
    // False when a stop request ended it before the last row.
    bool AddJobs(const NQ_TArray& rows, int32_t& first, NewJobs& newJobs, TaskRead& read);
    // Under the access mutex: the read's jobs not served yet join the served ones.
    void ServeJobs(TaskRead& read);
    // Called under the access mutex, which it lets go for the call: the to-dos of the read's
    // checkpoints into its jobs, or, once the read is served, into the jobs served under their
    // task IDs. Throws NQM_EServiceUnreachable when the To-Do Server cannot be reached or does
    // not answer; logs any other failure.
    void SyncWithTodoServer(TaskRead& read, bool served);
    // The one line that ends a load which did not read everything.
    void LogIncompleteLoad(bool queuesRead, LoadOutcome jobs, JobsUnreachable whenUnreachable);
    void AppendArrival(DV_TJob& job);
    void EventLoop();
    // A listener with the filters and both handlers; throws NQ_EException.
    std::unique_ptr<EB_TListener> Subscribe();
    void WatchConnection(EB_TListener& listener);
    void ListenerLost();
    // On the event thread, after the connection ended: subscribes again, then reloads.
    void FollowAgain();
    // On the event thread: reads the parts left unread until they are read, a stop comes or
    // the broker connection ends (its reload reads everything).
    void ReadUnreadParts();
    // Records whether a load could read the part; an unread part wakes the event thread.
    void SetPartUnread(LoadPart part, bool unread);
    // Applies queued events until `ms` passed; false when a stop ended the pause first, or,
    // with `endOnLostListener`, a lost broker connection.
    bool PauseBeforeRetry(uint32_t ms, bool endOnLostListener = false);
    struct QueuedEvent {
        NQ_TDict event;
        DV_TJobLog::Clock::time_point arrived;
    };
    void ApplyEvent(const QueuedEvent& queued);
    bool OnEventThread() const;
    // Wakes a load that waits for the event thread, after what it waits for has changed; takes
    // the access mutex only where one waits.
    void WakeEventHold();
    class EventAccessLock;
    class EventHold;
    class LoadTurn;
    struct WaitingLoad;

    // Recursive; a load may let go of every hold of its thread while it waits for a service.
    class AccessMutex {
    public:
        void lock() {
            mMutex.lock();
            Held();
        }
        bool try_lock() {
            if (!mMutex.try_lock()) return false;
            Held();
            return true;
        }
        void unlock() {
            if (--mHolds == 0) mOwner.store(std::thread::id(), std::memory_order_relaxed);
            mMutex.unlock();
        }
        // The calling thread holds it: lets go of all its holds and answers how many.
        unsigned ReleaseAll() {
            const unsigned holds = mHolds;
            mHolds = 0;
            mOwner.store(std::thread::id(), std::memory_order_relaxed);
            for (unsigned n = 0; n < holds; ++n) mMutex.unlock();
            return holds;
        }
        void Relock(unsigned holds) {
            for (unsigned n = 0; n < holds; ++n) mMutex.lock();
            mHolds = holds;
            if (holds > 0) mOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        }
        // Only the owner stores its own ID, so no other thread can see it there.
        bool HeldByThisThread() const {
            return mOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
        }

    private:
        void Held() {
            if (mHolds++ == 0) mOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        }

        std::recursive_mutex mMutex;
        unsigned mHolds = 0;  // the owner's; touched only while holding mMutex
        std::atomic<std::thread::id> mOwner{};
    };
    // Every hold of the calling thread, as one lock: unlock lets go of all of them and lock
    // takes them back (what std::condition_variable_any waits with).
    class AccessHolds {
    public:
        explicit AccessHolds(AccessMutex& mutex) : mMutex(mutex) {}
        void unlock() { mHolds = mMutex.ReleaseAll(); }
        void lock() { mMutex.Relock(mHolds); }

    private:
        AccessMutex& mMutex;
        unsigned mHolds = 0;
    };
    // Lets go of every hold of the calling thread for its lifetime.
    class AccessReleased {
    public:
        explicit AccessReleased(AccessMutex& mutex) : mHolds(mutex) { mHolds.unlock(); }
        ~AccessReleased() { mHolds.lock(); }
        AccessReleased(const AccessReleased&) = delete;
        AccessReleased& operator=(const AccessReleased&) = delete;

    private:
        AccessHolds mHolds;
    };

    AccessMutex mAccessMutex;
    // Loads between their task query's opening and serving their read (or clearing the jobs),
    // under the access mutex: while there is one, events wait, so that the read never undoes one
    // applied meanwhile.
    int mEventsHeld = 0;
    // Events waiting for such a load's end, under the access mutex: the next load waits for
    // them before it holds events, so that events go on between loads.
    int mEventsWaiting = 0;
    // A load about to hold events first waits until the event thread has applied every event
    // queued before it, unless the event thread cannot: it does not run, or it waits for a load
    // or runs one (set under the turn's mutex, cleared by the load that served it before the
    // next load can take the turn).
    std::atomic<bool> mEventThreadRuns{false};
    std::atomic<bool> mEventThreadLoading{false};
    std::atomic<int> mLoadsAwaitingEvents{0};  // such a load waits
    std::atomic<std::thread::id> mEventThreadID{};
    std::condition_variable_any mEventsResumed;
    // Under mLoadTurnMutex: the thread whose load runs (none: no load runs); the load waiting
    // for its turn, which loads asked for meanwhile join.
    std::thread::id mLoadingThread;
    std::shared_ptr<WaitingLoad> mWaitingLoad;
    std::mutex mLoadTurnMutex;
    std::condition_variable mLoadTurnFree;
    // The sibling-service calls that a stop gives up: those of loads, of subscribing at the
    // broker, of the event thread and of client operations.
    NQM_TAbandonment mInstallationCalls;
    const uint32_t mMaxNumberOfJobs;
    DV_TJob::ArrivalList mArrivalList;
    DV_TJobLogPause mJobLogPause;
    struct UnsettledJobLog {
        NQ_TString taskID;
        boost::weak_ptr<DV_TJobLog> log;
        Vessa::uni16string workflowStepName;
        std::optional<NQ_TTime> fallbackTime;
    };
    // Under the access mutex; the count is read without it.
    std::map<const DV_TJobLog*, UnsettledJobLog> mUnsettledJobLogs;
    std::atomic<size_t> mUnsettledJobLogCount{0};
    // At this many the logs of deleted jobs are dropped; then at twice as many as are left.
    static constexpr size_t kUnsettledJobLogSweep = 64;
    size_t mUnsettledJobLogSweep = kUnsettledJobLogSweep;
    std::vector<JobContainer> mJobContainers;
    std::optional<NQ_TURL> mSpoolFolder;
    mutable std::mutex mContainerMutex;

    // Guards the listener, which the event thread replaces after a lost connection.
    std::mutex mListenerMutex;
    std::unique_ptr<EB_TListener> mEventListener;
    bool mListenerClosed = false;  // uninstalled: no listener is installed any more
    std::deque<QueuedEvent> mEventQueue;
    std::condition_variable mEventQueueCondition;
    mutable std::mutex mEventQueueMutex;
    std::atomic<bool> mEventThreadStop{false};
    bool mListenerLost = false;  // under the queue mutex
    uint8_t mUnreadParts = 0;    // LoadPart bits, under the queue mutex
    std::atomic<bool> mStopRequested{false};
    std::atomic<uint32_t> mFirstResubscribePauseMs{kFirstResubscribePauseMs};
    std::atomic<uint32_t> mMaxResubscribePauseMs{kMaxResubscribePauseMs};
    std::unique_ptr<std::thread> mEventThread;
    size_t mPeakEventQueueLength = 0;  // under the queue mutex
    uint64_t mEventsReceived = 0;      // under the queue mutex
    std::atomic<uint64_t> mEventsApplied{0};
    std::atomic<int64_t> mLongestEventAccessHoldNs{0};
    std::atomic<uint64_t> mEventAccessWaits{0};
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
