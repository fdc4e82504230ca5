/*
 * Runs tasks on a fixed group of workers fed by a linked queue whose head is always a sentinel
 * node. Producers append under mTailLock and workers take under mHeadLock, so posting and taking
 * do not wait on each other, and the atomic next link carries each node between the two sides.
 * Workers sleep on mWorkAvailable under the head lock, and Enqueue wakes them once new nodes are
 * linked.
 */
#include <Parallel/ThreadPool.h>

#include <boost/bind/bind.hpp>

#include <cstdlib>
#include <utility>

namespace Parallel {

namespace {

// The sentinel's task; workers only run tasks they took out of the queue, so never this.
void SentinelMustNotRun() {
    std::abort();
}

}  // namespace

ThreadPool::ThreadPool(std::size_t threads, const Runner& runner)
    : TaskEngine(runner), mThreadCount(threads) {
    // The queue starts with the sentinel alone, head and tail on one node, so producers always
    // have a tail to link onto.
    mQueueHead = new TaskNode(MakeTask(&SentinelMustNotRun));
    mQueueTail = mQueueHead;
    try {
        Start();
    } catch (...) {
        // A failed Start has already stopped and joined the threads it made, so the sentinel can
        // be freed before rethrowing.
        delete mQueueHead;
        throw;
    }
}

ThreadPool::~ThreadPool() {
    // Workers are joined before the queue is freed, because they read mQueueHead.
    Stop();
    // Queued tasks are released without running.
    TaskNode* node = mQueueHead;
    while (node != nullptr) {
        TaskNode* next = node->next.load(std::memory_order_acquire);
        delete node;
        node = next;
    }
}

void ThreadPool::Start() {
    boost::unique_lock<boost::mutex> lock(mHeadLock);
    if (mRunning) return;
    mRunning = true;
    mWorkers = std::make_unique<boost::thread_group>();
    try {
        for (std::size_t i = 0; i < mThreadCount; ++i) {
            mWorkers->create_thread(boost::bind(&ThreadPool::WorkerLoop, this));
        }
    } catch (...) {
        // Stop takes mHeadLock itself, so the lock is released first; Stop then joins the threads
        // already created.
        lock.unlock();
        Stop();
        throw;
    }
}

void ThreadPool::Stop() {
    {
        boost::lock_guard<boost::mutex> lock(mHeadLock);
        if (!mRunning) return;
        mRunning = false;
        mWorkAvailable.notify_all();
    }
    // The join happens outside the lock, because workers need mHeadLock to see mRunning turn false
    // and leave.
    if (mWorkers) mWorkers->join_all();
}

void ThreadPool::Enqueue(TaskNode* first, TaskNode* last, bool wakeAll) {
    {
        boost::lock_guard<boost::mutex> lock(mTailLock);
        // The release store publishes the new nodes' tasks to a worker that reads this link with
        // acquire under the other lock.
        mQueueTail->next.store(first, std::memory_order_release);
        mQueueTail = last;
    }
    // A worker checks the queue and starts waiting under the head lock; passing through it
    // here means the wake-up cannot fall between the two.
    { boost::lock_guard<boost::mutex> lock(mHeadLock); }
    if (wakeAll) {
        mWorkAvailable.notify_all();
    } else {
        mWorkAvailable.notify_one();
    }
}

void ThreadPool::Post(const Task& task) {
    auto* node = new TaskNode(task);
    Enqueue(node, node, false);
}

void ThreadPool::PostFront(TaskList& list) {
    TaskNode* node = list.RemoveHead();
    if (node != nullptr) Enqueue(node, node, false);
}

void ThreadPool::PostAll(TaskList& list) {
    TaskNode* first = list.Head();
    TaskNode* last = list.Tail();
    if (first == nullptr) return;
    // The list gives up its nodes before they are linked into the queue, so each node has one
    // owner.
    list.Reset(nullptr, nullptr);
    Enqueue(first, last, true);
}

TaskNode* ThreadPool::TakeFirst() {
    TaskNode* next = mQueueHead->next.load(std::memory_order_acquire);
    if (next == nullptr) return nullptr;
    // The old sentinel carries the taken task out; next becomes the sentinel.
    TaskNode* taken = mQueueHead;
    // Swapping tasks instead of relinking keeps the next node in place as the new sentinel, even
    // while a producer may be writing its link under the tail lock. Example: in the queue S→A→B,
    // node S leaves carrying A's task, and A stays as the sentinel holding S's old task.
    std::swap(taken->task, next->task);
    mQueueHead = next;
    taken->next.store(nullptr, std::memory_order_relaxed);
    return taken;
}

void ThreadPool::TakeOne(TaskList& list) {
    boost::lock_guard<boost::mutex> lock(mHeadLock);
    if (TaskNode* node = TakeFirst()) list.Append(node);
}

void ThreadPool::WorkerLoop() {
    boost::unique_lock<boost::mutex> lock(mHeadLock);
    // Once mRunning is false, workers leave even if tasks are still queued; the destructor frees
    // those.
    while (mRunning) {
        TaskNode* node = TakeFirst();
        if (node == nullptr) {
            mWorkAvailable.wait(lock);
            continue;
        }
        // The task runs without the lock, so other workers can take tasks in the meantime.
        lock.unlock();
        ExecuteTask(node->task);
        delete node;
        lock.lock();
    }
}

}  // namespace Parallel
