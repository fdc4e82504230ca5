/*
 * Implements TaskList, an intrusive singly linked chain of TaskNodes with head and tail pointers,
 * along with the runner call that task engines share. The list owns its nodes until they are
 * removed or spliced away, and its destructor deletes any that remain. Links are stored with
 * release and read with acquire, in keeping with the atomic next field.
 */
#include <Parallel/TaskEngine.h>

#include <utility>

namespace Parallel {

TaskList::~TaskList() {
    while (TaskNode* node = RemoveHead()) delete node;
}

void TaskList::Append(TaskNode* node) {
    // Clears any link left from a previous list, so the new tail ends the chain.
    node->next.store(nullptr, std::memory_order_relaxed);
    if (mTail != nullptr) {
        mTail->next.store(node, std::memory_order_release);
    } else {
        mHead = node;
    }
    mTail = node;
}

TaskNode* TaskList::RemoveHead() {
    TaskNode* node = mHead;
    if (node == nullptr) return nullptr;
    mHead = node->next.load(std::memory_order_acquire);
    // Emptying the list must also clear mTail, or the next Append would link onto a node already
    // removed.
    if (mHead == nullptr) mTail = nullptr;
    node->next.store(nullptr, std::memory_order_relaxed);
    return node;
}

void TaskList::MoveHeadTo(TaskList& other) {
    if (TaskNode* node = RemoveHead()) other.Append(node);
}

void TaskList::SpliceTo(TaskList& other) {
    if (mHead == nullptr) return;
    if (other.mTail != nullptr) {
        other.mTail->next.store(mHead, std::memory_order_release);
    } else {
        other.mHead = mHead;
    }
    other.mTail = mTail;
    // other now owns the nodes; clearing both ends keeps this list's destructor from deleting them
    // too.
    mHead = nullptr;
    mTail = nullptr;
}

void TaskList::Swap(TaskList& other) {
    std::swap(mHead, other.mHead);
    std::swap(mTail, other.mTail);
}

std::size_t TaskList::Size() const {
    std::size_t count = 0;
    for (TaskNode* node = mHead; node != nullptr; node = node->next.load()) ++count;
    return count;
}

void TaskEngine::ExecuteTask(const Task& task) {
    try {
        mRunner(task);
    } catch (...) {
        // A task's failure is its own; the worker goes on.
    }
}

}  // namespace Parallel
