#pragma once

#include <Parallel/Task.h>

#include <boost/function.hpp>

#include <atomic>
#include <cstddef>

namespace Parallel {

// One queued task.
struct TaskNode {
    explicit TaskNode(const Task& t) : task(t) {}
    Task task;
    // Written by a producer and read by a consumer when head and tail are the same node.
    std::atomic<TaskNode*> next{nullptr};
};

// A chain of nodes; head and tail sit on separate cache lines.
class TaskList {
public:
    TaskList() = default;
    TaskList(const TaskList&) = delete;
    TaskList& operator=(const TaskList&) = delete;
    ~TaskList();

    bool Empty() const { return mHead == nullptr; }
    void Append(TaskNode* node);
    void Append(const Task& task) { Append(new TaskNode(task)); }
    // Removes the head node and hands it to the caller (null when empty).
    TaskNode* RemoveHead();
    // Moves the head node to the end of other.
    void MoveHeadTo(TaskList& other);
    // Appends all of this list to other and leaves this list empty.
    void SpliceTo(TaskList& other);
    void Swap(TaskList& other);
    std::size_t Size() const;

    TaskNode* Head() const { return mHead; }
    TaskNode* Tail() const { return mTail; }
    void Reset(TaskNode* head, TaskNode* tail) {
        mHead = head;
        mTail = tail;
    }

private:
    alignas(64) TaskNode* mHead = nullptr;
    alignas(64) TaskNode* mTail = nullptr;
};

// Accepts tasks and runs each through a runner.
class TaskEngine {
public:
    using Runner = boost::function<void(const Task&)>;

    explicit TaskEngine(const Runner& runner) : mRunner(runner) {}
    TaskEngine(const TaskEngine&) = delete;
    TaskEngine& operator=(const TaskEngine&) = delete;
    virtual ~TaskEngine() = default;

    virtual std::size_t ThreadCount() const = 0;
    virtual void Post(const Task& task) = 0;
    // Moves the first node of the list to the end of the queue.
    virtual void PostFront(TaskList& list) = 0;
    // Splices the whole list onto the queue, leaving it empty.
    virtual void PostAll(TaskList& list) = 0;
    // Moves the first queued task, if any, to the end of list without running it.
    virtual void TakeOne(TaskList& list) = 0;

    // Runs the task through the runner; whatever it throws is dropped.
    void ExecuteTask(const Task& task);

private:
    Runner mRunner;
};

}  // namespace Parallel
