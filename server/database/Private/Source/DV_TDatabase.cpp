#include <database/DV_TDatabase.h>

#include <core/CFS_TProxy.h>
#include <core/CW_TProxy.h>
#include <core/DV_TProxies.h>

#include <dbfilter/DB_TFilter.h>
#include <dbfilter/DB_TFilterSet.h>

#include <Cardo/EB_TListener.h>
#include <KelSys/DebugLog.h>
#include <NQLocalization/Loc.h>
#include <NQMWare/NQMWare.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TUserInfo.h>
#include <nqtypes/TK_ETicketException.h>

#include <exception>
#include <optional>
#include <set>
#include <string>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "dv_tdatabase";

#define DV_LOG(level, ...) KelSys::DebugLog::Log(kCategory, level, kUnit, __LINE__, __VA_ARGS__)

constexpr const char* kSpoolFolderKey = "Resources/Dovel/Server/SpoolFolder";
constexpr const char* kTaskTypesPath = "Tasks/Instances";
// Sort order of the task query: creation time (column 10), newest first.
constexpr int16_t kSortByCreationDescending = -10;

// The number of jobs that loading keeps: 90 % of the maximum, rounded up.
uint64_t KeepLimit(uint32_t maximum) {
    return (static_cast<uint64_t>(maximum) * 9 + 9) / 10;
}

std::mutex gInputFormatMutex;
std::map<NQ_TString, Vessa::uni16string> gInputFormats;

}  // namespace

// Makes events wait while a load reads: from before its task query opens until its read replaced
// the jobs held or was dropped, or, where the load clears the jobs, until they are cleared. Made
// and ended under the access mutex. Every event queued before it is applied first, so that an
// event waits for no more than the load under way when it came, however often clients reload,
// and so that whatever it applies is in the read. The event thread's own load cannot wait for it,
// nor can a load while the event thread waits for one.
class DV_TDatabase::EventHold {
public:
    explicit EventHold(DV_TDatabase& database) : mDatabase(database) {
        const bool eventThread = mDatabase.OnEventThread();
        uint64_t queued = 0;
        {
            std::lock_guard<std::mutex> lock(mDatabase.mEventQueueMutex);
            queued = mDatabase.mEventsReceived;
        }
        const auto eventsApplied = [this, eventThread, queued] {
            return eventThread || !mDatabase.mEventThreadRuns.load() ||
                   mDatabase.mEventThreadLoading.load() || mDatabase.StopRequested() ||
                   mDatabase.mEventsApplied.load() >= queued;
        };
        const auto yielded = [this, &eventsApplied] {
            return mDatabase.mEventsWaiting == 0 && eventsApplied();
        };
        if (!yielded()) {
            if (!eventsApplied()) DV_LOG(3, "The events queued before this load are applied first");
            ++mDatabase.mLoadsAwaitingEvents;
            AccessHolds holds(mDatabase.mAccessMutex);
            mDatabase.mEventsResumed.wait(holds, yielded);
            --mDatabase.mLoadsAwaitingEvents;
        }
        ++mDatabase.mEventsHeld;
    }
    ~EventHold() {
        {
            std::lock_guard<AccessMutex> lock(mDatabase.mAccessMutex);
            --mDatabase.mEventsHeld;
        }
        mDatabase.mEventsResumed.notify_all();
    }
    EventHold(const EventHold&) = delete;
    EventHold& operator=(const EventHold&) = delete;

private:
    DV_TDatabase& mDatabase;
};

// A load asked for while another runs, waiting for its turn. Loads asked for meanwhile join it
// rather than queue behind it, so that none waits for more than the load under way and this one;
// it reads what any of them asked for, and as its read begins after they all asked, the newest
// read still stays.
struct DV_TDatabase::WaitingLoad {
    uint8_t parts = 0;  // LoadPart bits: kQueuesPart, kJobsPart
    JobsUnreachable whenUnreachable = JobsUnreachable::kKept;
    bool eventThread = false;  // the event thread waits for it
    bool done = false;
    LoadResult result;
};

