// UTC time stamps of ticket files ("2024-05-07T14:03:09.250Z"), independent of
// the locale and the time zone of the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Varrow {

struct UtcTime {
    int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    uint32_t micros = 0;  // 0 .. 999999
};

// Strict form: YYYY-MM-DDTHH:MM:SS, an optional "." with 1 to 6 digits, "Z".
std::optional<UtcTime> ParseUtcTime(std::string_view text);

// The strict form; the fraction only when micros is not 0. Years outside
// 0000..9999 have no such form: answers nullopt.
std::optional<std::string> FormatUtcTime(const UtcTime& time);

}  // namespace Varrow
