/*
 * Keeps the registered processors with their check state, runs their two checks on each Tick, and
 * can drive Tick from a thread of its own. Tick picks the due processors under mLock. It then
 * calls them outside that lock but under mTickLock, and before each call it checks again that the
 * processor is still registered, because a check may remove processors. In timer mode a KelSys
 * timer only sets mWakePending under mTimerLock and signals mWake; TimerThreadLoop waits for that
 * and calls Tick with the clock's time. Processors join inactive and are checked only after
 * ActivateProcessor, and item decisions go to the shared policy.
 */
#include <hotfolder/Manager.h>

#include <hotfolder/Processor.h>

#include <KelSys/DebugLog.h>
#include <KelSys/Timer.h>

#include <algorithm>
#include <exception>

namespace HotFolder {

namespace {

const char* const kLogCategory = "HotFolder";
const char* const kLogUnit = "Manager";

}  // namespace

// Only wakes the manager's thread: the process's one timer thread must not run checks.
class Manager::TickTimer : public KelSys::Timer {
public:
    // The period is passed to KelSys::Timer multiplied by 1000, so 0.005 seconds becomes 5.0.
    TickTimer(Manager& manager, double periodSeconds)
        : KelSys::Timer(periodSeconds * 1000.0), mManager(manager) {}
    ~TickTimer() override { Stop(); }

protected:
    void OnTimer() override { mManager.WakeTimerThread(); }

private:
    Manager& mManager;
};

Manager::Manager() : mStart(std::chrono::steady_clock::now()) {}

// StopTimer leaves the thread unjoined when it runs on that thread itself; the join here collects
// such a thread.
Manager::~Manager() {
    StopTimer();
    std::lock_guard<std::mutex> guard(mTimerLock);
    if (mTimerThread.joinable()) mTimerThread.join();
}

void Manager::SetItemPolicy(std::shared_ptr<ItemPolicy> policy) {
    std::lock_guard<std::mutex> guard(mLock);
    mPolicy = std::move(policy);
}

void Manager::AddProcessor(Processor& processor) {
    std::lock_guard<std::mutex> guard(mLock);
    // A new entry is inactive and not yet checked, so once it is activated its first tick runs it
    // whatever the interval.
    mEntries.push_back({&processor, false, false, 0});
}

void Manager::ActivateProcessor(Processor& processor) {
    std::lock_guard<std::mutex> guard(mLock);
    for (Entry& entry : mEntries)
        if (entry.processor == &processor) entry.active = true;
}

void Manager::RemoveProcessor(Processor& processor) {
    // A processor going away on another thread waits for a running tick, which may be using
    // it; from within a tick the tick itself skips it from now on.
    std::unique_lock<std::mutex> tick(mTickLock, std::defer_lock);
    // Tick already holds mTickLock on the tick thread, and std::mutex cannot be locked twice by
    // one thread.
    if (!OnTickThread()) tick.lock();
    std::lock_guard<std::mutex> guard(mLock);
    mEntries.erase(std::remove_if(mEntries.begin(), mEntries.end(),
                                  [&](const Entry& e) { return e.processor == &processor; }),
                   mEntries.end());
}

bool Manager::IsRegistered(const Processor* processor) {
    std::lock_guard<std::mutex> guard(mLock);
    return std::any_of(mEntries.begin(), mEntries.end(),
                       [&](const Entry& e) { return e.processor == processor; });
}

bool Manager::OnTickThread() const {
    return mTickThread.load() == std::this_thread::get_id();
}

Manager::ItemAction Manager::Decide(const ProcessorItemInfo& info, const KelSys::FileSpec* file) {
    std::shared_ptr<ItemPolicy> policy;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // The policy is copied under mLock and called after the lock is released, so the policy
        // runs without mLock, and a concurrent SetItemPolicy cannot free it during the call.
        policy = mPolicy;
    }
    if (!policy) return kLeave;
    return file == nullptr ? policy->FoundItem(info) : policy->FoundItemAsFile(info, *file);
}

template <typename Check>
void Manager::RunCheck(const char* what, Check check) {
    // Any exception, whether a std::exception or not, is logged with the step's name and counted;
    // a check that returns normally leaves mFailureCount alone.
    try {
        check();
        return;
    } catch (const std::exception& e) {
        KelSys::DebugLog::Log(kLogCategory, KelSys::DebugLog::kLevelError, kLogUnit, __LINE__,
                              "%s: %s", what, e.what());
    } catch (...) {
        KelSys::DebugLog::Log(kLogCategory, KelSys::DebugLog::kLevelError, kLogUnit, __LINE__,
                              "%s: unknown exception", what);
    }
    ++mFailureCount;
}

