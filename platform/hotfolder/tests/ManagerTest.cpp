// The hot-folder framework: the order and times of the checks, due processors, the policy's
// answers, failures logged, and timer mode on the manager's own thread.
#include <hotfolder/Manager.h>
#include <hotfolder/Processor.h>

#include <KelSys/DebugLog.h>
#include <KelSys/Timer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using HotFolder::Manager;

namespace {

// Hang guard of every wait.
constexpr auto kWaitLimit = std::chrono::seconds(30);

// One recorded check: the step that ran and the check time it was given.
struct Call {
    std::string what;
    unsigned time;
};

// Records the step, time and thread of each check, then runs an optional hook, so a test can
// throw, block, stop the timer or destroy the processor from inside a check; the settling time is
// fixed at 60.
class RecordingProcessor : public HotFolder::Processor {
public:
    explicit RecordingProcessor(Manager& manager, unsigned interval = 15)
        : Processor(manager, interval, 60) {
        StartChecks();
    }
    // With startChecks false the processor stays inactive, which shows that ticks skip it until
    // StartChecks.
    RecordingProcessor(Manager& manager, unsigned interval, bool startChecks)
        : Processor(manager, interval, 60) {
        if (startChecks) StartChecks();
    }
    // Unregisters before the recorded calls and hooks are destroyed, so no tick on the manager's
    // thread reaches members already torn down.
    ~RecordingProcessor() override { Unregister(); }
    using Processor::StartChecks;

    void CheckForNewFiles(unsigned t) override {
        Record("new", t);
        if (onNew) onNew(t);
    }
    void ProcessMonitoredFiles(unsigned t) override {
        Record("monitored", t);
        if (onMonitored) onMonitored(t);
    }

    std::vector<Call> Calls() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mCalls;
    }
    // Waits until at least `n` calls are recorded.
    bool WaitForCalls(std::size_t n) {
        std::unique_lock<std::mutex> guard(mLock);
        return mChanged.wait_for(guard, kWaitLimit, [&] { return mCalls.size() >= n; });
    }
    std::thread::id LastThread() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mLastThread;
    }

    std::function<void(unsigned)> onNew;
    std::function<void(unsigned)> onMonitored;

private:
    // Recording is done under mLock because in timer mode checks run on the manager's thread while
    // the test reads Calls or waits.
    void Record(const char* what, unsigned t) {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mCalls.push_back({what, t});
            mLastThread = std::this_thread::get_id();
        }
        mChanged.notify_all();
    }

    mutable std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<Call> mCalls;
    std::thread::id mLastThread;
};

// Keeps, in order, the times of one step's calls; for {new 0, monitored 0, new 15} and "new" it
// gives {0, 15}.
std::vector<unsigned> TimesOf(const std::vector<Call>& calls, const std::string& what) {
    std::vector<unsigned> times;
    for (const auto& call : calls)
        if (call.what == what) times.push_back(call.time);
    return times;
}

// Answers with preset actions and remembers what it was asked; the dynamic_cast shows that the
// info reaches the policy as its HotFolderProcessorItemInfo subclass.
class FixedPolicy : public Manager::ItemPolicy {
public:
    Manager::ItemAction FoundItem(const HotFolder::ProcessorItemInfo& info) override {
        lastProcessor = &info.GetProcessor();
        return onItem;
    }
    Manager::ItemAction FoundItemAsFile(const HotFolder::ProcessorItemInfo& info,
                                        const KelSys::FileSpec& file) override {
        lastProcessor = &info.GetProcessor();
        lastFile = file;
        const auto* withFile = dynamic_cast<const HotFolder::HotFolderProcessorItemInfo*>(&info);
        if (withFile != nullptr) lastInfoFile = withFile->GetFileSpec();
        return onFile;
    }
    Manager::ItemAction onItem = Manager::kLeave;
    Manager::ItemAction onFile = Manager::kLeave;
    HotFolder::Processor* lastProcessor = nullptr;
    KelSys::FileSpec lastFile;
    KelSys::FileSpec lastInfoFile;
};