// The right of the calling thread to load: one load runs at a time. One asked for while another
// runs waits with every hold of the access mutex let go, so that it reads after the loads before
// it; it either runs next or is served by the load that does. A stop ends the wait. A thread that
// has the turn already keeps it (a nested load).
class DV_TDatabase::LoadTurn {
public:
    LoadTurn(DV_TDatabase& database, uint8_t parts, JobsUnreachable whenUnreachable)
        : mDatabase(database), mParts(parts), mWhenUnreachable(whenUnreachable) {
        const std::thread::id self = std::this_thread::get_id();
        mEventThread = mDatabase.OnEventThread();
        bool joined = false;
        {
            std::lock_guard<std::mutex> lock(mDatabase.mLoadTurnMutex);
            if (mDatabase.mLoadingThread == self) {
                mNested = true;
                return;
            }
            // A load about to hold events must not wait for a thread that waits for it.
            if (mEventThread) mDatabase.mEventThreadLoading = true;
            if (mDatabase.mLoadingThread == std::thread::id() && !mDatabase.mWaitingLoad) {
                Take();
                return;
            }
            if (mDatabase.mWaitingLoad) {
                mWaiting = mDatabase.mWaitingLoad;
                mWaiting->parts |= parts;
                mWaiting->eventThread = mWaiting->eventThread || mEventThread;
                // Clearing the jobs on failure wins: a load that would run after this one would
                // clear them too.
                if (whenUnreachable == JobsUnreachable::kCleared)
                    mWaiting->whenUnreachable = JobsUnreachable::kCleared;
                joined = true;
            } else {
                mWaiting = std::make_shared<WaitingLoad>();
                mWaiting->parts = parts;
                mWaiting->whenUnreachable = whenUnreachable;
                mWaiting->eventThread = mEventThread;
                mDatabase.mWaitingLoad = mWaiting;
            }
        }
        if (mEventThread) mDatabase.WakeEventHold();
        DV_LOG(3, joined ? "Another load is under way; this one joins the load waiting after it"
                         : "Another load is under way; this one starts after it");
        std::optional<AccessReleased> released;
        if (mDatabase.mAccessMutex.HeldByThisThread()) released.emplace(mDatabase.mAccessMutex);
        std::unique_lock<std::mutex> lock(mDatabase.mLoadTurnMutex);
        if (joined) {
            mDatabase.mLoadTurnFree.wait(
                lock, [this] { return mWaiting->done || mDatabase.StopRequested(); });
            if (mWaiting->done && !mWaiting->result.stopped) {
                mServed = mWaiting->result;
            } else {
                mStopped = true;
                if (mEventThread) mDatabase.mEventThreadLoading = false;
            }
            mWaiting.reset();
        } else {
            mDatabase.mLoadTurnFree.wait(lock, [this] {
                return mDatabase.mLoadingThread == std::thread::id() || mDatabase.StopRequested();
            });
            if (mDatabase.mWaitingLoad == mWaiting) mDatabase.mWaitingLoad.reset();
            if (mDatabase.StopRequested()) {
                mStopped = true;
                if (mEventThread) mDatabase.mEventThreadLoading = false;
                mWaiting->done = true;
                mWaiting->result = LoadResult::Stopped();
                mWaiting.reset();
            } else {
                mParts = mWaiting->parts;
                mWhenUnreachable = mWaiting->whenUnreachable;
                Take();
            }
        }
        // The access mutex is taken back only once the turn's mutex is let go.
        lock.unlock();
    }
    ~LoadTurn() {
        if (!mTaken) return;
        {
            std::lock_guard<std::mutex> lock(mDatabase.mLoadTurnMutex);
            mDatabase.mLoadingThread = std::thread::id();
            // The events queued while the event thread waited for this load go before the next
            // load holds events: that load has not taken the turn yet.
            if (mEventThread || (mWaiting && mWaiting->eventThread))
                mDatabase.mEventThreadLoading = false;
            if (mWaiting) {
                mWaiting->done = true;
                mWaiting->result = mResult;
            }
        }
        mDatabase.mLoadTurnFree.notify_all();
    }
    LoadTurn(const LoadTurn&) = delete;
    LoadTurn& operator=(const LoadTurn&) = delete;

    // A stop ended the wait: the load does not run.
    bool Stopped() const { return mStopped; }
    // Within a load of the same thread.
    bool Nested() const { return mNested; }
    // Another thread's load read after this one was asked for: its result.
    const std::optional<LoadResult>& Served() const { return mServed; }
    // What this thread reads: what it asked for, and what the loads that joined it asked for.
    uint8_t Parts() const { return mParts; }
    JobsUnreachable WhenUnreachable() const { return mWhenUnreachable; }
    // What the loads that joined this one are told.
    void SetResult(const LoadResult& result) { mResult = result; }

private:
    // Under the turn's mutex.
    void Take() {
        mDatabase.mLoadingThread = std::this_thread::get_id();
        mTaken = true;
    }

    DV_TDatabase& mDatabase;
    uint8_t mParts;
    JobsUnreachable mWhenUnreachable;
    std::shared_ptr<WaitingLoad> mWaiting;
    bool mEventThread = false;
    bool mNested = false;
    bool mTaken = false;
    bool mStopped = false;
    std::optional<LoadResult> mServed;
    LoadResult mResult;
};

// --- containers ---

DV_TDatabase::JobContainer::JobContainer(const NQ_TDict& containerDescription)
    : description(containerDescription) {
    NQ_TURL url = NQ_DYNAMIC_CAST(NQ_TURL, containerDescription["URL"]);
    // A container on this machine (no host) keeps its file URL: "smb:" needs a host.
    if (!url.Host().Empty()) url.SetProtocol(NQ_TString("smb"));
    NQ_TString text = url.ToString(true);
    if (!text.Utf8().ends_with('/')) text = text + NQ_TString("/");
    location = KelSys::FileSpecURL(text.U16());
}

DV_TDatabase::DV_TDatabase(uint32_t maxNumberOfJobs, const std::optional<NQ_TURL>& spoolFolder)
    : Vessa::Database(0), mMaxNumberOfJobs(maxNumberOfJobs) {
    std::vector<JobContainer> containers = GatherJobContainers();
    std::lock_guard<std::mutex> lock(mContainerMutex);
    mJobContainers = std::move(containers);
    mSpoolFolder = spoolFolder;
}

DV_TDatabase::~DV_TDatabase() {
    // No event may reach or run on a database being destroyed.
    UninstallEventListener();
    // The jobs leave the arrival list while it still exists.
    std::lock_guard<AccessMutex> lock(mAccessMutex);
    ClearJobs();
    ClearQueues();
}

std::vector<DV_TDatabase::JobContainer> DV_TDatabase::GetJobContainers() const {
    std::lock_guard<std::mutex> lock(mContainerMutex);
    return mJobContainers;
}

std::optional<NQ_TURL> DV_TDatabase::GetSpoolFolder() const {
    std::lock_guard<std::mutex> lock(mContainerMutex);
    return mSpoolFolder;
}

std::vector<DV_TDatabase::JobContainer> DV_TDatabase::GatherJobContainers() {
    DV_LOG(0, "Running over the job containers...");
    std::vector<JobContainer> result;
    try {
        CW_TProxy proxy;
        const NQ_TDict containers = proxy.GetJobContainers(true);
        for (const auto& [key, value] : containers) {
            DV_LOG(1, "Processing job container %s", key.c_str());
            try {
                result.emplace_back(NQ_DYNAMIC_CAST(NQ_TDict, value));
            } catch (const NQ_EException&) {
                DV_LOG(0, "Unable to use job container %s", key.c_str());
            }
        }
    } catch (const NQ_EException& e) {
        DV_LOG(0, "Exception while gathering job containers: %s", e.NQ_Message().c_str());
    }
    return result;
}