void Manager::Tick(unsigned checkTime) {
    std::lock_guard<std::mutex> tick(mTickLock);
    mTickThread.store(std::this_thread::get_id());
    std::vector<Processor*> due;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Time never goes back: with ticks 50, 40, 60 the 40 is treated as 50, which also keeps
        // the unsigned subtraction below from wrapping.
        if (mTicked && checkTime < mLastTickTime) checkTime = mLastTickTime;
        mTicked = true;
        mLastTickTime = checkTime;
        for (Entry& entry : mEntries) {
            if (!entry.active) continue;
            // With interval 15 and a check at 0, ticks at 10 and 14 are skipped and 15 runs,
            // because 15 - 0 is not below 15; interval 0 runs every tick, even at a repeated time.
            if (entry.checked && checkTime - entry.lastCheck < entry.processor->GetCheckInterval())
                continue;
            entry.checked = true;
            entry.lastCheck = checkTime;
            // Only pointers are collected, so the checks run without mLock and may add, remove or
            // query processors.
            due.push_back(entry.processor);
        }
    }
    for (Processor* processor : due) {
        // A check may have destroyed a processor (this thread does not wait for itself).
        if (!IsRegistered(processor)) continue;
        RunCheck("Check for new files", [&] { processor->CheckForNewFiles(checkTime); });
        // Checked again because CheckForNewFiles may have destroyed this very processor.
        if (!IsRegistered(processor)) continue;
        RunCheck("Check monitored files", [&] { processor->ProcessMonitoredFiles(checkTime); });
    }
    ++mTickCount;
    // The default id marks that no tick is running, so OnTickThread is false on every thread.
    mTickThread.store(std::thread::id());
}

bool Manager::StartTimer(double periodSeconds, Clock clock) {
    std::lock_guard<std::mutex> guard(mTimerLock);
    // A second start while running is refused; a thread that stopped itself from inside a tick is
    // still joinable and is joined here first.
    if (mTimer) return false;
    if (mTimerThread.joinable()) mTimerThread.join();
    if (!clock) {
        const auto start = mStart;
        // The default clock counts whole seconds since the manager was built, so every timer run
        // shares one time base.
        clock = [start] {
            return static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
        };
    }
    // Both flags are reset before the thread starts, so a stop or wake left from an earlier run
    // neither ends nor triggers the new loop.
    mStopping = false;
    mWakePending = false;
    mTimerThread = std::thread([this, clock] { TimerThreadLoop(clock); });
    mTimer = std::make_unique<TickTimer>(*this, periodSeconds);
    mTimer->Start();
    return true;
}

void Manager::StopTimer() {
    std::unique_ptr<TickTimer> timer;
    {
        std::lock_guard<std::mutex> guard(mTimerLock);
        // Moving the timer out under the lock makes IsTimerRunning false at once and leaves
        // nothing for a second StopTimer to stop.
        timer = std::move(mTimer);
        mStopping = true;
    }
    mWake.notify_all();
    // Stop waits for a running OnTimer, which takes mTimerLock: not under it.
    timer.reset();
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(mTimerLock);
        // From inside a tick on the timer thread it cannot join itself; that thread exits after
        // the tick because mStopping is set, and a later StopTimer, StartTimer or the destructor
        // joins it.
        if (!mTimerThread.joinable() || mTimerThread.get_id() == std::this_thread::get_id()) return;
        thread = std::move(mTimerThread);
    }
    thread.join();
}

bool Manager::IsTimerRunning() const {
    std::lock_guard<std::mutex> guard(mTimerLock);
    return mTimer != nullptr;
}

void Manager::WakeTimerThread() {
    {
        std::lock_guard<std::mutex> guard(mTimerLock);
        // The flag holds on to the wake, so a wake during a running tick is not lost, and several
        // such wakes produce a single further tick.
        mWakePending = true;
    }
    mWake.notify_one();
}

void Manager::TimerThreadLoop(Clock clock) {
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(mTimerLock);
            mWake.wait(guard, [this] { return mWakePending || mStopping; });
            // A stop wins over a pending wake.
            if (mStopping) return;
            mWakePending = false;
        }
        // Tick runs without mTimerLock, so the KelSys timer can keep setting the flag during a
        // long check.
        Tick(clock());
    }
}

}  // namespace HotFolder