// Tick runs both steps synchronously on the calling thread, new files first, both with the given
// time, and counts one tick.
TEST(HotFolderManager, ChecksRunInOrderWithTheGivenTime) {
    Manager manager;
    RecordingProcessor processor(manager);
    manager.Tick(100);
    const auto calls = processor.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "new");
    EXPECT_EQ(calls[0].time, 100u);
    EXPECT_EQ(calls[1].what, "monitored");
    EXPECT_EQ(calls[1].time, 100u);
    EXPECT_EQ(processor.LastThread(), std::this_thread::get_id());
    EXPECT_EQ(manager.GetTickCount(), 1u);
}

TEST(HotFolderManager, OnlyProcessorsWhoseChecksStartedAreChecked) {
    Manager manager;
    RecordingProcessor building(manager, 0, false);
    // The inactive processor is skipped; its first tick after StartChecks runs it.
    manager.Tick(1);
    EXPECT_TRUE(building.Calls().empty());
    building.StartChecks();
    manager.Tick(2);
    EXPECT_EQ(TimesOf(building.Calls(), "new"), (std::vector<unsigned>{2}));
}

TEST(HotFolderManager, ConstructionValuesAndSetters) {
    Manager manager;
    RecordingProcessor processor(manager, 15);
    EXPECT_EQ(processor.GetCheckInterval(), 15u);
    EXPECT_EQ(processor.GetSettlingTime(), 60u);
    processor.SetCheckInterval(30);
    processor.SetSettlingTime(90);
    EXPECT_EQ(processor.GetCheckInterval(), 30u);
    EXPECT_EQ(processor.GetSettlingTime(), 90u);
    EXPECT_EQ(&processor.GetManager(), &manager);
}

TEST(HotFolderManager, AProcessorRunsWhenItsIntervalHasPassed) {
    struct Case {
        unsigned interval;
        std::vector<unsigned> ticks;
        std::vector<unsigned> checked;
    };
    // First case: ticks 10 and 14 are under 15 after the check at 0, 29 is 14 after 15, and 100 is
    // 70 after 30. Interval 0 runs repeated times too. Last case: 40 becomes 50, which is 0 after
    // the check, and 60 is exactly 10 later.
    const std::vector<Case> cases = {
        {15, {0, 10, 14, 15, 29, 30, 100}, {0, 15, 30, 100}},
        {0, {5, 5, 6}, {5, 5, 6}},
        {60, {1000, 1059, 1060}, {1000, 1060}},
        // A time earlier than the last tick counts as the last tick's time.
        {10, {50, 40, 60}, {50, 60}},
    };
    for (const auto& c : cases) {
        Manager manager;
        RecordingProcessor processor(manager, c.interval);
        for (unsigned t : c.ticks) manager.Tick(t);
        const auto calls = processor.Calls();
        EXPECT_EQ(TimesOf(calls, "new"), c.checked) << "interval " << c.interval;
        EXPECT_EQ(TimesOf(calls, "monitored"), c.checked) << "interval " << c.interval;
    }
}

TEST(HotFolderManager, ANewIntervalCountsFromTheNextCheck) {
    Manager manager;
    RecordingProcessor processor(manager, 15);
    // The new interval is set during the check at 0 and measured from that check's time, so 15, 30
    // and 59 are skipped and 60 runs.
    processor.onMonitored = [&](unsigned) { processor.SetCheckInterval(60); };
    for (unsigned t : {0u, 15u, 30u, 59u, 60u, 61u}) manager.Tick(t);
    EXPECT_EQ(TimesOf(processor.Calls(), "new"), (std::vector<unsigned>{0, 60}));
}

TEST(HotFolderManager, EachProcessorHasItsOwnInterval) {
    Manager manager;
    RecordingProcessor fast(manager, 5);
    RecordingProcessor slow(manager, 20);
    // Ticks at 0, 5, 10, 15 and 20: the slow processor runs at 0 and again only at 20, when its
    // whole interval has passed.
    for (unsigned t = 0; t <= 20; t += 5) manager.Tick(t);
    EXPECT_EQ(TimesOf(fast.Calls(), "new"), (std::vector<unsigned>{0, 5, 10, 15, 20}));
    EXPECT_EQ(TimesOf(slow.Calls(), "new"), (std::vector<unsigned>{0, 20}));
}

