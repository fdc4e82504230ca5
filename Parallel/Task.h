#pragma once

#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

namespace Parallel {

namespace Detail {

class AbstractTask {
public:
    virtual ~AbstractTask() = default;
    virtual void Run() = 0;
};

// A task over a callable with no arguments and no result.
template <typename Callable>
class ConcreteTask : public AbstractTask {
public:
    explicit ConcreteTask(const Callable& callable) : mCallable(callable) {}
    void Run() override { mCallable(); }

private:
    Callable mCallable;
};

}  // namespace Detail

using Task = boost::shared_ptr<Detail::AbstractTask>;

// One allocation for the task and its counts.
inline Task MakeTask(void (*function)()) {
    return boost::make_shared<Detail::ConcreteTask<void (*)()>>(function);
}
inline Task MakeTask(const boost::function<void()>& function) {
    return boost::make_shared<Detail::ConcreteTask<boost::function<void()>>>(function);
}

}  // namespace Parallel
