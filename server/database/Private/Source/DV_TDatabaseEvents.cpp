// The job database follows the installation: the broker's events are queued by the
// listener's thread and applied one at a time by the database's event thread.
#include <database/DV_TDatabase.h>
#include <database/DV_TRetryPauses.h>

#include <tickets/DV_TTagwell.h>

#include <Cardo/EB_TListener.h>
#include <KelSys/DebugLog.h>
#include <Slatewrap/TD_TTodoWrapper.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>

#include <algorithm>
#include <exception>
#include <sstream>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "dv_tdatabase";

#define DV_LOG(level, ...) KelSys::DebugLog::Log(kCategory, level, kUnit, __LINE__, __VA_ARGS__)

// The seven subscriptions, in the order they are added.
const std::vector<std::vector<std::pair<const char*, const char*>>>& EventFilters() {
    static const std::vector<std::vector<std::pair<const char*, const char*>>> filters = {
        {{"Type", "TaskManager"}},
        {{"Type", "TicketServer"}},
        {{"Type", "QueueSystem"}, {"Operation", "ChangePriority"}},
        {{"Type", "ElemServer"},
         {"TodoType", "CheckPoint"},
         {"Operation", "Added"},
         {"ElemType", "todo"}},
        {{"Type", "Containerserver"}},
        {{"Type", "ContainerServer"}},
        {{"Type", "TemplateNames"}, {"Action", "UserTemplateNamesChanged"}},
    };
    return filters;
}

const NQ_TString& Text(const NQ_TDict& event, const char* key) {
    return NQ_DYNAMIC_CAST(NQ_TString, event[key]);
}

bool Has(const NQ_TDict& event, const char* key) {
    return event.Contains(NQ_TString(key));
}

std::string Printed(const NQ_TDict& event) {
    std::ostringstream out;
    event.PrintOn(out);
    return out.str();
}

// Logs a handler's failure as one text of several lines; the event is dropped.
void LogEventFailure(const NQ_TDict& event, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const NQ_EException& e) {
        DV_LOG(
            0, "%s",
            ("Failed to handle event\n" + Printed(event) + "\nCaused by:\n" + e.ToString() + "\n")
                .c_str());
    } catch (const std::exception& e) {
        DV_LOG(0, "%s",
               ("Failed to handle event\n" + Printed(event) + "\nCaused by:\n" + e.what() + "\n")
                   .c_str());
    } catch (...) {
        DV_LOG(0, "%s",
               ("Failed to handle event: unhandled exception\n" + Printed(event) + "\n").c_str());
    }
}

}  // namespace

// The access mutex for one event, timed for the statistics. While a load that keeps the jobs
// held reads, the event waits for its end even where the load let the mutex go.
class DV_TDatabase::EventAccessLock {
public:
    explicit EventAccessLock(DV_TDatabase& database)
        : mDatabase(database), mLock(database.mAccessMutex, std::try_to_lock) {
        const bool waited = !mLock.owns_lock();
        if (waited) {
            mDatabase.mEventAccessWaits.fetch_add(1, std::memory_order_relaxed);
            mLock.lock();
        }
        if (mDatabase.mEventsHeld > 0) {
            if (!waited) mDatabase.mEventAccessWaits.fetch_add(1, std::memory_order_relaxed);
            ++mDatabase.mEventsWaiting;
            // Every hold of this thread goes while it waits, so the load can take the mutex back.
            AccessHolds holds(mDatabase.mAccessMutex);
            mDatabase.mEventsResumed.wait(holds, [this] { return mDatabase.mEventsHeld == 0; });
            // A load that waits to hold events goes on once this event is applied.
            --mDatabase.mEventsWaiting;
            mDatabase.mEventsResumed.notify_all();
        }
        mStart = std::chrono::steady_clock::now();
    }
    ~EventAccessLock() {
        const int64_t held = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - mStart)
                                 .count();
        int64_t longest = mDatabase.mLongestEventAccessHoldNs.load(std::memory_order_relaxed);
        while (held > longest && !mDatabase.mLongestEventAccessHoldNs.compare_exchange_weak(
                                     longest, held, std::memory_order_relaxed)) {
        }
    }
    EventAccessLock(const EventAccessLock&) = delete;
    EventAccessLock& operator=(const EventAccessLock&) = delete;