void DV_TDatabase::HandleContainerEvent(const NQ_TDict& event) {
    if (!event.Contains(NQ_TString("Operation"))) return;
    const NQ_TString operation = NQ_DYNAMIC_CAST(NQ_TString, event["Operation"]);
    if (event.Contains(NQ_TString("Container"))) {
        const JobContainer container(NQ_DYNAMIC_CAST(NQ_TDict, event["Container"]));
        if (operation == "AddJobContainer") {
            {
                std::lock_guard<std::mutex> lock(mContainerMutex);
                mJobContainers.push_back(container);
            }
            DoSendMessage(kDV_ContainersChanged, nullptr);
        } else if (operation == "RemoveJobContainer") {
            {
                std::lock_guard<std::mutex> lock(mContainerMutex);
                std::erase(mJobContainers, container);
            }
            DoSendMessage(kDV_ContainersChanged, nullptr);
        }
        return;
    }
    if (operation != "ContainerRelocated") return;
    std::optional<NQ_TURL> relocated;
    {
        std::lock_guard<std::mutex> lock(mContainerMutex);
        mJobContainers = GatherJobContainers();
        if (mSpoolFolder) {
            const NQ_TURL newURL = NQ_DYNAMIC_CAST(NQ_TURL, event["NewURL"]);
            const NQ_TURL oldURL = NQ_DYNAMIC_CAST(NQ_TURL, event["OldURL"]);
            mSpoolFolder = RelocateURL(*mSpoolFolder, oldURL, newURL);
            relocated = mSpoolFolder;
        }
    }
    if (relocated) StoreSpoolFolder(*relocated);
    DoSendMessage(kDV_ContainersChanged, nullptr);
}

NQ_TURL RelocateURL(const NQ_TURL& url, const NQ_TURL& oldURL, const NQ_TURL& newURL) {
    if (!oldURL.Contains(url)) return url;
    return newURL.Child(url.RelativePath(oldURL));
}

void DV_TDatabase::StoreSpoolFolder(const NQ_TURL& url) {
    try {
        CFS_TProxy proxy;
        proxy.SetAt(NQ_TString(kSpoolFolderKey), NQ_TAny(url));
    } catch (const NQ_EException& e) {
        DV_LOG(0, "Problem updating SpoolFolder CFS key: %s", e.NQ_Message().c_str());
    }
}

void DV_TDatabase::GetStatistics(NQ_TDict& statistics) {
    try {
        statistics[NQ_TString("ID")] = NQ_TAny(NQ_TUInt32(GetDatabaseID()));
        statistics[NQ_TString("Name")] = NQ_TAny(NQ_TString(GetName()));
        statistics[NQ_TString("NumberOfConnections")] =
            NQ_TAny(NQ_TUInt32(GetNumberOfJobCollections()));
        statistics[NQ_TString("NumberOfJobs")] = NQ_TAny(NQ_TUInt32(GetNumberOfJobs()));
        statistics[NQ_TString("NumberOfQueues")] = NQ_TAny(NQ_TUInt32(GetNumberOfQueues()));
        statistics[NQ_TString("MaxNumberOfJobs")] = NQ_TAny(NQ_TUInt32(mMaxNumberOfJobs));
        const std::optional<NQ_TURL> spool = GetSpoolFolder();
        statistics[NQ_TString("SpoolFolder")] = spool ? NQ_TAny(*spool) : NQ_TAny::Illegal;
    } catch (const NQ_EException& e) {
        DV_LOG(3, "Exception while generating usage statistics: %s\n%s", e.NQ_Message().c_str(),
               e.ToString().c_str());
    } catch (...) {
        DV_LOG(3, "Exception while generating usage statistics");
    }
}

KelSys::FileSpec GetNoTaskTagFile(const KelSys::FileSpec& folder) {
    KelSys::FileSpec file = folder;
    file.ToFile(u".notask");
    return file;
}

// --- refresh and access ---

bool DV_TDatabase::RefreshSelf(RefreshLevel level, RefreshProgressCallback*) {
    if (level == kRefreshInvalidate) {
        InvalidateQueues();
        InvalidateJobs();
    } else if (level == kRefreshReload) {
        Load(JobsUnreachable::kKept);
    }
    return true;
}

std::unique_ptr<Vessa::Database::OperationScope> DV_TDatabase::BeginOperationSelf() {
    class Calls : public OperationScope {
    public:
        explicit Calls(NQM_TAbandonment& abandonment) : mScope(abandonment) {}

    private:
        NQM_TAbandonment::Scope mScope;
    };
    return std::make_unique<Calls>(mInstallationCalls);
}

void DV_TDatabase::AddUnsettledJobLog(const NQ_TString& taskID,
                                      const boost::shared_ptr<DV_TJobLog>& log,
                                      const Vessa::uni16string& workflowStepName,
                                      const std::optional<NQ_TTime>& fallbackTime) {
    // The logs of jobs deleted before any question go now and then, not at each event.
    if (mUnsettledJobLogs.size() >= mUnsettledJobLogSweep) {
        std::erase_if(mUnsettledJobLogs,
                      [](const auto& entry) { return entry.second.log.expired(); });
        mUnsettledJobLogSweep =
            std::max<size_t>(kUnsettledJobLogSweep, 2 * mUnsettledJobLogs.size());
    }
    mUnsettledJobLogs[log.get()] = {taskID, log, workflowStepName, fallbackTime};
    mUnsettledJobLogCount = mUnsettledJobLogs.size();
}

