/*
 * Routes failed assertions to one process-wide listener, or to stderr when none is set. The
 * listener pointer lives in a mutex-guarded slot, and the lock is held across the listener call,
 * so setAssertListener waits for a running report to finish.
 */
#include <KelSys/AssertListener.h>

#include <cstdio>
#include <mutex>

namespace KelSys {

namespace {

struct ListenerSlot {
    std::mutex mutex;
    AssertListener* listener = nullptr;
};

ListenerSlot& Slot() {
    // Allocated once and never freed, so the slot stays usable during static destruction.
    static ListenerSlot* slot = new ListenerSlot;
    return *slot;
}

}  // namespace

void setAssertListener(AssertListener* listener) {
    ListenerSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.listener = listener;
}

void ReportFailedAssertion(const char* file, const char* expression, int line,
                           const char* function) noexcept {
    // Null arguments become empty strings for both the listener and fprintf.
    file = file ? file : "";
    expression = expression ? expression : "";
    function = function ? function : "";
    ListenerSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (slot.listener) {
        bool breakIntoDebugger = false;
        try {
            if (slot.listener->ReportFailedAssertion(file, expression, line, function,
                                                     breakIntoDebugger)) {
                return;
            }
        } catch (...) {
            // A failing listener must not turn an assertion into a crash.
        }
        return;
    }
    std::fprintf(stderr, "Assertion failed: %s (%s:%d, %s)\n", expression, file, line, function);
}

}  // namespace KelSys