private:
    DV_TDatabase& mDatabase;
    std::unique_lock<AccessMutex> mLock;
    std::chrono::steady_clock::time_point mStart;
};

// --- listener and thread ---

void DV_TDatabase::InstallEventListener() {
    std::unique_ptr<EB_TListener> listener;
    {
        std::lock_guard<std::mutex> lock(mListenerMutex);
        listener = std::move(mEventListener);
    }
    listener.reset();
    bool subscribed = false;
    try {
        // To-do items travel packed inside events; unknown classes would not unpack.
        __NQ_INITIALIZATION_FUNCTION_Slatewrap__();
        listener = Subscribe();
        subscribed = true;
    } catch (const NQ_EException& e) {
        DV_LOG(0, "SEVERE: Problem installing event listener: %s", e.NQ_Message().c_str());
    } catch (...) {
        DV_LOG(0, "SEVERE: Problem installing event listener");
    }
    {
        std::lock_guard<std::mutex> lock(mListenerMutex);
        if (!mListenerClosed) mEventListener = std::move(listener);
    }
    listener.reset();
    // The event thread tries again as after a lost connection, once the boot is over.
    if (!subscribed) ListenerLost();
    Load();
    StartEventThread();
}

void DV_TDatabase::UninstallEventListener() {
    std::unique_ptr<EB_TListener> listener;
    {
        std::lock_guard<std::mutex> lock(mListenerMutex);
        mListenerClosed = true;
        listener = std::move(mEventListener);
    }
    // After the listener is gone no callback runs, so nothing enqueues any more.
    listener.reset();
    StopEventThread();
}

void DV_TDatabase::AddEventFilters(EB_TListener& listener) {
    for (const auto& entries : EventFilters()) {
        NQ_TDict filter;
        for (const auto& [key, value] : entries)
            filter[NQ_TString(key)] = NQ_TAny(NQ_TString(value));
        listener.AddFilter(filter);
    }
}

void DV_TDatabase::OnBrokerEvent(const NQ_TDict& event, void* context) {
    if (context != nullptr) static_cast<DV_TDatabase*>(context)->EnqueueEvent(event);
}

void DV_TDatabase::OnBrokerDisconnect(void* context) {
    if (context != nullptr) static_cast<DV_TDatabase*>(context)->ListenerLost();
}

void DV_TDatabase::EnqueueEvent(const NQ_TDict& event) {
    {
        std::lock_guard<std::mutex> lock(mEventQueueMutex);
        mEventQueue.push_back({event, DV_TJobLog::Clock::now()});
        ++mEventsReceived;
        if (mEventQueue.size() > mPeakEventQueueLength) mPeakEventQueueLength = mEventQueue.size();
    }
    mEventQueueCondition.notify_one();
}

void DV_TDatabase::StartEventThread() {
    if (mEventThread) return;
    mEventThreadRuns = true;
    mEventThread = std::make_unique<std::thread>([this] { EventLoop(); });
}

void DV_TDatabase::StopEventThread() {
    // A thread started after a stop has ended at once but is still joined here.
    if (!mEventThread) return;
    RequestStop();
    {
        std::lock_guard<std::mutex> lock(mEventQueueMutex);
        mEventThreadStop = true;
    }
    mEventQueueCondition.notify_all();
    // The event being applied is finished first; the rest of the queue is dropped.
    if (mEventThread->joinable()) mEventThread->join();
    mEventThread.reset();
    // No load waits for the events that are dropped.
    mEventThreadRuns = false;
    WakeEventHold();
    std::lock_guard<std::mutex> lock(mEventQueueMutex);
    mEventQueue.clear();
}

