// Seconds with a microsecond part, as NQ_TTime and NQ_TInterval keep them (private).
#pragma once

#include <cstdint>

namespace nq_time {
constexpr int64_t kMicrosPerSecond = 1000000;

// Carries whole seconds out of `micros` and borrows one when it is negative,
// leaving 0 <= micros < kMicrosPerSecond.
inline void Normalize(int64_t& seconds, int64_t& micros) {
    seconds += micros / kMicrosPerSecond;
    micros %= kMicrosPerSecond;
    if (micros < 0) {
        micros += kMicrosPerSecond;
        --seconds;
    }
}
}  // namespace nq_time