void DV_TDatabase::PrepareJobLogsSelf() {
    if (mUnsettledJobLogCount.load() == 0) return;
    struct Question {
        UnsettledJobLog unsettled;
        boost::shared_ptr<DV_TJobLog> log;
        DV_TJobLog::SettleQuestion question;
    };
    std::vector<Question> questions;
    {
        std::lock_guard<AccessMutex> lock(mAccessMutex);
        for (auto it = mUnsettledJobLogs.begin(); it != mUnsettledJobLogs.end();) {
            boost::shared_ptr<DV_TJobLog> log = it->second.log.lock();
            if (!log || !log->Unsettled()) {
                it = mUnsettledJobLogs.erase(it);
                continue;
            }
            questions.push_back({it->second, log, {}});
            ++it;
        }
        mUnsettledJobLogCount = mUnsettledJobLogs.size();
        // Until the pause has passed the logs are served as they stand.
        if (!mJobLogPause.MayFill()) return;
        // Events that came before now are answered.
        for (Question& question : questions) question.question = question.log->AskSettle();
    }
    const NQM_TAbandonment::Scope abandonable(mInstallationCalls);
    for (Question& question : questions) {
        std::vector<NQ_TAny> messages;
        bool failed = false;
        bool unreachable = false;
        try {
            ReadJobLogMessages(
                question.unsettled.taskID, question.question.filled,
                [&messages](const NQ_TAny& message) { messages.push_back(message); });
        } catch (const NQ_EException& e) {
            DV_LOG(1, "Exception while settling job log of %ls: %s",
                   question.unsettled.taskID.Wide().c_str(), e.NQ_Message().c_str());
            failed = true;
            unreachable = dynamic_cast<const NQM_EServiceUnreachable*>(&e) != nullptr;
        }
        std::lock_guard<AccessMutex> lock(mAccessMutex);
        if (unreachable) {
            // The next question waits for the pause, as the fillings do.
            mJobLogPause.Unreachable(GetFirstResubscribePauseMs(), GetMaxResubscribePauseMs());
            return;
        }
        mJobLogPause.Answered();
        // An error answer leaves the log as it stands.
        if (failed ||
            !question.log->Settle(question.question, messages, question.unsettled.workflowStepName,
                                  question.unsettled.fallbackTime))
            mUnsettledJobLogs.erase(question.log.get());
        mUnsettledJobLogCount = mUnsettledJobLogs.size();
    }
}

void DV_TDatabase::AcquireAccessObjectMutexSelf() {
    mAccessMutex.lock();
}

void DV_TDatabase::ReleaseAccessObjectMutexSelf() {
    mAccessMutex.unlock();
}

void DV_TDatabase::InvalidateQueues() {
    DV_LOG(3, "Invalidating queues...");
    std::lock_guard<AccessMutex> lock(mAccessMutex);
    try {
        for (auto it = GetQueueIteratorBegin(); it != GetQueueIteratorEnd(); ++it) {
            if (auto* queue = dynamic_cast<DV_TQueue*>(it->second)) queue->InvalidateTicket();
        }
    } catch (...) {
        DV_LOG(0, "Exception while invalidating queues");
    }
    DV_LOG(3, "Invalidating queues... done!");
}

void DV_TDatabase::InvalidateJobs() {
    DV_LOG(3, "Invalidating jobs...");
    std::lock_guard<AccessMutex> lock(mAccessMutex);
    try {
        for (auto it = GetJobIteratorBegin(); it != GetJobIteratorEnd(); ++it) {
            if (auto* job = dynamic_cast<DV_TJob*>(it->second)) job->InvalidateTicket();
        }
    } catch (...) {
        DV_LOG(0, "Exception while invalidating jobs");
    }
    DV_LOG(3, "Invalidating jobs... done!");
}

// --- loading ---

DV_TDatabase::LoadResult DV_TDatabase::LoadParts(uint8_t parts, JobsUnreachable whenUnreachable,
                                                 const char* startLine) {
    LoadResult result;
    LoadTurn turn(*this, parts, whenUnreachable);
    if (turn.Stopped()) return LoadResult::Stopped();
    if (turn.Served()) return *turn.Served();
    if (startLine != nullptr) DV_LOG(0, "%s", startLine);
    if ((turn.Parts() & kQueuesPart) != 0) result.queuesRead = ReadQueues();
    if ((turn.Parts() & kJobsPart) != 0)
        result.jobs = StopRequested() ? LoadOutcome::kStopped : ReadJobs(turn.WhenUnreachable());
    result.stopped = StopRequested();
    turn.SetResult(result);
    return result;
}

DV_TDatabase::LoadOutcome DV_TDatabase::Load(JobsUnreachable whenUnreachable) {
    const LoadResult result = LoadParts(kQueuesPart | kJobsPart, whenUnreachable, "Booting...");
    if (result.stopped || StopRequested()) {
        DV_LOG(0, "Loading stopped");
        return LoadOutcome::kStopped;
    }
    const bool queues = result.queuesRead;
    const LoadOutcome jobs = result.jobs;
    if (queues && jobs == LoadOutcome::kComplete) {
        DV_LOG(0, "Loading done");
        return LoadOutcome::kComplete;
    }
    LogIncompleteLoad(queues, jobs, whenUnreachable);
    return jobs == LoadOutcome::kComplete ? LoadOutcome::kIncomplete : jobs;
}

