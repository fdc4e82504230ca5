/*
 * Holds instants as signed milliseconds since 1970-01-01 UTC plus a zone tag that changes only how
 * the instant is split into Date, Time and ISO text. Local conversions use the tm_gmtoff offset
 * from localtime_r. Day and second splits use floor division, so instants before 1970 land in the
 * right day. Parts, epoch values and ISO 8601 text all lead to a valid flag, and any result whose
 * date falls outside years 1 to 9999 is returned as an empty DateTime(). Now() reads an injectable
 * test clock before the system clock.
 */
#include <KelSys/CivilDate.h>
#include <KelSys/DateTime.h>
#include <KelSys/Mutex.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace KelSys {

namespace {

constexpr int64_t kMillisecondsPerSecond = 1000;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

// Replacement clock for Now(), where an empty function means the system clock. The function runs
// while the mutex is held, so it must not call SetClockForTesting.
struct TestClock {
    Mutex mutex;
    std::function<int64_t()> clock;
};

TestClock& GetTestClock() {
    static TestClock testClock;
    return testClock;
}

// The date of a day count; invalid beyond the calendar.
Date DateOfDay(int64_t days) {
    const auto date = CivilFromDays(days);
    if (!date) return Date();
    return Date(static_cast<int>(date->year()),
                static_cast<int>(static_cast<unsigned>(date->month())),
                static_cast<int>(static_cast<unsigned>(date->day())));
}

int64_t DayOf(const Date& date) {
    return DaysFromCivil(date.year, static_cast<unsigned>(date.month),
                         static_cast<unsigned>(date.day));
}

// Rounds toward negative infinity: FloorDiv(-1, 1000) is -1, where -1 / 1000 is 0, so -1 ms falls
// in the second before the epoch.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Offset of local time from UTC at the instant, in seconds.
int64_t LocalOffsetAt(int64_t epochSeconds) {
    std::time_t t = static_cast<std::time_t>(epochSeconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
}

// Reads exactly count ASCII digits. On failure the text is not advanced, but value may already be
// partly written.
bool ReadDigits(std::string_view& text, size_t count, int& value) {
    if (text.size() < count) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    text.remove_prefix(count);
    return true;
}

bool Expect(std::string_view& text, char c) {
    if (text.empty() || text[0] != c) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

bool Date::IsValid() const noexcept {
    // Limits years to 1..9999, the range that the four-digit ISO form reads and writes.
    return year >= kMinYear && year <= kMaxYear && IsValidCivilDate(year, month, day);
}

int Date::GetDayOfWeek() const noexcept {
    // Invalid dates give 0. Valid ones use ISO numbering, with Monday as 1 and Sunday as 7.
    if (!IsValid()) return 0;
    const std::chrono::weekday weekday{std::chrono::sys_days(std::chrono::days(DayOf(*this)))};
    return static_cast<int>(weekday.iso_encoding());
}

Date Date::Today() {
    return Convert(DateTime::Now(), kTimeZoneLocal).GetDate();
}

Date Date::Yesterday() {
    Date today = Today();
    if (!today.IsValid()) return Date();
    return DateOfDay(DayOf(today) - 1);
}

bool Time::IsValid() const noexcept {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
           millisecond >= 0 && millisecond <= 999;
}

DateTime::DateTime(const Date& date, const Time& time, TimeZone zone) : zone_(zone) {
    if (!date.IsValid() || !time.IsValid()) return;
    int64_t seconds =
        DayOf(date) * kSecondsPerDay + time.hour * 3600 + time.minute * 60 + time.second;
    if (zone == kTimeZoneLocal) {
        // Local wall time -> instant: correct the guess by the offset there.
        int64_t guess = seconds - LocalOffsetAt(seconds);
        seconds -= LocalOffsetAt(guess);
    }
    milliseconds_ = seconds * kMillisecondsPerSecond + time.millisecond;
    valid_ = true;
}

DateTime DateTime::Now() {
    int64_t milliseconds;
    {
        TestClock& testClock = GetTestClock();
        MutexGuard guard(testClock.mutex);
        if (testClock.clock) {
            milliseconds = testClock.clock();
            return FromEpochMilliseconds(milliseconds);
        }
    }
    milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return FromEpochMilliseconds(milliseconds);
}

void DateTime::SetClockForTesting(std::function<int64_t()> clock) {
    TestClock& testClock = GetTestClock();
    MutexGuard guard(testClock.mutex);
    testClock.clock = std::move(clock);
}

DateTime DateTime::FromEpochTime(int64_t seconds, TimeZone zone) {
    constexpr int64_t kLimit = INT64_MAX / kMillisecondsPerSecond;
    // Keeps seconds * 1000 inside int64. FromEpochMilliseconds then checks the calendar range.
    if (seconds > kLimit || seconds < -kLimit) return DateTime();
    return FromEpochMilliseconds(seconds * kMillisecondsPerSecond, zone);
}

DateTime DateTime::FromEpochMilliseconds(int64_t milliseconds, TimeZone zone) {
    DateTime result;
    result.milliseconds_ = milliseconds;
    result.zone_ = zone;
    result.valid_ = true;
    // Validity depends on the date in the requested zone, so an instant near the year limits can
    // be valid in UTC but rejected as local.
    Date date = result.GetDate();
    if (!date.IsValid()) return DateTime();
    return result;
}

int64_t DateTime::GetEpochTime() const noexcept {
    return valid_ ? FloorDiv(milliseconds_, kMillisecondsPerSecond) : 0;
}

Date DateTime::GetDate() const {
    if (!valid_) return Date();
    int64_t seconds = FloorDiv(milliseconds_, kMillisecondsPerSecond);
    if (zone_ == kTimeZoneLocal) seconds += LocalOffsetAt(seconds);
    return DateOfDay(FloorDiv(seconds, kSecondsPerDay));
}

Time DateTime::GetTime() const {
    if (!valid_) return Time();
    int64_t seconds = FloorDiv(milliseconds_, kMillisecondsPerSecond);
    // The millisecond part stays within 0..999 even for negative instants, because seconds was
    // floored: -1 ms gives second -1 and 999 ms.
    int milliseconds = static_cast<int>(milliseconds_ - seconds * kMillisecondsPerSecond);
    if (zone_ == kTimeZoneLocal) seconds += LocalOffsetAt(seconds);
    // Seconds into the day run from 0 to 86399: -1 s gives 86399, which is 23:59:59 of the
    // previous day.
    int64_t ofDay = seconds - FloorDiv(seconds, kSecondsPerDay) * kSecondsPerDay;
    return Time(static_cast<int>(ofDay / 3600), static_cast<int>(ofDay / 60 % 60),
                static_cast<int>(ofDay % 60), milliseconds);
}

std::string DateTime::GetISO8601String() const {
    if (!valid_) return std::string();
    Date date = GetDate();
    Time time = GetTime();
    char buffer[64];
    int length = std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02d", date.year,
                               date.month, date.day, time.hour, time.minute, time.second);
    std::string text(buffer, static_cast<size_t>(length));
    // The fraction is written only when it is nonzero, so whole seconds print without one.
    if (time.millisecond != 0) {
        std::snprintf(buffer, sizeof(buffer), ".%03d", time.millisecond);
        text += buffer;
    }
    if (zone_ == kTimeZoneUTC) {
        text += 'Z';
    } else {
        // The offset is taken at this instant, so the suffix follows daylight saving. For example,
        // 3600 prints +01:00 and -16200 prints -04:30.
        int64_t offset = LocalOffsetAt(GetEpochTime());
        char sign = offset < 0 ? '-' : '+';
        if (offset < 0) offset = -offset;
        std::snprintf(buffer, sizeof(buffer), "%c%02d:%02d", sign, static_cast<int>(offset / 3600),
                      static_cast<int>(offset / 60 % 60));
        text += buffer;
    }
    return text;
}

DateTime DateTime::AddSeconds(int64_t seconds) const {
    if (!valid_) return DateTime();
    // Caps seconds * 1000 at half of INT64_MAX. A valid milliseconds_ is far smaller, so the sum
    // cannot overflow before FromEpochMilliseconds checks it.
    constexpr int64_t kLimit = INT64_MAX / (2 * kMillisecondsPerSecond);
    if (seconds > kLimit || seconds < -kLimit) return DateTime();
    return FromEpochMilliseconds(milliseconds_ + seconds * kMillisecondsPerSecond, zone_);
}

DateTime DateTime::FromISO8601String(std::string_view text) {
    // Accepts YYYY-MM-DD, optionally followed by T, t or a space, HH:MM, an optional :SS with a .
    // or , fraction, and a Z, z, +HH, +HHMM or +HH:MM offset. A date alone means midnight UTC.
    Date date;
    Time time;
    if (!ReadDigits(text, 4, date.year) || !Expect(text, '-') || !ReadDigits(text, 2, date.month) ||
        !Expect(text, '-') || !ReadDigits(text, 2, date.day)) {
        return DateTime();
    }
    int64_t offset = 0;
    if (!text.empty()) {
        if (text[0] != 'T' && text[0] != 't' && text[0] != ' ') return DateTime();
        text.remove_prefix(1);
        if (!ReadDigits(text, 2, time.hour) || !Expect(text, ':') ||
            !ReadDigits(text, 2, time.minute)) {
            return DateTime();
        }
        if (!text.empty() && text[0] == ':') {
            text.remove_prefix(1);
            if (!ReadDigits(text, 2, time.second)) return DateTime();
            if (!text.empty() && (text[0] == '.' || text[0] == ',')) {
                text.remove_prefix(1);
                size_t digits = 0;
                int fraction = 0;
                while (!text.empty() && text[0] >= '0' && text[0] <= '9') {
                    // Only the first three fraction digits count, truncated and not rounded, and
                    // the rest are consumed: .5 gives 500 and .12345 gives 123.
                    if (digits < 3) fraction = fraction * 10 + (text[0] - '0');
                    ++digits;
                    text.remove_prefix(1);
                }
                if (digits == 0) return DateTime();
                for (size_t i = digits; i < 3; ++i) fraction *= 10;
                time.millisecond = fraction;
            }
        }
        if (!text.empty()) {
            if (text == "Z" || text == "z") {
                text = {};
            } else if (text[0] == '+' || text[0] == '-') {
                int sign = text[0] == '-' ? -1 : 1;
                text.remove_prefix(1);
                int hours = 0;
                int minutes = 0;
                if (!ReadDigits(text, 2, hours)) return DateTime();
                if (!text.empty()) {
                    // The colon is optional, so +0530 and +05:30 both parse, while a trailing
                    // "+05:" fails on the missing digits.
                    if (text[0] == ':') text.remove_prefix(1);
                    if (!ReadDigits(text, 2, minutes)) return DateTime();
                }
                if (!text.empty() || hours > 23 || minutes > 59) return DateTime();
                offset = sign * (hours * 3600 + minutes * 60);
            } else {
                return DateTime();
            }
        }
    }
    // The parts are built as UTC and then shifted by the offset, so 10:00+02:00 becomes 08:00 UTC.
    // The result is tagged UTC whatever offset the text carried.
    DateTime result(date, time, kTimeZoneUTC);
    if (!result.IsValid()) return DateTime();
    result.milliseconds_ -= offset * kMillisecondsPerSecond;
    return result;
}

// Keeps the instant and changes only the zone tag. The result is invalid if the date in the new
// zone leaves years 1 to 9999.
DateTime Convert(const DateTime& dateTime, TimeZone zone) {
    if (!dateTime.IsValid()) return DateTime();
    return DateTime::FromEpochMilliseconds(dateTime.GetEpochMilliseconds(), zone);
}

}  // namespace KelSys
