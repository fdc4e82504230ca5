/*
 * Runs posted callables on a Parallel::ThreadPool with the given number of workers; each task is
 * wrapped by MakeTask and run through RunTask, and Execute always reports true.
 */
#include <KelNet/ThreadPool.h>

#include <Parallel/ThreadPool.h>

namespace KelNet {

namespace {

void RunTask(const Parallel::Task& task) {
    task->Run();
}

}  // namespace

ThreadPool::ThreadPool(std::size_t workers)
    : mEngine(std::make_unique<Parallel::ThreadPool>(workers, &RunTask)) {}

ThreadPool::~ThreadPool() = default;

bool ThreadPool::Execute(const boost::function<void()>& task) {
    mEngine->Post(Parallel::MakeTask(task));
    return true;
}

}  // namespace KelNet
