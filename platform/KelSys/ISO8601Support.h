// ISO 8601 durations: "P1DT2H3M4S" and the like.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace KelSys {
namespace ISO8601Support {

// Longest duration a text may name (about 10,000 years).
inline constexpr int64_t kMaxIntervalSeconds = 315360000000;

// "PT0S" for 0; days, hours, minutes and seconds, leaving out zero parts
// ("P1DT30S", "PT1M30S"); a negative duration starts with "-".
std::string SecondsToIntervalString(int64_t seconds);
// Reads [-]P[nW][nD][T[nH][nM][nS]] (whole numbers); years and months are
// refused since their length varies. Nothing for anything else or for more
// than kMaxIntervalSeconds.
std::optional<int64_t> IntervalStringToSeconds(std::string_view text);

}  // namespace ISO8601Support
}  // namespace KelSys