void DV_TDatabase::LogIncompleteLoad(bool queuesRead, LoadOutcome jobs,
                                     JobsUnreachable whenUnreachable) {
    const bool kept = whenUnreachable == JobsUnreachable::kKept;
    std::string line;
    switch (jobs) {
        case LoadOutcome::kNoTaskManager:
            line = kept
                       ? "the TaskManager cannot be reached; the jobs held are kept until it can be"
                       : "the TaskManager cannot be reached; no job is served until it can be";
            break;
        case LoadOutcome::kJobsKept:
            line =
                "a page of tasks could not be read; the jobs held are kept and the tasks are read "
                "again";
            break;
        case LoadOutcome::kNoTodoServer:
            line = kept ? "the To-Do Server cannot be reached; the jobs held are kept until it can "
                          "be"
                        : "the To-Do Server cannot be reached; the jobs read are served without "
                          "their to-dos until it can be";
            break;
        default:
            line = "the queues and jobs read so far are kept";
            break;
    }
    if (!queuesRead && (GetUnreadParts() & kQueuesPart) != 0)
        line += "; the queues are read again once the installation answers";
    DV_LOG(0, "Loading incomplete: %s", line.c_str());
}

bool DV_TDatabase::LoadQueues() {
    return LoadParts(kQueuesPart, JobsUnreachable::kKept).queuesRead;
}

bool DV_TDatabase::ReadQueues() {
    const NQM_TAbandonment::Scope abandonable(mInstallationCalls);
    std::vector<std::unique_ptr<DV_TQueue>> queues;
    try {
        queues = CollectPublicTickets();
    } catch (const NQM_EServiceUnreachable& e) {
        DV_LOG(0, "Cannot read the public tickets, the current queues are kept: %s",
               e.NQ_Message().c_str());
        if (!StopRequested()) SetPartUnread(kQueuesPart, true);
        return false;
    } catch (...) {
        // The services answered: reading again would fail the same way.
        SetPartUnread(kQueuesPart, false);
        DV_LOG(0, "Exception while setting up list of queues");
        return false;
    }
    // Stopped part-way through the task types: the current queues stay.
    if (StopRequested()) return false;
    SetPartUnread(kQueuesPart, false);
    DV_LOG(0, "Found %d public tickets", static_cast<int>(queues.size()));
    std::lock_guard<AccessMutex> lock(mAccessMutex);
    try {
        ClearQueues();
        for (auto& queue : queues) AddQueue(queue.release());
    } catch (...) {
        DV_LOG(0, "Exception while setting up list of queues");
        return false;
    }
    return true;
}

std::vector<std::unique_ptr<DV_TQueue>> DV_TDatabase::CollectPublicTickets() {
    std::vector<std::unique_ptr<DV_TQueue>> result;
    const boost::shared_ptr<TK_TProxy> tickets = DV_TProxies::Instance().GetTicketProxy();
    CFS_TProxy cfs;
    const NQ_TAny answer = cfs.Retrieve(NQ_TString(kTaskTypesPath));
    const NQ_TTree& types = NQ_DYNAMIC_CAST(NQ_TTree, answer);
    for (NQ_TTree::NQ_TConstIterator it(types); !it.IsDone() && !StopRequested(); ++it) {
        const NQ_TString taskType = it.Key();
        const NQ_TTree& subtree = NQ_DYNAMIC_CAST(NQ_TTree, it.Value());
        DV_LOG(4, "Processing task type %s", taskType.c_str());
        try {
            AddTaskLocalization(subtree);
        } catch (const NQ_EException&) {
            DV_LOG(2, "Exception while setting up localization for task %s", taskType.c_str());
        }
        if (!IsTaskTypeVisible(subtree)) {
            DV_LOG(3, "Task %s is invisible", taskType.c_str());
            DV_LOG(4, "Ignoring task %s", taskType.c_str());
            continue;
        }
        try {
            const Vessa::uni16string formats = GetTaskInputFormats(taskType, &subtree);
            NQ_TList attributes;
            try {
                attributes = tickets->TicketAttributes(taskType, NQ_TString("*"), NQ_TString("*"));
            } catch (const TK_EIllegalPath&) {
                if (!subtree.Contains(NQ_TString("Deprecated"))) throw;
            }
            if (attributes.Empty()) {
                DV_LOG(4, "No tickets for task %s", taskType.c_str());
                continue;
            }
            DV_LOG(4, "Processing %u %s task tickets", attributes.Entries(), taskType.c_str());
            for (const NQ_TAny& entry : attributes) {
                const NQ_TDict& ticket = NQ_DYNAMIC_CAST(NQ_TDict, entry);
                if (!ticket.Contains(NQ_TString("Name")) || !IsTicketPublic(ticket)) continue;
                const NQ_TString path = NQ_TString("/") + taskType + NQ_TString("/") +
                                        NQ_DYNAMIC_CAST(NQ_TString, ticket["Name"]);
                std::unique_ptr<DV_TQueue> queue(AddPublicTicket(path));
                queue->SetType(formats);
                result.push_back(std::move(queue));
            }
        } catch (const NQM_EServiceUnreachable&) {
            // Every later task type would wait for it again.
            throw;
        } catch (const NQ_EException& e) {
            DV_LOG(0, "Error processing task type %s: %s", taskType.c_str(),
                   e.NQ_Message().c_str());
        } catch (...) {
            DV_LOG(0, "Error processing task type %s", taskType.c_str());
        }
    }
    return result;
}

Vessa::uni16string GetTaskInputFormats(const NQ_TString& taskType, const NQ_TTree* subtree) {
    std::lock_guard<std::mutex> lock(gInputFormatMutex);
    const auto cached = gInputFormats.find(taskType);
    if (cached != gInputFormats.end()) return cached->second;
    if (subtree == nullptr) return {};
    NQ_TString text;
    if (subtree->Contains(NQ_TString("InputFormats"))) {
        const NQ_TList& formats =
            NQ_DYNAMIC_CAST(NQ_TList, subtree->At(NQ_TString("InputFormats")));
        for (const NQ_TAny& element : formats) {
            const NQ_TString& format = NQ_DYNAMIC_CAST(NQ_TString, element);
            if (format == "*") {
                text = NQ_TString();
                break;
            }
            text += format + NQ_TString(",");
        }
        if (!text.Empty() && text.Utf8().back() == ',') text = text.Substring(0, text.Length() - 1);
    }
    if (text.Empty()) text = NQ_TString("*");
    return gInputFormats[taskType] = text.U16();
}

