/*
 * Tests reference counting through RefPointer for RefObject and IntrusiveRefCountedBase types, the
 * Mutex and its guard, BroadcastParameter's type recovery, Clock timing and FourCharCode packing.
 * Tracked and Counted report their destruction through state owned by the test. That is how the
 * tests see when the last reference goes.
 */
#include <KelSys/BroadcastParameter.h>
#include <KelSys/Clock.h>
#include <KelSys/FourCharCode.h>
#include <KelSys/IntrusiveRefCountedBase.h>
#include <KelSys/Mutex.h>
#include <KelSys/RefObject.h>
#include <KelSys/RefPointer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace KelSys;

namespace {

class Tracked : public RefObject {
public:
    explicit Tracked(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
    ~Tracked() override { --alive_; }

private:
    std::atomic<int>& alive_;
};

class Derived : public Tracked {
public:
    using Tracked::Tracked;
};

class Counted : public IntrusiveRefCountedBase {
public:
    explicit Counted(bool& destroyed) : destroyed_(destroyed) {}
    ~Counted() override { destroyed_ = true; }

private:
    bool& destroyed_;
};

}  // namespace

TEST(RefPointer, LastPointerDestroys) {
    std::atomic<int> alive{0};
    {
        RefPointer<Tracked> a(new Tracked(alive));
        EXPECT_EQ(a->GetRefCount(), 1u);
        RefPointer<Tracked> b = a;
        EXPECT_EQ(a->GetRefCount(), 2u);
        EXPECT_TRUE(a == b);
        // Moving transfers the hold without touching the count and leaves b empty.
        RefPointer<Tracked> c(std::move(b));
        EXPECT_FALSE(b);
        EXPECT_EQ(a->GetRefCount(), 2u);
        // c still holds the object, so it stays alive until the scope ends.
        a.Reset();
        EXPECT_EQ(alive.load(), 1);
    }
    EXPECT_EQ(alive.load(), 0);
}

TEST(RefPointer, ManualHoldOutlivesPointers) {
    std::atomic<int> alive{0};
    Tracked* raw = nullptr;
    {
        RefPointer<Tracked> p(new Tracked(alive));
        raw = p.Get();
        raw->AddRef();  // an extra hold by hand
    }
    EXPECT_EQ(alive.load(), 1);
    // Only the manual hold is left once p is gone, and Release drops that last one.
    EXPECT_EQ(raw->GetRefCount(), 1u);
    raw->Release();
    EXPECT_EQ(alive.load(), 0);
}

TEST(RefPointer, ConvertsToBaseAndSelfAssigns) {
    std::atomic<int> alive{0};
    RefPointer<Derived> derived(new Derived(alive));
    RefPointer<Tracked> base = derived;
    EXPECT_EQ(base->GetRefCount(), 2u);
    RefPointer<Tracked>& same = base;
    // Self-assignment must keep the count rather than dropping the object.
    base = same;
    EXPECT_EQ(base->GetRefCount(), 2u);
    base = nullptr;
    // Assigning the raw pointer this RefPointer already holds leaves the count at 1 instead of
    // destroying the object.
    derived = derived.Get();
    EXPECT_EQ(derived->GetRefCount(), 1u);
    derived.Reset();
    EXPECT_EQ(alive.load(), 0);
}

TEST(RefPointer, IntrusiveRefCountedBaseWorksTheSame) {
    bool destroyed = false;
    {
        RefPointer<Counted> p(new Counted(destroyed));
        RefPointer<Counted> q = p;
    }
    EXPECT_TRUE(destroyed);
}

TEST(RefPointer, CountsAcrossThreads) {
    std::atomic<int> alive{0};
    RefPointer<Tracked> shared(new Tracked(alive));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread holds its own by-value copy of shared and makes 10000 copy-and-reset pairs
        // concurrently. The count is back to 1 once all threads have joined.
        threads.emplace_back([shared] {
            for (int i = 0; i < 10000; ++i) {
                RefPointer<Tracked> copy = shared;
                copy.Reset();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(shared->GetRefCount(), 1u);
    shared.Reset();
    EXPECT_EQ(alive.load(), 0);
}

TEST(Mutex, GuardExcludesOtherThreads) {
    Mutex mutex;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                MutexGuard guard(mutex);
                ++counter;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Four threads of 20000 increments reach 80000 only if the guard serializes them.
    EXPECT_EQ(counter, 80000);
    {
        MutexGuard guard(mutex);
        // The try comes from another thread so that it meets the lock held by this guard.
        std::thread other([&] { EXPECT_FALSE(mutex.TryAcquire()); });
        other.join();
    }
    EXPECT_TRUE(mutex.TryAcquire());
    // The successful TryAcquire holds the mutex, so it must be released.
    mutex.Release();
}

TEST(BroadcastParameter, HoldsOneValueBehindTheBase) {
    int target = 7;
    std::unique_ptr<BroadcastParameter> parameter =
        std::make_unique<BroadcastSingleParameter<int*>>(&target);
    auto* single = dynamic_cast<BroadcastSingleParameter<int*>*>(parameter.get());
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(*single->GetValue(), 7);
    // A different template argument gives nullptr, so the cast checks the exact stored type.
    EXPECT_EQ(dynamic_cast<BroadcastSingleParameter<long*>*>(parameter.get()), nullptr);
}

TEST(Clock, AdvancesAndHandlesLimits) {
    uint32_t start = Clock::Milliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Checking for 15 ms after a 20 ms sleep leaves room for timer granularity.
    EXPECT_GE(Clock::ElapsedSince(start), 15u);
    // kNoTimeLimit never expires, and Remaining hands it back unchanged.
    EXPECT_EQ(Clock::Remaining(start, kNoTimeLimit), kNoTimeLimit);
    EXPECT_FALSE(Clock::HasExpired(start, kNoTimeLimit));
    EXPECT_TRUE(Clock::HasExpired(start, 10));
    EXPECT_EQ(Clock::Remaining(start, 10), 0u);
    // A start just before the wrap still gives a small difference.
    uint32_t now = Clock::Milliseconds();
    // Unsigned subtraction keeps now - 5 meaningful even when it wraps below zero.
    EXPECT_LT(Clock::ElapsedSince(now - 5), 1000u);
}

TEST(FourCharCode, FirstCharacterInTheHighByte) {
    // The first character lands in the most significant byte.
    static_assert(MakeFourCharCode("temp") == 0x74656D70u);
    EXPECT_EQ(FourCharCodeToString(MakeFourCharCode("Vzci")), "Vzci");
}
