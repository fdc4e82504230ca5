#pragma once

#include <cstddef>

namespace Xml {

// The memory one read may take: the parser's own allocations, counted as they are made and
// given back, and what a content handler says it builds. Once a charge passes the limit the
// allowance stays exceeded, and the read ends with an error that names the limit.
class ReadAllowance {
public:
    explicit ReadAllowance(std::size_t limit) : limit_(limit) {}

    std::size_t limit() const { return limit_; }
    std::size_t used() const { return used_; }
    bool exceeded() const { return exceeded_; }

    // Counts the bytes; false (and exceeded from then on) when they do not fit.
    bool take(std::size_t bytes) {
        if (exceeded_ || bytes > limit_ - used_) {
            exceeded_ = true;
            return false;
        }
        used_ += bytes;
        return true;
    }
    void giveBack(std::size_t bytes) { used_ -= bytes < used_ ? bytes : used_; }

private:
    std::size_t limit_;
    std::size_t used_ = 0;
    bool exceeded_ = false;
};

}  // namespace Xml
