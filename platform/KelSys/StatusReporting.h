// Receiver of progress reports from long operations. A reporter maps the
// progress of nested steps onto ranges of its own.
#pragma once

namespace KelSys {

class StatusReporting {
public:
    virtual ~StatusReporting() = default;

    // Starts a progress of `total` units.
    virtual void ProgressInitialize(double total) = 0;
    // Maps the next initialized progress onto [from, to] of the outer one.
    virtual void BeginProgressMap(double from, double to) = 0;
    // Ends the innermost map; `completed` says whether its range was used up.
    virtual void EndProgressMap(bool completed) = 0;
    virtual void ProgressUpdate(double value) = 0;
    virtual void ProgressFinalize() = 0;
    // Work goes on without a measurable amount.
    virtual void ProgressBusy() = 0;
    virtual bool IsProgressing() const = 0;
};

}  // namespace KelSys
