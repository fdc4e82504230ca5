// A point in time with millisecond resolution, and its ISO 8601 text.
// Stored as milliseconds since the epoch (UTC); the time zone only chooses how
// the date and time of day are read and written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace KelSys {

enum TimeZone : int {
    kTimeZoneUTC = 0,
    kTimeZoneLocal = 1,
};

struct Date {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    Date() = default;
    Date(int y, int m, int d) : year(y), month(m), day(d) {}
    bool IsValid() const noexcept;
    // 1 = Monday .. 7 = Sunday; 0 for an invalid date.
    int GetDayOfWeek() const noexcept;
    int GetYear() const noexcept { return year; }
    int GetMonth() const noexcept { return month; }
    int GetDay() const noexcept { return day; }
    // Today and yesterday in local time (from DateTime::Now).
    static Date Today();
    static Date Yesterday();
    friend bool operator==(const Date&, const Date&) = default;
};

struct Time {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    Time() = default;
    Time(int h, int m, int s, int ms = 0) : hour(h), minute(m), second(s), millisecond(ms) {}
    bool IsValid() const noexcept;
    friend bool operator==(const Time&, const Time&) = default;
};

class DateTime {
public:
    // An invalid date and time.
    DateTime() = default;
    // Invalid when the date or time is invalid.
    DateTime(const Date& date, const Time& time, TimeZone zone = kTimeZoneUTC);

    static DateTime Now();
    static DateTime FromEpochTime(int64_t seconds, TimeZone zone = kTimeZoneUTC);
    static DateTime FromEpochMilliseconds(int64_t milliseconds, TimeZone zone = kTimeZoneUTC);
    // Reads "YYYY-MM-DD", "YYYY-MM-DDThh:mm[:ss[.fff]]" (also with a space
    // for "T") with "Z", "+hh:mm", "+hhmm" or no zone (then UTC); invalid
    // for anything else.
    static DateTime FromISO8601String(std::string_view text);

    bool IsValid() const noexcept { return valid_; }
    // Seconds since the epoch (rounded down); 0 when invalid.
    int64_t GetEpochTime() const noexcept;
    int64_t GetEpochMilliseconds() const noexcept { return valid_ ? milliseconds_ : 0; }

    TimeZone GetTimeZone() const noexcept { return zone_; }
    Date GetDate() const;
    Time GetTime() const;
    // "2026-12-14T05:46:28Z" in UTC, "2026-12-14T06:46:28+01:00" in local
    // time; milliseconds only when not 0 (".250"). Empty when invalid.
    std::string GetISO8601String() const;

    DateTime AddSeconds(int64_t seconds) const;

    // Same instant: earlier < later; invalid sorts first.
    friend bool operator==(const DateTime& a, const DateTime& b) noexcept {
        return a.valid_ == b.valid_ && (!a.valid_ || a.milliseconds_ == b.milliseconds_);
    }
    friend bool operator<(const DateTime& a, const DateTime& b) noexcept {
        if (a.valid_ != b.valid_) return !a.valid_;
        return a.milliseconds_ < b.milliseconds_;
    }

    // Tests replace the clock behind Now (milliseconds since the epoch);
    // an empty function restores the system clock.
    static void SetClockForTesting(std::function<int64_t()> clock);

private:
    bool valid_ = false;
    int64_t milliseconds_ = 0;
    TimeZone zone_ = kTimeZoneUTC;
};

// The same instant read and written in another time zone.
DateTime Convert(const DateTime& dateTime, TimeZone zone);

}  // namespace KelSys
