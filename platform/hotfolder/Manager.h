// Drives hot-folder processors: each tick runs, on one thread, CheckForNewFiles and then
// ProcessMonitoredFiles of every processor whose check interval has passed, and logs what
// they throw. Ticks come from the owner (Tick) or, in timer mode, from a KelSys::Timer whose
// tick only wakes the manager's own thread, so a slow check never holds up the process's
// shared timer thread. The manager also holds the policy that answers what to do with the
// items the processors find.
#pragma once

#include <KelSys/FileSpec.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace HotFolder {

class Processor;
class ProcessorItemInfo;

class Manager {
public:
    // A policy's answer: the action in the two lowest bits, and kStop (offer no further item
    // in this pass). For a found item: leave it, remove it (kTake or kDiscard) or fetch it.
    // For its fetched copy: kLeave and kDiscard delete the copy, kTake and kFetch keep it;
    // all but kLeave then remove the item.
    enum ItemAction : unsigned {
        kLeave = 0,
        kTake = 1,
        kDiscard = 2,
        kFetch = 3,
        kActionMask = 3,
        kStop = 4,
    };
    static constexpr unsigned ActionOf(ItemAction answer) { return answer & kActionMask; }
    static constexpr bool HasStop(ItemAction answer) { return (answer & kStop) != 0; }

    // Answers for items found; called on the thread of the check that found them (a
    // processor's worker included), so it must be safe to call from any thread.
    class ItemPolicy {
    public:
        virtual ~ItemPolicy() = default;
        virtual ItemAction FoundItem(const ProcessorItemInfo& info) = 0;
        virtual ItemAction FoundItemAsFile(const ProcessorItemInfo& info,
                                           const KelSys::FileSpec& file) = 0;
    };

    // Seconds since some start; timer mode reads it at every tick.
    using Clock = std::function<unsigned()>;

    static constexpr unsigned kDefaultCheckInterval = 15;
    static constexpr unsigned kDefaultSettlingTime = 60;
    // Time between the timer's wake-ups; each processor still runs only when its check
    // interval has passed.
    static constexpr double kDefaultTimerPeriodSeconds = 1.0;

    Manager();
    // Stops timer mode. Processors must be gone before their manager.
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Without a policy every item is left where it is.
    void SetItemPolicy(std::shared_ptr<ItemPolicy> policy);

    // Runs the checks of every due processor with `checkTime` (seconds). Times never go
    // back: an earlier time than the last tick's counts as the last tick's. A processor whose
    // checks have started is due at its first tick and then once its check interval has
    // passed since its last one.
    // One tick at a time; a tick waits for one running on another thread.
    void Tick(unsigned checkTime);

    // Timer mode: every `periodSeconds` the manager's thread runs Tick(clock()). Without a
    // clock, seconds since the manager was made. False when timer mode already runs.
    bool StartTimer(double periodSeconds = kDefaultTimerPeriodSeconds, Clock clock = Clock());
    // Ends timer mode and waits for a running tick (unless called from within one).
    void StopTimer();
    bool IsTimerRunning() const;

    // Statistics, readable at any time: ticks run, and failures that checks threw.
    std::uint64_t GetTickCount() const { return mTickCount.load(); }
    std::uint64_t GetFailureCount() const { return mFailureCount.load(); }

private:
    friend class Processor;
    class TickTimer;
    struct Entry {
        Processor* processor;
        bool active;  // fully built: StartChecks was called
        bool checked;
        unsigned lastCheck;
    };

    void AddProcessor(Processor& processor);
    void ActivateProcessor(Processor& processor);
    void RemoveProcessor(Processor& processor);
    ItemAction Decide(const ProcessorItemInfo& info, const KelSys::FileSpec* file);
    bool IsRegistered(const Processor* processor);
    // Runs one check and logs what it throws.
    template <typename Check>
    void RunCheck(const char* what, Check check);
    void TimerThreadLoop(Clock clock);
    void WakeTimerThread();
    bool OnTickThread() const;

    std::mutex mLock;  // guards mEntries, mPolicy, mLastTickTime
    std::vector<Entry> mEntries;
    std::shared_ptr<ItemPolicy> mPolicy;
    bool mTicked = false;
    unsigned mLastTickTime = 0;

    std::mutex mTickLock;  // held through a tick
    std::atomic<std::thread::id> mTickThread{};
    std::atomic<std::uint64_t> mTickCount{0};
    std::atomic<std::uint64_t> mFailureCount{0};

    // Timer mode.
    mutable std::mutex mTimerLock;  // guards the fields below; never held during a tick
    std::condition_variable mWake;
    bool mWakePending = false;
    bool mStopping = false;
    std::unique_ptr<TickTimer> mTimer;
    std::thread mTimerThread;
    std::chrono::steady_clock::time_point mStart;
};

constexpr Manager::ItemAction operator|(Manager::ItemAction a, Manager::ItemAction b) {
    return static_cast<Manager::ItemAction>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

}  // namespace HotFolder
