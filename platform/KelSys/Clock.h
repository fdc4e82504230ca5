// Monotonic millisecond clock and time limits. Time limits are uint32_t
// milliseconds; all ones means no limit.
#pragma once

#include <chrono>
#include <cstdint>

namespace KelSys {

inline constexpr uint32_t kNoTimeLimit = 0xFFFFFFFFu;

class Clock {
public:
    // Advances with real time, wraps after about 49 days: use differences.
    static uint32_t Milliseconds() noexcept { return static_cast<uint32_t>(Milliseconds64()); }
    static uint64_t Milliseconds64() noexcept {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
    // Milliseconds since `start` (a Milliseconds() value), correct across a wrap.
    static uint32_t ElapsedSince(uint32_t start) noexcept { return Milliseconds() - start; }
    // Milliseconds left of `limit` started at `start`: kNoTimeLimit stays
    // kNoTimeLimit, an expired limit gives 0.
    static uint32_t Remaining(uint32_t start, uint32_t limit) noexcept {
        if (limit == kNoTimeLimit) return kNoTimeLimit;
        uint32_t elapsed = ElapsedSince(start);
        return elapsed >= limit ? 0 : limit - elapsed;
    }
    static bool HasExpired(uint32_t start, uint32_t limit) noexcept {
        return limit != kNoTimeLimit && ElapsedSince(start) >= limit;
    }
};

}  // namespace KelSys
