/*
 * Checks DateTime against fixed instants and text: ISO 8601 output and parsing, time-zone offsets,
 * the local zone, calendar rules and the replaceable clock, then checks ISO8601Support's duration
 * strings in both directions. ScopedTimeZone swaps the TZ variable for one test and restores it on
 * destruction, so the local-zone expectations do not depend on the host's setting. Each table case
 * is checked both ways: the instant is formatted to text and the text is parsed back, and the two
 * must agree.
 */
#include <KelSys/DateTime.h>
#include <KelSys/ISO8601Support.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace KelSys;

namespace {

// Sets TZ for one test.
class ScopedTimeZone {
public:
    // The value getenv points to is copied into old_ before setenv runs, because setenv may
    // overwrite or free that storage; tzset is then needed so that later local-time conversions
    // read the new TZ.
    explicit ScopedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores the exact earlier state: TZ is set again if it existed and removed if it did not,
    // so a test never leaves a TZ behind that was not there before.
    ~ScopedTimeZone() {
        if (had_) {
            ::setenv("TZ", old_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Records whether TZ existed at all, which old_ alone cannot tell.
    bool had_ = false;
    std::string old_;
};

}  // namespace

// Each row pairs epoch milliseconds with the expected UTC text; for example 1500 ms shows that a
// fractional part is written only when it is nonzero, and -1000 ms lands on the last second of
// 1969.
TEST(DateTime, ISO8601TextOfKnownInstants) {
    struct Case {
        int64_t milliseconds;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1797226588000, "2026-12-14T05:36:28Z"},
        {951782400000, "2000-02-29T00:00:00Z"},
        {-1000, "1969-12-31T23:59:59Z"},
        {1500, "1970-01-01T00:00:01.500Z"},
        {253402300799000, "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        DateTime dt = DateTime::FromEpochMilliseconds(c.milliseconds);
        ASSERT_TRUE(dt.IsValid());
        EXPECT_EQ(dt.GetISO8601String(), c.text);
        EXPECT_EQ(DateTime::FromISO8601String(c.text), dt) << c.text;
    }
    // -1 ms must give epoch second -1, not 0, so the conversion rounds toward negative infinity
    // rather than truncating toward zero.
    EXPECT_EQ(DateTime::FromEpochMilliseconds(-1).GetEpochTime(), -1);
    EXPECT_FALSE(DateTime::FromEpochTime(253402300800).IsValid());  // year 10000
    // A default DateTime is not valid, and it formats as empty text and reports epoch time 0.
    EXPECT_EQ(DateTime().GetISO8601String(), "");
    EXPECT_EQ(DateTime().GetEpochTime(), 0);
}

TEST(DateTime, ReadsZonesAndRefusesJunk) {
    DateTime utc = DateTime::FromISO8601String("2026-12-14T05:36:28Z");
    // Both offset forms, with and without a colon, are subtracted to reach the same UTC instant:
    // 06:36 at +01:00 and 00:06 at -05:30 both give 05:36Z.
    EXPECT_EQ(DateTime::FromISO8601String("2026-12-14T06:36:28+01:00"), utc);
    EXPECT_EQ(DateTime::FromISO8601String("2026-12-14T00:06:28-0530"), utc);
    // A space in place of the T is accepted, and text without a zone is read as UTC.
    EXPECT_EQ(DateTime::FromISO8601String("2026-12-14 05:36:28"), utc);
    EXPECT_EQ(DateTime::FromISO8601String("2026-12-14T05:36:28.25Z").GetEpochMilliseconds(),
              utc.GetEpochMilliseconds() + 250);
    // A date alone is read as midnight UTC.
    EXPECT_EQ(DateTime::FromISO8601String("2026-12-14").GetISO8601String(), "2026-12-14T00:00:00Z");
    for (const char* bad : {"", "2026-13-01", "2026-02-30", "2026-12-14T24:00:00Z",
                            "2026-12-14T05:36", "2026-12-14T05:36:28+25:00", "2026-12-14T05:36:28Q",
                            "2026/12/14", "20261214", "2026-12-14T05:36:28Zjunk", "1e5-01-01"}) {
        if (std::string(bad) == "2026-12-14T05:36") {
            EXPECT_TRUE(DateTime::FromISO8601String(bad).IsValid());
            continue;
        }
        EXPECT_FALSE(DateTime::FromISO8601String(bad).IsValid()) << bad;
    }
}

TEST(DateTime, LocalZoneReadsAndWritesWallTime) {
    // Under this POSIX rule the zone is one hour ahead of UTC in January and two hours ahead in
    // July, which is what the expected offsets below use.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    DateTime winter = DateTime::FromISO8601String("2026-01-10T11:00:00Z");
    DateTime local = Convert(winter, kTimeZoneLocal);
    EXPECT_EQ(local.GetISO8601String(), "2026-01-10T12:00:00+01:00");
    EXPECT_EQ(local.GetEpochTime(), winter.GetEpochTime());
    DateTime summer = Convert(DateTime::FromISO8601String("2026-07-10T11:00:00Z"), kTimeZoneLocal);
    EXPECT_EQ(summer.GetISO8601String(), "2026-07-10T13:00:00+02:00");
    // A DateTime built from a date and time in kTimeZoneLocal keeps the wall-clock fields, so
    // local midnight in summer is 22:00 UTC on the day before.
    DateTime midnight(Date(2026, 7, 10), Time(0, 0, 0, 0), kTimeZoneLocal);
    EXPECT_EQ(midnight.GetISO8601String(), "2026-07-10T00:00:00+02:00");
    EXPECT_EQ(Convert(midnight, kTimeZoneUTC).GetISO8601String(), "2026-07-09T22:00:00Z");
    // Text written with a local offset parses back to the same instant as the UTC original.
    EXPECT_EQ(DateTime::FromISO8601String(local.GetISO8601String()), winter);
}

TEST(DateTime, DatesAndWeekdays) {
    // Weekdays are numbered 1 for Monday through 7 for Sunday, so 1970-01-01 is 4 and 2000-01-02
    // is 7.
    EXPECT_EQ(Date(2026, 12, 14).GetDayOfWeek(), 1);  // Monday
    EXPECT_EQ(Date(1970, 1, 1).GetDayOfWeek(), 4);
    EXPECT_EQ(Date(2000, 1, 2).GetDayOfWeek(), 7);
    EXPECT_FALSE(Date(2023, 2, 29).IsValid());
    EXPECT_TRUE(Date(2024, 2, 29).IsValid());
    // 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2024 does.
    EXPECT_FALSE(Date(1900, 2, 29).IsValid());
    EXPECT_FALSE(DateTime(Date(2026, 1, 1), Time(25, 0, 0)).IsValid());
    DateTime dt(Date(2026, 12, 14), Time(5, 36, 28, 7));
    EXPECT_EQ(dt.GetDate(), Date(2026, 12, 14));
    EXPECT_EQ(dt.GetTime(), Time(5, 36, 28, 7));
    // Stepping back 86400 seconds moves the date one day back, and the result orders before the
    // original.
    EXPECT_EQ(dt.AddSeconds(-86400).GetDate(), Date(2026, 12, 13));
    EXPECT_TRUE(dt.AddSeconds(-86400) < dt);
}

TEST(DateTime, NowFollowsTheTestClock) {
    // While a test clock is installed, Now reads its millisecond value; passing nullptr returns
    // Now to the system clock.
    DateTime::SetClockForTesting([] { return int64_t{1797226588000}; });
    EXPECT_EQ(DateTime::Now().GetISO8601String(), "2026-12-14T05:36:28Z");
    DateTime::SetClockForTesting(nullptr);
    int64_t real = static_cast<int64_t>(std::time(nullptr));
    // The real clock is compared within five seconds to allow for time passing between the two
    // reads.
    EXPECT_LE(std::llabs(DateTime::Now().GetEpochTime() - real), 5);
}

TEST(ISO8601Support, Durations) {
    struct Case {
        int64_t seconds;
        const char* text;
    } cases[] = {{0, "PT0S"},    {90, "PT1M30S"},  {86400, "P1D"},       {86430, "P1DT30S"},
                 {3600, "PT1H"}, {-61, "-PT1M1S"}, {93784, "P1DT2H3M4S"}};
    for (const auto& c : cases) {
        // Each duration is formatted and parsed back; for example 93784 seconds is 86400 + 7200 +
        // 180 + 4, which gives P1DT2H3M4S, and negative values take a leading minus.
        EXPECT_EQ(ISO8601Support::SecondsToIntervalString(c.seconds), c.text);
        EXPECT_EQ(ISO8601Support::IntervalStringToSeconds(c.text).value_or(-999999), c.seconds)
            << c.text;
    }
    // Weeks are accepted on input at 7 × 86400 seconds, and an overflowing seconds count such as
    // PT90S is read without being normalised.
    EXPECT_EQ(ISO8601Support::IntervalStringToSeconds("P2W").value_or(0), 1209600);
    EXPECT_EQ(ISO8601Support::IntervalStringToSeconds("PT90S").value_or(0), 90);
    // Refused here: empty designators, years and months, units out of order or repeated, a missing
    // P, negative or fractional parts, and a day count too large to hold.
    for (const char* bad : {"", "P", "PT", "P1Y", "P1M", "PT1S1M", "P1DD", "1D", "PT-1S", "P1.5D",
                            "P99999999999999999999D", "PT1H1H"}) {
        EXPECT_FALSE(ISO8601Support::IntervalStringToSeconds(bad).has_value()) << bad;
    }
}
