// Civil (proleptic Gregorian) dates and the days counted from 1970-01-01, on the standard
// library's calendar: one rule for every reader and writer of dates.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace KelSys {

// Days since 1970-01-01 of a date whose year and month are valid; a day past the end of its
// month counts on into the next (31 February is 2 or 3 March), as date arithmetic expects.
int64_t DaysFromCivil(const std::chrono::year_month_day& date) noexcept;
int64_t DaysFromCivil(int year, unsigned month, unsigned day) noexcept;

// The date a day count falls on; none outside the years the calendar holds
// (std::chrono::year::min() .. max()).
std::optional<std::chrono::year_month_day> CivilFromDays(int64_t days) noexcept;

// A real date: a year the calendar holds, month 1..12, a day within that month.
bool IsValidCivilDate(int year, int month, int day) noexcept;

}  // namespace KelSys