void DV_TDatabase::RequestStop() {
    {
        std::lock_guard<std::mutex> lock(mEventQueueMutex);
        mStopRequested = true;
    }
    mEventQueueCondition.notify_all();
    {
        // A load that waits for its turn has checked the flag, or sees it once it waits.
        std::lock_guard<std::mutex> lock(mLoadTurnMutex);
    }
    mLoadTurnFree.notify_all();
    // A load, a subscription, an event or a client's operation that waits for a service that
    // does not answer gives up now, not at its time limit.
    mInstallationCalls.Abandon();
}

void DV_TDatabase::SetResubscribePauses(uint32_t firstMs, uint32_t maxMs) {
    mFirstResubscribePauseMs = firstMs;
    mMaxResubscribePauseMs = std::max(firstMs, maxMs);
}

void DV_TDatabase::EventLoop() {
    mEventThreadID = std::this_thread::get_id();
    const NQM_TAbandonment::Scope abandonable(mInstallationCalls);
    while (!mEventThreadStop.load()) {
        QueuedEvent event;
        {
            std::unique_lock<std::mutex> lock(mEventQueueMutex);
            mEventQueueCondition.wait(lock, [this] {
                return mEventThreadStop || !mEventQueue.empty() || mListenerLost ||
                       (mUnreadParts != 0 && !mStopRequested);
            });
            if (mEventThreadStop) return;
            // The lost listener's last events go first; its reload reads every part.
            if (mEventQueue.empty() && mListenerLost) {
                mListenerLost = false;
                lock.unlock();
                FollowAgain();
                continue;
            }
            if (mEventQueue.empty()) {
                lock.unlock();
                ReadUnreadParts();
                continue;
            }
            event = std::move(mEventQueue.front());
            mEventQueue.pop_front();
        }
        ApplyEvent(event);
    }
}

void DV_TDatabase::ApplyEvent(const QueuedEvent& queued) {
    DispatchEvent(queued.event, queued.arrived);
    mEventsApplied.fetch_add(1);
    WakeEventHold();
}

bool DV_TDatabase::OnEventThread() const {
    return mEventThreadID.load() == std::this_thread::get_id();
}

void DV_TDatabase::WakeEventHold() {
    // A load counts itself before it checks what it waits for, both under the access mutex.
    if (mLoadsAwaitingEvents.load() == 0) return;
    {
        // A load that checked before the change waits by now, as it waits with this mutex.
        std::lock_guard<AccessMutex> lock(mAccessMutex);
    }
    mEventsResumed.notify_all();
}

// --- following the broker again ---

std::unique_ptr<EB_TListener> DV_TDatabase::Subscribe() {
    // A stop does not wait for a broker that takes the subscription and never answers.
    const NQM_TAbandonment::Scope abandonable(mInstallationCalls);
    auto listener = std::make_unique<EB_TListener>(NQ_TString(kEventListenerName));
    AddEventFilters(*listener);
    listener->SetHandler(&DV_TDatabase::OnBrokerEvent, this);
    WatchConnection(*listener);
    return listener;
}

void DV_TDatabase::WatchConnection(EB_TListener& listener) {
    listener.SetDisconnectHandler(&DV_TDatabase::OnBrokerDisconnect, this);
    if (!listener.IsConnected()) ListenerLost();
}

void DV_TDatabase::ListenerLost() {
    {
        std::lock_guard<std::mutex> lock(mEventQueueMutex);
        mListenerLost = true;
    }
    mEventQueueCondition.notify_all();
}

