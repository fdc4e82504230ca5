// Random sequences of database operations (jobs, queues, collections,
// subscriptions) with the invariants checked after every step.
#include "DatabaseModelDriver.h"

#include <KelSys/DebugLog.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Caps one input's work; the loop also stops as soon as the bytes run out.
constexpr std::size_t kMaxSteps = 400;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static is initialised once per process, so logging is silenced before the first input
    // and never again.
    static const bool quiet = [] {
        KelSys::DebugLog::LogToNowhere();
        return true;
    }();
    (void)quiet;
    VessaModel::ByteSource bytes(data, size);
    {
        // The driver has its own scope so its destructor has run before the alive counts are
        // checked below.
        VessaModel::DatabaseModelDriver driver;
        for (std::size_t step = 0; step < kMaxSteps && !bytes.Empty(); ++step) {
            const std::string problem = driver.Step(bytes);
            if (!problem.empty()) {
                std::fprintf(stderr, "invariant broken at step %zu: %s\n", step, problem.c_str());
                std::abort();
            }
        }
    }
    // Once the driver is gone, every job and queue it made must have been destroyed.
    if (VessaModel::gAliveJobs != 0 || VessaModel::gAliveQueues != 0) {
        std::fprintf(stderr, "objects left alive: %d jobs, %d queues\n", VessaModel::gAliveJobs,
                     VessaModel::gAliveQueues);
        std::abort();
    }
    return 0;
}
