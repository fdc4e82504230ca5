/*
 * Exercises Timer through subclasses whose OnTimer counts, sleeps, throws or deletes its own
 * object. The tests check that ticks begin after Start and end with Stop, that timers tick
 * independently, and that a timer may delete itself in its own tick. They also check that deleting
 * a timer from another thread waits for a running tick, and that a throwing tick does not stop
 * later ones. Every wait is bounded by kWaitLimit. The last test checks Broadcaster: delivery
 * order, duplicate and removed receivers, and receivers that no longer exist.
 */
#include <KelSys/Broadcaster.h>
#include <KelSys/Timer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace KelSys;

namespace {

// Upper bound for every wait, so a timer that never ticks makes a test fail instead of hanging it.
constexpr auto kWaitLimit = std::chrono::seconds(10);

// Counts ticks under a mutex and signals a condition variable, so the test thread can block until
// a given number of ticks has arrived.
class CountingTimer : public Timer {
public:
    explicit CountingTimer(double interval) : Timer(interval) {}
    // Stop runs here because the members OnTimer uses are destroyed before the base Timer
    // destructor runs. Stopping first keeps any tick from reaching a destroyed mutex or condition
    // variable.
    ~CountingTimer() override { Stop(); }

    bool WaitForTicks(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate form also covers ticks that arrived before the wait began, and spurious
        // wakeups. It returns false if the limit passes with fewer ticks.
        return ticked_.wait_for(lock, kWaitLimit, [&] { return ticks_ >= count; });
    }
    int Ticks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ticks_;
    }

protected:
    void OnTimer() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++ticks_;
        ticked_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ticked_;
    int ticks_ = 0;
};

// Deletes itself in its own tick, as an owner cleaning up from a reply does.
class SelfDeletingTimer : public Timer {
public:
    // deleted_ refers to the test's own flag, which outlives this object and so can be read after
    // the delete.
    SelfDeletingTimer(std::atomic<bool>& deleted) : Timer(1.0), deleted_(deleted) {}
    ~SelfDeletingTimer() override {
        Stop();
        // The flag is set only after Stop has returned inside the destructor.
        deleted_ = true;
    }

protected:
    // Nothing may touch a member after this line. The test relies on the timer machinery coping
    // with an object that ends inside its own callback.
    void OnTimer() override { delete this; }

private:
    std::atomic<bool>& deleted_;
};

// A tick that takes a while; records whether a tick was still running when
// its destructor's Stop returned.
class SlowTimer : public Timer {
public:
    SlowTimer(std::atomic<bool>& inTick, std::atomic<bool>& tickOutlivedStop)
        : Timer(1.0), inTick_(inTick), tickOutlivedStop_(tickOutlivedStop) {}
    ~SlowTimer() override {
        Stop();
        // The test expects false here, which means Stop waited for the 50 ms tick to finish before
        // returning.
        tickOutlivedStop_ = inTick_.load();
    }

protected:
    void OnTimer() override {
        inTick_ = true;
        // The sleep keeps the tick running long enough for the test thread to delete the timer in
        // the middle of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        inTick_ = false;
    }

private:
    std::atomic<bool>& inTick_;
    std::atomic<bool>& tickOutlivedStop_;
};

// Counts each tick through the base OnTimer before throwing, so WaitForTicks sees every tick,
// including those that throw.
class ThrowingTimer : public CountingTimer {
public:
    ThrowingTimer() : CountingTimer(1.0) {}

protected:
    void OnTimer() override {
        CountingTimer::OnTimer();
        throw std::runtime_error("tick failed");
    }
};

}  // namespace

TEST(Timer, TicksAfterStartAndStopsOnStop) {
    CountingTimer timer(2.0);
    EXPECT_FALSE(timer.IsRunning());
    timer.Start();
    EXPECT_TRUE(timer.IsRunning());
    ASSERT_TRUE(timer.WaitForTicks(3));
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    int after = timer.Ticks();
    // After Stop, a 30 ms pause with an unchanged count shows that no further tick arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(timer.Ticks(), after);
}

TEST(Timer, SeveralTimersTickIndependently) {
    CountingTimer fast(1.0);
    CountingTimer slow(5.0);
    fast.Start();
    slow.Start();
    EXPECT_TRUE(fast.WaitForTicks(5));
    EXPECT_TRUE(slow.WaitForTicks(2));
}

TEST(Timer, MayBeDeletedInItsOwnTick) {
    std::atomic<bool> deleted{false};
    auto* timer = new SelfDeletingTimer(deleted);
    timer->Start();
    auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    // Polls the flag every millisecond until the destructor sets it or the limit passes.
    while (!deleted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(deleted);
    // The service goes on for other timers.
    CountingTimer other(1.0);
    other.Start();
    EXPECT_TRUE(other.WaitForTicks(2));
}

TEST(Timer, DeletingFromAnotherThreadWaitsForARunningTick) {
    std::atomic<bool> inTick{false};
    // Starts as true, so only the destructor writing false can make the check pass.
    std::atomic<bool> tickOutlivedStop{true};
    auto* timer = new SlowTimer(inTick, tickOutlivedStop);
    timer->Start();
    auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!inTick && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(inTick);
    delete timer;
    EXPECT_FALSE(tickOutlivedStop);
    EXPECT_FALSE(inTick);
}

TEST(Timer, AThrowingTickDoesNotStopTheTimer) {
    ThrowingTimer timer;
    timer.Start();
    EXPECT_TRUE(timer.WaitForTicks(3));
}

namespace {

// Counts the messages it receives, keeps the last code, and returns a fixed answer. A false answer
// stops delivery to later receivers.
class Listener : public BroadcastReceiver {
public:
    explicit Listener(bool answer) : answer_(answer) {}
    std::atomic<int> received{0};
    uint32_t lastCode = 0;

    bool ReceiveMessage(const Broadcaster*, uint32_t code, BroadcastParameter*) override {
        ++received;
        lastCode = code;
        return answer_;
    }

private:
    bool answer_;
};

}  // namespace

TEST(Broadcaster, DeliversInOrderAndStopsAtFalse) {
    Broadcaster sender;
    auto first = std::make_shared<Listener>(true);
    auto second = std::make_shared<Listener>(false);
    auto third = std::make_shared<Listener>(true);
    sender.AddReceiver(first);
    // Adding the same receiver twice keeps a single entry, so the count is 3, not 4.
    sender.AddReceiver(first);
    sender.AddReceiver(second);
    sender.AddReceiver(third);
    EXPECT_EQ(sender.GetReceiverCount(), 3u);
    // The second receiver answers false, so the third is never reached and the send as a whole
    // returns false.
    EXPECT_FALSE(sender.DoSendMessage(0x5A437273, nullptr));
    EXPECT_EQ(first->received.load(), 1);
    EXPECT_EQ(first->lastCode, 0x5A437273u);
    EXPECT_EQ(second->received.load(), 1);
    EXPECT_EQ(third->received.load(), 0);
    sender.RemoveReceiver(second.get());
    EXPECT_TRUE(sender.DoSendMessage(1, nullptr));
    EXPECT_EQ(third->received.load(), 1);
    third.reset();  // a receiver that is gone is skipped
    EXPECT_TRUE(sender.DoSendMessage(2, nullptr));
    // After second was removed and third was released, only first still counts.
    EXPECT_EQ(sender.GetReceiverCount(), 1u);
}