bool DV_TDatabase::PauseBeforeRetry(uint32_t ms, bool endOnLostListener) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        QueuedEvent event;
        {
            std::unique_lock<std::mutex> lock(mEventQueueMutex);
            const bool woken = mEventQueueCondition.wait_until(lock, end, [&] {
                return mStopRequested || mEventThreadStop || !mEventQueue.empty() ||
                       (endOnLostListener && mListenerLost);
            });
            if (!woken) return true;
            if (mStopRequested || mEventThreadStop) return false;
            // Woken without an event: the broker connection was lost.
            if (mEventQueue.empty()) return false;
            event = std::move(mEventQueue.front());
            mEventQueue.pop_front();
        }
        ApplyEvent(event);
    }
}

void DV_TDatabase::FollowAgain() {
    std::unique_ptr<EB_TListener> lost;
    {
        std::lock_guard<std::mutex> lock(mListenerMutex);
        if (mListenerClosed) return;
        lost = std::move(mEventListener);
    }
    lost.reset();
    DV_TRetryPauses pause(mFirstResubscribePauseMs.load(), mMaxResubscribePauseMs.load());
    bool subscribed = false;
    while (!StopRequested()) {
        if (!subscribed) {
            try {
                std::unique_ptr<EB_TListener> listener = Subscribe();
                std::lock_guard<std::mutex> lock(mListenerMutex);
                // Uninstalled meanwhile: the new listener goes again.
                if (mListenerClosed) return;
                mEventListener = std::move(listener);
                subscribed = true;
            } catch (const NQ_EException& e) {
                DV_LOG(1,
                       "WARNING: Failed to subscribe to the event broker again: %s; next attempt "
                       "in %u ms",
                       e.NQ_Message().c_str(), pause.Ms());
            } catch (...) {
                DV_LOG(1,
                       "WARNING: Failed to subscribe to the event broker again; next attempt in "
                       "%u ms",
                       pause.Ms());
            }
            if (subscribed) DV_LOG(3, "Event listener %s subscribed again", kEventListenerName);
        }
        if (subscribed) {
            // Whatever changed while no event came shows through a reload. One that read
            // part of the installation stands, as at boot: events keep it current from here.
            if (Load() != LoadOutcome::kNoTaskManager) return;
            if (StopRequested()) return;
            DV_LOG(0, "WARNING: Failed to reload after subscribing again; next attempt in %u ms",
                   pause.Ms());
        }
        if (!PauseBeforeRetry(pause.Ms())) return;
        pause.Grow();
    }
}

// --- reading again what did not answer ---

uint8_t DV_TDatabase::GetUnreadParts() const {
    std::lock_guard<std::mutex> lock(mEventQueueMutex);
    return mUnreadParts;
}

void DV_TDatabase::SetPartUnread(LoadPart part, bool unread) {
    {
        std::lock_guard<std::mutex> lock(mEventQueueMutex);
        if (unread) {
            mUnreadParts |= part;
        } else {
            mUnreadParts &= static_cast<uint8_t>(~part);
        }
    }
    if (unread) mEventQueueCondition.notify_all();
}

void DV_TDatabase::ReadUnreadParts() {
    DV_TRetryPauses pause(mFirstResubscribePauseMs.load(), mMaxResubscribePauseMs.load());
    for (;;) {
        const uint8_t parts = GetUnreadParts();
        if (parts == 0 || StopRequested()) return;
        if (parts & kQueuesPart)
            DV_LOG(0,
                   "WARNING: The queues could not be read from the installation; next attempt in "
                   "%u ms",
                   pause.Ms());
        if (parts & kJobsPart)
            DV_LOG(0,
                   "WARNING: The jobs could not be read from the TaskManager; next attempt in %u "
                   "ms",
                   pause.Ms());
        if (parts & kTodosPart)
            DV_LOG(0,
                   "WARNING: The to-dos could not be read from the To-Do Server; next attempt in "
                   "%u ms",
                   pause.Ms());
        // Events are applied meanwhile; a lost broker connection's reload reads every part.
        if (!PauseBeforeRetry(pause.Ms(), true)) return;
        // A reload may have read them meanwhile.
        const uint8_t again = GetUnreadParts();
        if (again == 0) return;
        // The tickets are collected and the task query is opened with the access mutex let go,
        // and so are the to-dos asked for; only the pages of tasks are read under it. One load
        // reads both parts, or a load waiting for its turn reads them for it.
        const bool readQueues = (again & kQueuesPart) != 0;
        // The to-dos are read with the tasks they belong to.
        const bool readJobs = (again & (kJobsPart | kTodosPart)) != 0;
        const LoadResult read = LoadParts(
            static_cast<uint8_t>((readQueues ? kQueuesPart : 0) | (readJobs ? kJobsPart : 0)),
            JobsUnreachable::kKept);
        if (StopRequested() || read.stopped) return;
        const bool queues = !readQueues || read.queuesRead;
        const LoadOutcome jobs = readJobs ? read.jobs : LoadOutcome::kComplete;
        if (GetUnreadParts() == 0) {
            if (queues && jobs == LoadOutcome::kComplete) {
                DV_LOG(0, "Loading done");
            } else {
                LogIncompleteLoad(queues, jobs, JobsUnreachable::kKept);
            }
            return;
        }
        pause.Grow();
    }
}