bool IsTaskTypeVisible(const NQ_TTree& subtree) {
    if (!subtree.Contains(NQ_TString("Visible"))) return true;
    return NQ_DYNAMIC_CAST(NQ_TBool, subtree.At(NQ_TString("Visible"))).Value();
}

bool IsTicketPublic(const NQ_TDict& attributes) {
    if (!attributes.Contains(NQ_TString("Public"))) return false;
    return NQ_DYNAMIC_CAST(NQ_TBool, attributes["Public"]).Value();
}

void AddTaskLocalization(const NQ_TTree& subtree) {
    if (!subtree.Contains(NQ_TString("Localization"))) return;
    const NQ_TList& names = NQ_DYNAMIC_CAST(NQ_TList, subtree.At(NQ_TString("Localization")));
    for (const NQ_TAny& name : names)
        Loc::Instance().AddDatabase(NQ_DYNAMIC_CAST(NQ_TString, name));
}

NQ_TString NormalizeTicketPath(const NQ_TString& ticketID) {
    if (ticketID.Empty() || ticketID.Utf8().front() == '/') return ticketID;
    return NQ_TString("/") + ticketID;
}

DV_TDatabase::LoadOutcome DV_TDatabase::LoadJobs(JobsUnreachable whenUnreachable) {
    return LoadParts(kJobsPart, whenUnreachable).jobs;
}

DV_TDatabase::LoadOutcome DV_TDatabase::ReadJobs(JobsUnreachable whenUnreachable) {
    const NQM_TAbandonment::Scope abandonable(mInstallationCalls);
    DV_LOG(3, "Loading jobs...");
    LoadOutcome outcome = LoadOutcome::kIncomplete;
    try {
        outcome = ReadTasks(whenUnreachable);
    } catch (...) {
        DV_LOG(0, "Exception while setting up list of jobs");
        outcome = LoadOutcome::kIncomplete;
    }
    DV_LOG(3, "Loading jobs... done!");
    return outcome;
}

DV_TDatabase::LoadOutcome DV_TDatabase::SyncWithTaskManager(JobsUnreachable whenUnreachable) {
    const LoadResult result = LoadParts(kJobsPart, whenUnreachable);
    if (result.stopped) DV_LOG(0, "Syncing with Task Manager stopped");
    return result.jobs;
}

