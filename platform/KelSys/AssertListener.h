// Receiver of failed assertions. The program installs one; without one a
// failed assertion writes a line to standard error and execution goes on.
#pragma once

namespace KelSys {

class AssertListener {
public:
    virtual ~AssertListener() = default;
    // Reports a failed assertion. `breakIntoDebugger` is preset to false;
    // the answer says whether the report was handled.
    virtual bool ReportFailedAssertion(const char* file, const char* expression, int line,
                                       const char* function, bool& breakIntoDebugger) = 0;
};

// Installs `listener` (not owned; null removes it).
void setAssertListener(AssertListener* listener);

// Reports a failed assertion to the installed listener (or standard error).
// The listener is called under a lock: it must not install listeners.
void ReportFailedAssertion(const char* file, const char* expression, int line,
                           const char* function) noexcept;

}  // namespace KelSys

// Checks a condition in every build; a failure is reported, never fatal.
#define KELSYS_ASSERT(condition)                                                       \
    do {                                                                               \
        if (!(condition)) {                                                            \
            ::KelSys::ReportFailedAssertion(__FILE__, #condition, __LINE__, __func__); \
        }                                                                              \
    } while (false)