DV_TDatabase::EventStatistics DV_TDatabase::GetEventStatistics() const {
    EventStatistics statistics;
    statistics.applied = mEventsApplied.load();
    statistics.accessWaits = mEventAccessWaits.load(std::memory_order_relaxed);
    statistics.stopping = mEventThreadStop.load();
    statistics.longestAccessHold =
        std::chrono::nanoseconds(mLongestEventAccessHoldNs.load(std::memory_order_relaxed));
    std::lock_guard<std::mutex> lock(mEventQueueMutex);
    statistics.received = mEventsReceived;
    statistics.queueLength = mEventQueue.size();
    statistics.peakQueueLength = mPeakEventQueueLength;
    return statistics;
}

// --- dispatch ---

void DV_TDatabase::DispatchEvent(const NQ_TDict& event, DV_TJobLog::Clock::time_point arrived) {
    try {
        if (!Has(event, "Type")) return;
        const NQ_TString& type = Text(event, "Type");
        if (type == "TaskManager") {
            HandleTaskManagerEvent(event, arrived);
        } else if (type == "TicketServer") {
            HandleTicketServerEvent(event);
        } else if (type == "QueueSystem") {
            HandleQueueSystemEvent(event);
        } else if (type == "ElemServer") {
            HandleElemServerEvent(event);
        } else if (type == "Containerserver" || type == "ContainerServer") {
            HandleContainerEvent(event);
        } else if (type == "TemplateNames") {
            DV_TTagwell::Reset();
        }
    } catch (...) {
        LogEventFailure(event, std::current_exception());
    }
}

void DV_TDatabase::HandleTaskManagerEvent(const NQ_TDict& event,
                                          DV_TJobLog::Clock::time_point arrived) {
    if (!Has(event, "TaskID") || !Has(event, "Operation")) return;
    const NQ_TString& operation = Text(event, "Operation");
    // A task moved to the history stays a job.
    if (operation == "MHRS" || operation == "MoveToHistoryRequest" || operation == "MovedToHistory")
        return;
    const NQ_TString& taskID = Text(event, "TaskID");
    DV_LOG(4, "TaskEvent = %ls - TaskID = %ls", operation.Wide().c_str(), taskID.Wide().c_str());
    EventAccessLock lock(*this);
    try {
        auto* job = dynamic_cast<DV_TJob*>(FindJob(taskID));
        if (operation == "Create") {
            const NQ_TDict& info = NQ_DYNAMIC_CAST(NQ_TDict, event["TaskMonitorInfo"]);
            // Sub-tasks are no jobs.
            if (NQ_DYNAMIC_CAST(NQ_TString, info["TaskType"]) == "sub") return;
            NQ_TString parentID;
            if (info.Contains(NQ_TString("WFID")))
                parentID = ParentTaskIDFromWFID(NQ_DYNAMIC_CAST(NQ_TString, info["WFID"]), taskID);
            auto* parent = parentID.Empty() ? nullptr : dynamic_cast<DV_TJob*>(FindJob(parentID));
            if (job == nullptr) {
                job = AddJob(taskID, parent != nullptr ? parent->GetTaskID() : NQ_TString());
                // Trimming may have deleted the parent even when the count stayed the same.
                if (parent != nullptr) parent = dynamic_cast<DV_TJob*>(FindJob(parentID));
            }
            job->UpdateFromTaskInfo(info);
            job->SetParentJob(parent);
        } else if (job != nullptr) {
            if (operation == "Remove") {
                DeleteJob(job);
            } else {
                job->UpdateFromTaskEvent(event, arrived);
            }
        }
    } catch (...) {
        LogEventFailure(event, std::current_exception());
    }
}