DV_TDatabase::LoadOutcome DV_TDatabase::ReadTasks(JobsUnreachable whenUnreachable) {
    DV_LOG(0, "Syncing with Task Manager");
    DB_TFilter notSub(NQ_TString("WIPTasks"), NQ_TString("TaskType"),
                      NQ_TArray{NQ_TAny(NQ_TString(DB_kOperatorEqual))},
                      NQ_TArray{NQ_TAny(NQ_TString("sub"))});
    notSub.SetNegate(true);
    DB_TFilterSet filters;
    filters.Add(notSub);
    const NQ_TArray sortOrder{NQ_TAny(NQ_TInt16(kSortByCreationDescending))};
    const bool keepHeld = whenUnreachable == JobsUnreachable::kKept;
    // Events wait from before the query opens, whose set of tasks is fixed then: what they
    // applied before is in the read, and what they bring later is applied after the read is
    // served, so the read undoes none.
    std::unique_lock<AccessMutex> lock(mAccessMutex);
    std::optional<EventHold> hold;
    hold.emplace(*this);
    boost::shared_ptr<TM_TProxy> proxy;
    int32_t count = 0;
    try {
        // Opened with this load's own hold let go, so that a TaskManager that does not answer
        // holds no client but the one that asked for the load.
        lock.unlock();
        proxy = DV_TProxies::Instance().GetTMProxy();
        count = proxy->QTO(filters, sortOrder);
        lock.lock();
    } catch (const NQ_EException& e) {
        if (!lock.owns_lock()) lock.lock();
        DV_LOG(0, "Exception while syncing with Task Manager: %s", e.NQ_Message().c_str());
        const bool stopped = StopRequested();
        if (stopped || !keepHeld) {
            ClearJobs();
            mArrivalList.clear();
        }
        if (stopped) {
            DV_LOG(0, "Syncing with Task Manager stopped");
            return LoadOutcome::kStopped;
        }
        SetPartUnread(kJobsPart, true);
        DV_LOG(0, "Syncing with Task Manager failed");
        return LoadOutcome::kNoTaskManager;
    }

    // Where the jobs held are kept, the read replaces them only once it is whole, and events wait
    // until then; else each page is served as it comes, and events wait only for the jobs to be
    // cleared.
    if (!keepHeld) {
        ClearJobs();
        mArrivalList.clear();
        hold.reset();
    }
    DV_LOG(0, "Task Manager reports %d tasks", count);
    const uint64_t keepLimit = KeepLimit(mMaxNumberOfJobs);
    TaskRead read;
    bool complete = false;
    bool stopped = false;
    bool unreachable = false;
    bool pageFailed = false;
    try {
        int32_t first = 1;
        bool full = false;
        while (first <= count && !full) {
            if (StopRequested()) {
                stopped = true;
                break;
            }
            DV_LOG(1, "Querying tasks %d to %d", first, first + kTaskPageSize - 1);
            NQ_TArray rows;
            try {
                rows = proxy->QTG(first, first + kTaskPageSize - 1);
            } catch (const NQM_EServiceUnreachable&) {
                throw;
            } catch (const NQ_EException&) {
                pageFailed = true;
                throw;
            }
            if (rows.Size() < 2) break;
            NewJobs newJobs;
            if (!AddJobs(rows, first, newJobs, read)) {
                stopped = true;
                break;
            }
            if (!newJobs.empty() && keepLimit > 0) {
                const uint64_t held = read.byTaskID.size();
                const uint64_t room = keepLimit > held ? keepLimit - held : 0;
                if (newJobs.size() > room) {
                    auto cut = newJobs.begin();
                    std::advance(cut, static_cast<std::ptrdiff_t>(room));
                    newJobs.erase(cut, newJobs.end());
                    full = true;
                }
            }
            for (auto it = newJobs.rbegin(); it != newJobs.rend(); ++it) {
                read.byTaskID[(*it)->GetTaskID()] = it->get();
                read.jobs.push_back(std::move(*it));
            }
            if (!keepHeld) ServeJobs(read);
        }
        if (!stopped) {
            proxy->QTC();
            DV_LOG(4, "Querying tasks done");
            complete = true;
        }
    } catch (const NQM_EServiceUnreachable& e) {
        unreachable = true;
        DV_LOG(0, "Exception while syncing with Task Manager: %s", e.NQ_Message().c_str());
    } catch (const NQ_EException& e) {
        DV_LOG(0, "Exception while syncing with Task Manager: %s", e.NQ_Message().c_str());
    }
    // A call that failed for want of an answer dropped the connection and the query with it,
    // so closing it waits for nothing.
    if (proxy->GetQueryHandle() != kNoQueryHandle) {
        try {
            proxy->QTC();
        } catch (const NQ_EException&) {
            // The query dies with the connection.
        }
    }
    // A call that failed because the server stops counts as a stop, not as the whole list.
    auto stop = [this] {
        // Part of the tasks is no picture of the installation: none of it is served.
        ClearJobs();
        mArrivalList.clear();
        DV_LOG(0, "Syncing with Task Manager stopped");
        return LoadOutcome::kStopped;
    };
    if (stopped || StopRequested()) return stop();
    if (keepHeld && (unreachable || pageFailed)) {
        // Part of the tasks: the jobs held stay, and the tasks are read again.
        SetPartUnread(kJobsPart, true);
        DV_LOG(0, "Syncing with Task Manager incomplete");
        return unreachable ? LoadOutcome::kNoTaskManager : LoadOutcome::kJobsKept;
    }
    SetPartUnread(kJobsPart, unreachable);
    // What was read is served now; where the jobs held are kept, only once the to-dos are read.
    if (!keepHeld) DV_LOG(0, "Syncing with Task Manager %s", complete ? "done" : "incomplete");
    LoadOutcome outcome = complete ? LoadOutcome::kComplete : LoadOutcome::kIncomplete;
    try {
        SyncWithTodoServer(read, !keepHeld);
        SetPartUnread(kTodosPart, false);
    } catch (const NQM_EServiceUnreachable& e) {
        if (StopRequested()) return stop();
        SetPartUnread(kTodosPart, true);
        if (keepHeld) {
            DV_LOG(0, "Cannot read the to-dos, the jobs held are kept until they can be: %s",
                   e.NQ_Message().c_str());
            return LoadOutcome::kNoTodoServer;
        }
        DV_LOG(0, "Cannot read the to-dos, the jobs are served without them until they can be: %s",
               e.NQ_Message().c_str());
        outcome = LoadOutcome::kNoTodoServer;
    }
    if (StopRequested()) return stop();
    if (keepHeld) {
        ClearJobs();
        mArrivalList.clear();
        ServeJobs(read);
        DV_LOG(0, "Syncing with Task Manager %s", complete ? "done" : "incomplete");
    }
    for (const auto& [child, parent] : read.parentMap) {
        auto* childJob = dynamic_cast<DV_TJob*>(FindJob(child));
        auto* parentJob = dynamic_cast<DV_TJob*>(FindJob(parent));
        if (childJob != nullptr && parentJob != nullptr) childJob->SetParentJob(parentJob);
    }
    DV_LOG(1, "Updated parent/child relations");
    return outcome;
}

bool DV_TDatabase::AddJobs(const NQ_TArray& rows, int32_t& first, NewJobs& newJobs,
                           TaskRead& read) {
    std::map<NQ_TString, DV_TJob*> madeHere;
    for (uint32_t i = 1; i < rows.Size(); ++i) {
        if (StopRequested()) return false;
        const int32_t rowNumber = first++;
        NQ_TString taskID;
        try {
            const NQ_TArray& row = NQ_DYNAMIC_CAST(NQ_TArray, rows[i]);
            taskID = NQ_DYNAMIC_CAST(NQ_TString, row[DV_TaskColumn::kTaskID]);
            const auto earlier = read.byTaskID.find(taskID);
            DV_TJob* held = earlier != read.byTaskID.end() ? earlier->second : nullptr;
            if (held == nullptr) {
                const auto made = madeHere.find(taskID);
                if (made != madeHere.end()) held = made->second;
            }
            if (held != nullptr) {
                DV_LOG(2, "Task %s has already been added to the database, updating info..",
                       taskID.c_str());
                held->UpdateFromTaskRow(row);
                continue;
            }
            const NQ_TString parentID = ParentTaskIDFromWFID(
                NQ_DYNAMIC_CAST(NQ_TString, row[DV_TaskColumn::kWFID]), taskID);
            auto job = std::make_unique<DV_TJob>(*this, taskID, parentID);
            job->SetLoadLogFromTaskManager(true);
            job->UpdateFromTaskRow(row);
            const bool checkpoint =
                NQ_DYNAMIC_CAST(NQ_TString, row[DV_TaskColumn::kTaskName]) == "checkpoint";
            // Only a job whose row was read whole enters the read.
            if (checkpoint) read.checkpointTaskIDs.Append(NQ_TAny(taskID));
            if (!parentID.Empty()) read.parentMap[taskID] = parentID;
            madeHere[taskID] = job.get();
            newJobs.push_back(std::move(job));
        } catch (const NQ_EException& e) {
            // One task that cannot be read costs no other.
            if (taskID.Empty()) {
                DV_LOG(0, "Passing over the task in row %d: its row cannot be read: %s",
                       static_cast<int>(rowNumber), e.NQ_Message().c_str());
            } else {
                DV_LOG(0, "Passing over task %s: its row cannot be read: %s", taskID.c_str(),
                       e.NQ_Message().c_str());
            }
        }
    }
    return true;
}

