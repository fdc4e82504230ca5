#pragma once

#include <Parallel/TaskEngine.h>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <cstddef>
#include <memory>

namespace Parallel {

// Workers take tasks from a queue with one lock for its head and one for its tail.
class ThreadPool : public TaskEngine {
public:
    ThreadPool(std::size_t threads, const Runner& runner);
    // Stops the workers after their current tasks and drops the queued ones unrun.
    ~ThreadPool() override;

    std::size_t ThreadCount() const override { return mThreadCount; }
    void Post(const Task& task) override;
    void PostFront(TaskList& list) override;
    void PostAll(TaskList& list) override;
    void TakeOne(TaskList& list) override;

private:
    void Start();
    void Stop();
    void WorkerLoop();
    void Enqueue(TaskNode* first, TaskNode* last, bool wakeAll);
    // Under the head lock: the first queued task's node, taken out of the queue, or null.
    TaskNode* TakeFirst();

    bool mRunning = false;
    std::size_t mThreadCount;
    std::unique_ptr<boost::thread_group> mWorkers;
    // Head side (workers) and tail side (producers) on separate cache lines. The head node
    // is always a sentinel that is not a queued task.
    alignas(64) boost::mutex mHeadLock;
    alignas(64) boost::mutex mTailLock;
    boost::condition_variable mWorkAvailable;
    alignas(64) TaskNode* mQueueHead;
    alignas(64) TaskNode* mQueueTail;
};

}  // namespace Parallel
