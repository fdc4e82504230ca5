/*
 * Tests KelNet::ThreadPool across several cases: posting order with one worker, a limit of running
 * tasks equal to the worker count, workers that survive throwing or empty tasks, destruction that
 * waits for running tasks but drops queued ones, pools with zero workers, and concurrent posting.
 * The last test drives Parallel::ThreadPool's list operations by hand, with a callback in place of
 * threads. Gate holds tasks until the test opens it. WaitUntil polls every millisecond for up to
 * five seconds, so a missing event fails the test instead of hanging it.
 */
#include <KelNet/ThreadPool.h>
#include <Parallel/ThreadPool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A gate that tasks wait on until the test opens it.
class Gate {
public:
    // The predicate form copes with spurious wakeups and with an Open that came before the wait.
    void Wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mOpen; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mMutex);
        // Set under the lock before notify_all, so no waiter can check the flag and then sleep
        // past the change.
        mOpen = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mOpen = false;
};

// Returns false once about five seconds pass without the predicate holding.
template <typename Predicate>
bool WaitUntil(Predicate predicate) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(ThreadPoolTest, OneWorkerRunsInPostingOrder) {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> done{0};
    {
        KelNet::ThreadPool pool(1);
        for (int i = 0; i < 50; ++i) {
            EXPECT_TRUE(pool.Execute([&, i] {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
                ++done;
            }));
        }
        // Waiting inside the scope makes sure all 50 tasks ran before the destructor, which would
        // drop queued tasks.
        ASSERT_TRUE(WaitUntil([&] { return done.load() == 50; }));
    }
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(ThreadPoolTest, SixthTaskStartsWhenOneOfFiveReturns) {
    Gate gates[6];
    std::atomic<int> started{0};
    KelNet::ThreadPool pool(5);
    for (int i = 0; i < 6; ++i) {
        pool.Execute([&, i] {
            ++started;
            gates[i].Wait();
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return started.load() == 5; }));
    // The pause gives a wrongly started sixth task time to show up in the count.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(started.load(), 5);
    // Freeing one of the five workers must let the queued sixth task start.
    gates[0].Open();
    ASSERT_TRUE(WaitUntil([&] { return started.load() == 6; }));
    // Opens every gate so the pool's destructor can join its blocked workers.
    for (auto& gate : gates) gate.Open();
}

TEST(ThreadPoolTest, ThrowingTaskLeavesWorkerRunning) {
    std::atomic<int> ran{0};
    KelNet::ThreadPool pool(1);
    // Only the third task is counted. It can run only if the single worker survived both the
    // exception and the empty function.
    pool.Execute([] { throw std::runtime_error("task failure"); });
    pool.Execute(boost::function<void()>());  // empty callable fails silently
    pool.Execute([&] { ++ran; });
    ASSERT_TRUE(WaitUntil([&] { return ran.load() == 1; }));
}

TEST(ThreadPoolTest, DestructionWaitsForRunningAndDropsQueued) {
    Gate gate;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<int> queuedRan{0};
    auto pool = std::make_unique<KelNet::ThreadPool>(2);
    for (int i = 0; i < 2; ++i) {
        pool->Execute([&] {
            ++started;
            gate.Wait();
            std::this_thread::sleep_for(30ms);
            ++finished;
        });
    }
    for (int i = 0; i < 10; ++i) pool->Execute([&] { ++queuedRan; });
    ASSERT_TRUE(WaitUntil([&] { return started.load() == 2; }));
    // Opens the gate only after pool.reset() has begun, so destruction is seen to wait for both
    // running tasks.
    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        gate.Open();
    });
    pool.reset();
    opener.join();
    EXPECT_EQ(finished.load(), 2);
    // The ten tasks queued behind the two blocked ones never run.
    EXPECT_EQ(queuedRan.load(), 0);
}

TEST(ThreadPoolTest, ZeroWorkersAcceptAndReleaseTasks) {
    auto token = std::make_shared<int>(1);
    std::atomic<int> ran{0};
    {
        KelNet::ThreadPool pool(0);
        EXPECT_TRUE(pool.Execute([token, &ran] { ++ran; }));
        // With no workers the task never runs, but the pool holds the lambda and its token copy
        // until it is destroyed.
        EXPECT_EQ(token.use_count(), 2);
    }
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(ran.load(), 0);
}

TEST(ThreadPoolTest, ManyProducersLoseNoTask) {
    std::atomic<int> ran{0};
    {
        KelNet::ThreadPool pool(4);
        std::vector<std::thread> producers;
        for (int p = 0; p < 4; ++p) {
            producers.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) pool.Execute([&] { ++ran; });
            });
        }
        for (auto& t : producers) t.join();
        // Four producers each post 2000 tasks, so all 8000 must run.
        ASSERT_TRUE(WaitUntil([&] { return ran.load() == 8000; }));
    }
}

TEST(ThreadPoolTest, EngineListOperations) {
    std::atomic<int> ran{0};
    // With zero threads nothing runs on its own. The callback acts as the executor, counting each
    // task and then running it.
    Parallel::ThreadPool engine(0, [&](const Parallel::Task& task) {
        ++ran;
        task->Run();
    });
    EXPECT_EQ(engine.ThreadCount(), 0u);
    Parallel::TaskList list;
    int value = 0;
    for (int i = 1; i <= 3; ++i)
        list.Append(Parallel::MakeTask([&value, i] { value = value * 10 + i; }));
    // PostFront takes one task from the list, leaving two of the three.
    engine.PostFront(list);
    EXPECT_EQ(list.Size(), 2u);
    engine.PostAll(list);
    EXPECT_TRUE(list.Empty());
    Parallel::TaskList taken;
    // Four takes from three queued tasks yield three, so the extra take leaves taken unchanged.
    for (int i = 0; i < 4; ++i) engine.TakeOne(taken);
    EXPECT_EQ(taken.Size(), 3u);
    while (Parallel::TaskNode* node = taken.RemoveHead()) {
        engine.ExecuteTask(node->task);
        delete node;
    }
    // The value 123 shows the run order 1, 2, 3: ((0*10+1)*10+2)*10+3.
    EXPECT_EQ(value, 123);
    EXPECT_EQ(ran.load(), 3);
    engine.Post(Parallel::MakeTask(boost::function<void()>([] { throw 1; })));
    Parallel::TaskList one;
    engine.TakeOne(one);
    // The task throws an int, and ExecuteTask must absorb it.
    EXPECT_NO_THROW(engine.ExecuteTask(one.Head()->task));
}

}  // namespace