void DV_TDatabase::ServeJobs(TaskRead& read) {
    std::set<Vessa::Job*> added;
    for (std::unique_ptr<DV_TJob>& job : read.jobs) {
        AppendArrival(*job);
        added.insert(job.release());
    }
    read.jobs.clear();
    AddJobs(added);
}

void DV_TDatabase::SyncWithTodoServer(TaskRead& read, bool served) {
    if (read.checkpointTaskIDs.Empty()) return;
    DV_LOG(0, "Syncing with Todo Server");
    NQ_TArray items;
    try {
        // No client waits for the To-Do Server. The read's jobs are not served yet, or are looked
        // up again below, so nothing done meanwhile leaves them dangling.
        const AccessReleased released(mAccessMutex);
        DB_TFilterSet filters;
        filters.Add(DB_TFilter(NQ_TString("TodoTable"), NQ_TString("TypeID"),
                               NQ_TArray{NQ_TAny(NQ_TString(DB_kOperatorIn))},
                               read.checkpointTaskIDs));
        const boost::shared_ptr<TD_TProxy> proxy = DV_TProxies::Instance().GetTodoProxy();
        items = proxy->qa_cpp(filters, NQ_TArray());
    } catch (const NQM_EServiceUnreachable&) {
        throw;
    } catch (const NQ_EException& e) {
        DV_LOG(0, "Exception while communicating with To-Do Server: %s", e.NQ_Message().c_str());
        return;
    }
    for (const NQ_TAny& element : items) {
        try {
            const NQ_TDict& item = NQ_DYNAMIC_CAST(NQ_TDict, element);
            const NQ_TString& id = NQ_DYNAMIC_CAST(NQ_TString, item["ID"]);
            const NQ_TString& taskID = NQ_DYNAMIC_CAST(NQ_TString, item["TypeID"]);
            const NQ_TString& subject = NQ_DYNAMIC_CAST(NQ_TString, item["Subject"]);
            const NQ_TUserInfo& receiver = NQ_DYNAMIC_CAST(NQ_TUserInfo, item["OpTo"]);
            DV_TJob* job = nullptr;
            if (served) {
                job = dynamic_cast<DV_TJob*>(FindJob(taskID));
            } else if (const auto found = read.byTaskID.find(taskID);
                       found != read.byTaskID.end()) {
                job = found->second;
            }
            if (job != nullptr) {
                job->SetAttentionString(subject);
                job->SetTodoID(id);
                job->SetAttentionUser(receiver);
            }
        } catch (const NQ_EException& e) {
            DV_LOG(0, "Exception while processing To-Do item: %s", e.NQ_Message().c_str());
        }
    }
}

// --- job cache ---

DV_TJob* DV_TDatabase::AddJob(const NQ_TString& taskID, const NQ_TString& parentTaskID) {
    std::lock_guard<AccessMutex> lock(mAccessMutex);
    DeleteJob(FindJob(taskID));
    auto job = std::make_unique<DV_TJob>(*this, taskID,
                                         parentTaskID == taskID ? NQ_TString() : parentTaskID);
    if (mMaxNumberOfJobs != 0 && GetNumberOfJobs() >= mMaxNumberOfJobs) TrimJobCache(job.get());
    DV_TJob* added = job.release();
    Vessa::Database::AddJob(added);
    AppendArrival(*added);
    return added;
}

void DV_TDatabase::TrimJobCache(Vessa::Job* keep) {
    std::lock_guard<AccessMutex> lock(mAccessMutex);
    const uint32_t count = GetNumberOfJobs();
    const uint32_t n = count / 10 + (count % 10 != 0 ? 1 : 0);
    DV_LOG(1, "Removing %d oldest tasks from cache", static_cast<int>(n));
    auto it = mArrivalList.begin();
    for (uint32_t removed = 0; removed < n && it != mArrivalList.end();) {
        Vessa::Job* job = *it++;
        if (job == keep) continue;
        DeleteJob(job);
        ++removed;
    }
}

void DV_TDatabase::DeleteJob(Vessa::Job* job) {
    if (job == nullptr) return;
    std::lock_guard<AccessMutex> lock(mAccessMutex);
    if (auto* own = dynamic_cast<DV_TJob*>(job)) ForgetArrival(*own);
    Vessa::Database::DeleteJob(job);
}

Vessa::Job* DV_TDatabase::FindJob(const NQ_TString& taskID) const {
    return GetJob(taskID.Utf8());
}

Vessa::Queue* DV_TDatabase::FindQueue(const NQ_TString& ticketPath) const {
    return GetQueue(ticketPath.Utf8());
}

DV_TQueue* DV_TDatabase::AddPublicTicket(const NQ_TString& ticketPath) {
    DV_LOG(1, "Adding a new public ticket: %s", ticketPath.c_str());
    return new DV_TQueue(this, ticketPath);
}

void DV_TDatabase::AppendArrival(DV_TJob& job) {
    ForgetArrival(job);
    job.mArrival = mArrivalList.insert(mArrivalList.end(), &job);
}

void DV_TDatabase::ForgetArrival(DV_TJob& job) {
    if (!job.mArrival) return;
    mArrivalList.erase(*job.mArrival);
    job.mArrival.reset();
}
