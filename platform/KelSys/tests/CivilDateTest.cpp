/*
 * Tests the conversion between day counts from 1970-01-01 and proleptic Gregorian dates, in both
 * directions. It also checks that days past the end of a month roll into the next month, that
 * CivilFromDays yields a false result outside std::chrono::year's range, and which year, month and
 * day triples count as valid.
 */
#include <KelSys/CivilDate.h>

#include <gtest/gtest.h>

using namespace std::chrono;
using KelSys::CivilFromDays;
using KelSys::DaysFromCivil;
using KelSys::IsValidCivilDate;

TEST(CivilDate, DaysAndDatesBothWays) {
    struct Case {
        int year;
        unsigned month;
        unsigned day;
        int64_t days;
    };
    // Example: 1970 to 1999 is 30 × 365 + 7 leap days = 10957 days; adding January's 31 days and
    // 28 more days gives 11016 for 2000-02-29.
    const Case cases[] = {
        {1970, 1, 1, 0},       {1969, 12, 31, -1},
        {2000, 2, 29, 11016},                         // a leap day of a century divisible by 400
        {2000, 3, 1, 11017},   {1900, 3, 1, -25508},  // 1900 had no 29 February
        {2024, 5, 7, 19850},   {9999, 12, 31, 2932896},
        {1, 1, 1, -719162},    {0, 1, 1, -719528},  // year 0 exists in the proleptic calendar
        {-1, 12, 31, -719529},
    };
    for (const Case& c : cases) {
        // Each case is checked forward, backward, and on a round trip through year_month_day.
        EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month;
        const auto date = CivilFromDays(c.days);
        ASSERT_TRUE(date) << c.days;
        EXPECT_EQ(*date, year_month_day(year(c.year), month(c.month), day(c.day))) << c.days;
        EXPECT_EQ(DaysFromCivil(*date), c.days);
    }
}

TEST(CivilDate, ADayPastTheMonthCountsOnIntoTheNext) {
    // February 2023 has 28 days, so the 31st is 3 days past the 28th (March 3); in leap year 2024
    // it is March 2, and April 31 is May 1.
    EXPECT_EQ(DaysFromCivil(2023, 2, 31), DaysFromCivil(2023, 3, 3));
    EXPECT_EQ(DaysFromCivil(2024, 2, 31), DaysFromCivil(2024, 3, 2));
    EXPECT_EQ(DaysFromCivil(2024, 4, 31), DaysFromCivil(2024, 5, 1));
}

// std::chrono::year spans -32767 to 32767. The 365 × 65536 + 11000 = 23931640 days below reach
// about year 67492, which lies 65536 years past a year near 1956.
TEST(CivilDate, DayCountsBeyondTheCalendarHaveNoDate) {
    const int64_t last = DaysFromCivil(static_cast<int>(year::max()), 12, 31);
    const int64_t first = DaysFromCivil(static_cast<int>(year::min()), 1, 1);
    EXPECT_TRUE(CivilFromDays(last));
    EXPECT_TRUE(CivilFromDays(first));
    EXPECT_FALSE(CivilFromDays(last + 1));
    EXPECT_FALSE(CivilFromDays(first - 1));
    // Far enough out that a narrow year field would wrap back to a plausible year.
    EXPECT_FALSE(CivilFromDays(INT64_C(365) * 65536 + 11000));
    // The extreme counts must be rejected without overflowing the arithmetic.
    EXPECT_FALSE(CivilFromDays(INT64_MAX));
    EXPECT_FALSE(CivilFromDays(INT64_MIN));
}

TEST(CivilDate, ValidDates) {
    struct Case {
        int year, month, day;
        bool valid;
    };
    // Month or day 257 would read as 1 if cut to 8 bits, so these cases must fail; year 40000 lies
    // beyond the calendar range.
    const Case cases[] = {
        {2024, 2, 29, true},   {2023, 2, 29, false}, {1900, 2, 29, false}, {2000, 2, 29, true},
        {2024, 4, 30, true},   {2024, 4, 31, false}, {2024, 12, 31, true}, {2024, 13, 1, false},
        {2024, 0, 1, false},   {2024, 1, 0, false},  {2024, 1, 32, false}, {2024, 257, 1, false},
        {2024, 1, 257, false}, {2024, -1, 1, false}, {40000, 1, 1, false}, {0, 1, 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidCivilDate(c.year, c.month, c.day), c.valid)
            << c.year << "-" << c.month << "-" << c.day;
}
