#pragma once

#include <boost/function.hpp>

#include <cstddef>
#include <memory>

namespace Parallel {
class ThreadPool;
}

namespace KelNet {

// A fixed set of workers running queued callables in arrival order. Destruction waits for
// the running tasks and drops the queued ones unrun.
class ThreadPool {
public:
    explicit ThreadPool(std::size_t workers = 5);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    virtual ~ThreadPool();

    // Queues a copy of the callable; what it throws is dropped. Always true.
    bool Execute(const boost::function<void()>& task);

private:
    std::unique_ptr<Parallel::ThreadPool> mEngine;
};

}  // namespace KelNet