TEST(HotFolderManager, ThePolicyAnswersAndTheStopBitArrives) {
    Manager manager;
    RecordingProcessor processor(manager);
    const HotFolder::ProcessorItemInfo info(processor);
    const KelSys::FileSpec file("/tmp/hotfolder-item.pdf");
    const HotFolder::HotFolderProcessorItemInfo fileInfo(processor, file);

    // Without a policy every item is left.
    EXPECT_EQ(processor.FoundItem(info), Manager::kLeave);
    EXPECT_EQ(processor.FoundItemAsFile(fileInfo, file), Manager::kLeave);

    auto policy = std::make_shared<FixedPolicy>();
    // The stop bit rides along with an action; ActionOf and HasStop read the two parts separately.
    policy->onItem = Manager::kFetch | Manager::kStop;
    policy->onFile = Manager::kDiscard;
    manager.SetItemPolicy(policy);

    const Manager::ItemAction first = processor.FoundItem(info);
    EXPECT_EQ(Manager::ActionOf(first), 3u);
    EXPECT_TRUE(Manager::HasStop(first));
    EXPECT_EQ(policy->lastProcessor, &processor);

    const Manager::ItemAction second = processor.FoundItemAsFile(fileInfo, file);
    EXPECT_EQ(Manager::ActionOf(second), 2u);
    EXPECT_FALSE(Manager::HasStop(second));
    EXPECT_EQ(policy->lastFile, file);
    // The file reaches the policy both as the argument and inside the info record.
    EXPECT_EQ(policy->lastInfoFile, file);
}

TEST(HotFolderManager, AThrowingCheckIsLoggedAndTheTicksGoOn) {
    // Captures error-level log lines so the messages RunCheck writes can be searched.
    KelSys::DebugLogCapture log(KelSys::DebugLog::kLevelError);
    Manager manager;
    RecordingProcessor failing(manager, 0);
    RecordingProcessor other(manager, 0);
    // Tick 1 fails with a std::exception and tick 2 with an int, covering both catch branches;
    // each failure counts once, giving 2.
    failing.onNew = [](unsigned t) {
        if (t == 1) throw std::runtime_error("listing went wrong");
    };
    failing.onMonitored = [](unsigned t) {
        if (t == 2) throw 42;  // not even a std::exception
    };
    manager.Tick(1);
    manager.Tick(2);
    manager.Tick(3);
    // The monitored-files check still runs after a failed new-files check.
    EXPECT_EQ(TimesOf(failing.Calls(), "new"), (std::vector<unsigned>{1, 2, 3}));
    EXPECT_EQ(TimesOf(failing.Calls(), "monitored"), (std::vector<unsigned>{1, 2, 3}));
    EXPECT_EQ(TimesOf(other.Calls(), "new"), (std::vector<unsigned>{1, 2, 3}));
    EXPECT_EQ(manager.GetFailureCount(), 2u);
    EXPECT_EQ(manager.GetTickCount(), 3u);
    EXPECT_TRUE(log.Contains("listing went wrong"));
    EXPECT_TRUE(log.Contains("unknown exception"));
}

TEST(HotFolderManager, AProcessorDestroyedInItsOwnCheckIsNotCalledAgain) {
    Manager manager;
    auto doomed = std::make_unique<RecordingProcessor>(manager, 0);
    RecordingProcessor other(manager, 0);
    std::vector<Call> seen;
    // The hook copies the calls, then destroys the processor on the tick thread; Unregister there
    // skips mTickLock, and Tick's second registration check skips its ProcessMonitoredFiles, so
    // seen holds only the "new" call.
    doomed->onNew = [&](unsigned) {
        seen = doomed->Calls();
        doomed.reset();
    };
    manager.Tick(7);
    EXPECT_EQ(doomed, nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].what, "new");
    // The other processor is still checked in the same tick and in the next.
    EXPECT_EQ(TimesOf(other.Calls(), "monitored"), (std::vector<unsigned>{7}));
    manager.Tick(8);
    EXPECT_EQ(TimesOf(other.Calls(), "new"), (std::vector<unsigned>{7, 8}));
}

