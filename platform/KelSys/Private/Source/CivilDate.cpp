/*
 * Converts between proleptic Gregorian dates and day counts from 1970-01-01 using the std::chrono
 * calendar types. CivilFromDays refuses counts outside the range std::chrono::year can hold, and
 * IsValidCivilDate range-checks plain ints before it builds calendar values.
 */
#include <KelSys/CivilDate.h>

namespace KelSys {

namespace {
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr int64_t DaysOf(sys_days day) {
    return day.time_since_epoch().count();
}

// These are the day numbers of the first and last dates std::chrono::year can represent, and any
// count outside them is rejected.
constexpr int64_t kFirstDay = DaysOf(sys_days(std::chrono::year::min() / std::chrono::January / 1));
constexpr int64_t kLastDay =
    DaysOf(sys_days(std::chrono::year::max() / std::chrono::December / 31));
}  // namespace

int64_t DaysFromCivil(const year_month_day& date) noexcept {
    return DaysOf(sys_days(date));
}

int64_t DaysFromCivil(int year, unsigned month, unsigned day) noexcept {
    // The count is only meaningful for a valid date, so check with IsValidCivilDate first.
    return DaysFromCivil(
        year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)));
}

std::optional<year_month_day> CivilFromDays(int64_t days) noexcept {
    if (days < kFirstDay || days > kLastDay) return std::nullopt;
    return year_month_day(sys_days(std::chrono::days(days)));
}

bool IsValidCivilDate(int year, int month, int day) noexcept {
    // Checked before the calendar types see them: they keep only a few bits.
    if (year < static_cast<int>(std::chrono::year::min()) ||
        year > static_cast<int>(std::chrono::year::max()) || month < 1 || month > 12 || day < 1 ||
        day > 31) {
        return false;
    }
    return year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                          std::chrono::day(static_cast<unsigned>(day)))
        .ok();
}

}  // namespace KelSys
