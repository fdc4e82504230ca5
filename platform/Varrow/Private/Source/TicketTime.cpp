/*
 * Converts between the strict UTC text form of ticket files and seconds plus microseconds since
 * 1970. Parsing checks each field by fixed position with Digits, validates the calendar date
 * through KelSys, reads an optional fraction of 1 to 6 digits and requires a final "Z". Formatting
 * splits the seconds into days and time of day, turns the days back into a date and writes the
 * fraction only when it is non-zero.
 */
#include "TicketTime.h"

#include <KelSys/CivilDate.h>

#include <cstdio>

namespace Varrow {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int kMinYear = 0;
constexpr int kMaxYear = 9999;

// Reads exactly count decimal digits starting at pos. It returns false if the text is too short or
// any character is not a digit.
bool Digits(std::string_view text, std::size_t pos, std::size_t count, unsigned& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

}  // namespace

std::optional<UtcTime> ParseUtcTime(std::string_view text) {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // 20 characters is the shortest legal form, "YYYY-MM-DDTHH:MM:SSZ", so the fixed positions up
    // to index 19 can be indexed safely.
    if (!Digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
        !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
        text[10] != 'T' || !Digits(text, 11, 2, hour) || text[13] != ':' ||
        !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    if (!KelSys::IsValidCivilDate(year, static_cast<int>(month), static_cast<int>(day)) ||
        hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    uint32_t micros = 0;
    if (text[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (++digits > 6) return std::nullopt;
            micros = micros * 10 + static_cast<uint32_t>(text[pos] - '0');
            ++pos;
        }
        if (digits == 0) return std::nullopt;
        // The fraction is scaled to microseconds; for example, ".25" gives 25, then 250000.
        for (; digits < 6; ++digits) micros *= 10;
    }
    // The text must end in exactly one "Z" after the seconds or the fraction.
    if (pos + 1 != text.size() || text[pos] != 'Z') return std::nullopt;
    UtcTime t;
    // For example, "1970-01-02T00:00:01Z" gives 1 * 86400 + 1 = 86401.
    t.seconds = KelSys::DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 +
                minute * 60 + second;
    t.micros = micros;
    return t;
}

std::optional<std::string> FormatUtcTime(const UtcTime& time) {
    if (time.micros > 999999) return std::nullopt;
    int64_t days = time.seconds / kSecondsPerDay;
    int64_t rest = time.seconds % kSecondsPerDay;
    // The % operator keeps the sign of the dividend, so negative times are shifted to a floor
    // split. For example, -1 s gives days -1 and rest 86399, which is 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    const auto date = KelSys::CivilFromDays(days);
    if (!date) return std::nullopt;
    const int year = static_cast<int>(date->year());
    // The range check guarantees that %04d yields exactly four year digits.
    if (year < kMinYear || year > kMaxYear) return std::nullopt;
    const unsigned month = static_cast<unsigned>(date->month());
    const unsigned day = static_cast<unsigned>(date->day());
    char buf[40];
    const int hour = static_cast<int>(rest / 3600);
    const int minute = static_cast<int>(rest / 60 % 60);
    const int second = static_cast<int>(rest % 60);
    if (time.micros == 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", year, month, day, hour,
                      minute, second);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06uZ", year, month, day,
                      hour, minute, second, static_cast<unsigned>(time.micros));
    }
    return std::string(buf);
}

}  // namespace Varrow