void DV_TDatabase::HandleTicketServerEvent(const NQ_TDict& event) {
    if (!Has(event, "ID") || !Has(event, "Operation")) return;
    const NQ_TString path = NormalizeTicketPath(Text(event, "ID"));
    const NQ_TString& operation = Text(event, "Operation");
    const auto addQueue = [this, &path] {
        std::unique_ptr<DV_TQueue> queue(AddPublicTicket(path));
        queue->SetType(GetTaskInputFormats(queue->GetTaskType(), nullptr));
        // A queue held under the same path is deleted by the base before the new one enters.
        AddQueue(queue.release());
    };
    if (operation == "TicketCreated") {
        if (!Has(event, "Attributes")) return;
        if (!IsTicketPublic(NQ_DYNAMIC_CAST(NQ_TDict, event["Attributes"]))) return;
        EventAccessLock lock(*this);
        addQueue();
    } else if (operation == "TicketUpdated") {
        if (!Has(event, "Attributes")) return;
        const bool isPublic = IsTicketPublic(NQ_DYNAMIC_CAST(NQ_TDict, event["Attributes"]));
        EventAccessLock lock(*this);
        Vessa::Queue* queue = FindQueue(path);
        if (!isPublic) {
            if (queue != nullptr) DeleteQueue(queue);
        } else if (queue != nullptr) {
            if (auto* own = dynamic_cast<DV_TQueue*>(queue)) own->InvalidateTicket();
        } else {
            addQueue();
        }
    } else if (operation == "TicketDeleted") {
        EventAccessLock lock(*this);
        try {
            if (Vessa::Queue* queue = FindQueue(path)) DeleteQueue(queue);
        } catch (...) {
            // A queue that cannot be deleted stays; nothing to report.
        }
    }
}

void DV_TDatabase::HandleQueueSystemEvent(const NQ_TDict& event) {
    if (!Has(event, "Entry") || !Has(event, "Operation")) return;
    if (Text(event, "Operation") != "ChangePriority") return;
    EventAccessLock lock(*this);
    auto* job = dynamic_cast<DV_TJob*>(FindJob(Text(event, "Entry")));
    if (job != nullptr) job->SetPriority(NQ_DYNAMIC_CAST(NQ_TInt8, event["Priority"]).Value());
}

void DV_TDatabase::HandleElemServerEvent(const NQ_TDict& event) {
    if (!Has(event, "Operation") || Text(event, "Operation") != "Added") return;
    const NQ_TString& taskID = Text(event, "TypeID");
    const NQ_TString& todoID = Text(event, "TodoID");
    const TD_TTodoWrapper& todo = NQ_DYNAMIC_CAST(TD_TTodoWrapper, event["ID"]);
    if (todo.getType() != "CheckPoint") return;
    EventAccessLock lock(*this);
    if (auto* job = dynamic_cast<DV_TJob*>(FindJob(taskID))) {
        job->SetTodoID(todoID);
        job->SetAttentionString(todo.getSubject());
        job->SetAttentionUser(todo.getReceiver());
    }
}