// A KelSys timer that counts its ticks.
class CountingTimer : public KelSys::Timer {
public:
    // A second user of the process's timer thread, used to see that thread still serve timers
    // while a manager check blocks.
    CountingTimer() : KelSys::Timer(5.0) {}
    ~CountingTimer() override { Stop(); }
    bool WaitForTicks(int n) {
        std::unique_lock<std::mutex> guard(mLock);
        return mChanged.wait_for(guard, kWaitLimit, [&] { return mTicks >= n; });
    }
    int Ticks() {
        std::lock_guard<std::mutex> guard(mLock);
        return mTicks;
    }

protected:
    void OnTimer() override {
        {
            std::lock_guard<std::mutex> guard(mLock);
            ++mTicks;
        }
        mChanged.notify_all();
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    int mTicks = 0;
};

TEST(HotFolderManager, TimerModeTicksOnTheManagersOwnThread) {
    Manager manager;
    RecordingProcessor processor(manager, 0);
    std::atomic<unsigned> now{10};
    // The clock hands out 10, 11, 12 and so on, one value per tick, so check times rise strictly;
    // interval 0 makes every tick due.
    ASSERT_TRUE(manager.StartTimer(0.005, [&] { return now.fetch_add(1); }));
    EXPECT_TRUE(manager.IsTimerRunning());
    // A second start is refused while the first timer runs.
    EXPECT_FALSE(manager.StartTimer(0.005));
    // Six calls are three ticks of two steps each, hence at least three "new" times below.
    ASSERT_TRUE(processor.WaitForCalls(6));
    manager.StopTimer();
    EXPECT_FALSE(manager.IsTimerRunning());

    const auto calls = processor.Calls();
    const auto times = TimesOf(calls, "new");
    ASSERT_GE(times.size(), 3u);
    EXPECT_EQ(times[0], 10u);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]);
    // The checks ran on the manager's own thread, not on the test's.
    EXPECT_NE(processor.LastThread(), std::this_thread::get_id());
    // Nothing ticks after StopTimer.
    const std::size_t after = processor.Calls().size();
    // 1000 is later than any clock value and the interval is 0, so this tick adds exactly two
    // calls; a leftover timer tick would add more.
    manager.Tick(1000);
    EXPECT_EQ(processor.Calls().size(), after + 2);
}

TEST(HotFolderManager, ASlowCheckDoesNotHoldUpOtherTimers) {
    Manager manager;
    RecordingProcessor processor(manager, 0);
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool inside = false;
    bool release = false;
    // Only the first check blocks, until release; later ones return at once, so StopTimer can join
    // the thread afterwards.
    processor.onNew = [&](unsigned) {
        std::unique_lock<std::mutex> guard(gateLock);
        if (release) return;
        inside = true;
        gateChanged.notify_all();
        gateChanged.wait_for(guard, kWaitLimit, [&] { return release; });
    };
    ASSERT_TRUE(manager.StartTimer(0.005));
    {
        std::unique_lock<std::mutex> guard(gateLock);
        ASSERT_TRUE(gateChanged.wait_for(guard, kWaitLimit, [&] { return inside; }));
    }
    // The process's timer thread still serves other timers while the check blocks.
    CountingTimer other;
    other.Start();
    // Three ticks of the other timer while the manager's thread is stuck show that
    // TickTimer::OnTimer only wakes that thread and does not run the check itself.
    EXPECT_TRUE(other.WaitForTicks(3));
    {
        std::lock_guard<std::mutex> guard(gateLock);
        release = true;
    }
    gateChanged.notify_all();
    manager.StopTimer();
}

TEST(HotFolderManager, StopTimerFromWithinATickDoesNotHang) {
    Manager manager;
    RecordingProcessor processor(manager, 0);
    std::promise<bool> stoppedInside;
    std::atomic<bool> once{false};
    // StopTimer is called inside the first ProcessMonitoredFiles, on the manager's own thread,
    // where it must return without joining itself.
    processor.onMonitored = [&](unsigned) {
        // exchange lets only the first call act.
        if (once.exchange(true)) return;
        manager.StopTimer();
        stoppedInside.set_value(!manager.IsTimerRunning());
    };
    ASSERT_TRUE(manager.StartTimer(0.005));
    auto result = stoppedInside.get_future();
    ASSERT_EQ(result.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_TRUE(result.get());
    manager.StopTimer();  // joins the thread that stopped itself
    // Setting mStopping ends the loop after the current tick, so exactly one monitored call
    // happens.
    EXPECT_EQ(TimesOf(processor.Calls(), "monitored").size(), 1u);
}

}  // namespace
