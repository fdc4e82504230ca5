// The assistant's filters as HistoryServer filter sets, on a fixed clock and time zone.
#include <database/DV_THistoryFilter.h>

#include <KelSift/Criterion.h>
#include <KelSys/DateTime.h>
#include <KelSys/FourCharCode.h>
#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using KelSys::MakeFourCharCode;

// Central European time: thresholds at local midnight are 23:00 (UTC) the day before.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";
// Wednesday 2026-12-16 15:30:45 local time.
constexpr int64_t kWednesday = 1797431445;
// Friday 2026-12-18 00:30:00 local time, still Thursday in UTC.
constexpr int64_t kFridayAfterMidnight = 1797550200;

// A boolean rule of the job service: a type the translation does not know.
class BooleanRule : public KelSift::Rule {
public:
    // The rule's type is "blnr". Write and Read do nothing, and Copy makes a fresh rule. The
    // translation must drop such a criterion, so the expected text is kNoSub.
    BooleanRule() : Rule(MakeFourCharCode("blnr")) {}
    void Write(KelSys::PreferencesGroup&) const override {}
    bool Read(const KelSys::PreferencesGroup&) override { return true; }
    std::unique_ptr<Rule> Copy() const override { return std::make_unique<BooleanRule>(); }
};

// Declared ahead because Describe and DescribeSet call each other for nested sets.
std::string Describe(const NQ_TAny& token);

// The token descriptions are joined by single spaces, and an empty set gives "".
std::string DescribeSet(const DB_TFilterSet& set) {
    std::string text;
    for (const NQ_TAny& token : set.Tokens()) {
        if (!text.empty()) text += " ";
        text += Describe(token);
    }
    return text;
}

// "Field op value" with times as UTC text; nested sets in brackets.
std::string Describe(const NQ_TAny& token) {
    // Table, field, operators and values are concatenated with no separators added. Any spaces in
    // the expected strings therefore come from the operator texts themselves.
    if (const auto* filter = token.TryCast<DB_TFilter>()) {
        std::string text = filter->Table().Utf8() + filter->Field().Utf8();
        for (const NQ_TAny& op : filter->Operators())
            text += NQ_DYNAMIC_CAST(NQ_TString, op).Utf8();
        for (const NQ_TAny& value : filter->Values()) {
            // Times are formatted as UTC with a trailing Z, which is why local midnight in CET
            // shows up as 23:00 of the day before.
            if (const auto* time = value.TryCast<NQ_TTime>())
                text += time->Format("%Y-%m-%dT%H:%M:%SZ").Utf8();
            else
                text += NQ_DYNAMIC_CAST(NQ_TString, value).Utf8();
        }
        if (filter->Negate()) text = "NOT " + text;
        return text;
    }
    // Nested sets are wrapped in parentheses. Any other token is treated as a string and shown in
    // brackets; the connectives appear this way after their operands, as in "a b [ OR ]".
    if (const auto* set = token.TryCast<DB_TFilterSet>()) return "(" + DescribeSet(*set) + ")";
    return "[" + NQ_DYNAMIC_CAST(NQ_TString, token).Utf8() + "]";
}

class HistoryFilterTranslation : public ::testing::Test {
protected:
    // TZ is set and tzset is called before anything converts local time, so thresholds use CET
    // whatever the host zone is. The clock is then fixed at kWednesday for every test in the
    // fixture.
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        if (zone != nullptr) mZone = zone;
        ::setenv("TZ", kZone, 1);
        ::tzset();
        SetNow(kWednesday);
    }
    // TearDown clears the fake clock and restores the saved TZ, or unsets TZ if none was saved, so
    // later tests see the host settings again.
    void TearDown() override {
        KelSys::DateTime::SetClockForTesting({});
        if (mZone.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", mZone.c_str(), 1);
        ::tzset();
    }
    // The test clock reports milliseconds, so seconds are multiplied by 1000.
    static void SetNow(int64_t seconds) {
        KelSys::DateTime::SetClockForTesting([seconds] { return seconds * 1000; });
    }

    std::string mZone;
};

// name labels a failure, criteria are added in their order, and tokens is the expected DescribeSet
// text.
struct Case {
    const char* name;
    std::vector<KelSift::Criterion> criteria;
    std::string tokens;
};

// From the cases, attribute 1 is FileName, 2 the queue (TaskNameLoc or TicketName), 3 Operator, 4
// OrderId and 5 Started; 0, 6 and 7 are dropped. String ops 0 to 3 give %x%, x%, %x and =.
KelSift::Criterion Text(unsigned long attribute, int32_t op, const std::u16string& text) {
    return KelSift::Criterion(attribute, KelSift::StringRule(op, text));
}

// The array reference accepts only a four-letter literal plus its terminator. Interval and unit
// default to 0.
KelSift::Criterion Date(unsigned long attribute, const char (&op)[5], int64_t interval = 0,
                        uint32_t unit = 0) {
    return KelSift::Criterion(attribute,
                              KelSift::DateTimeRule(MakeFourCharCode(op), interval, unit));
}

// Every translation starts with this token, even for an empty filter. Any criterion the
// translation drops therefore leaves only this text.
constexpr const char* kNoSub = "TaskType != sub";

// Traced from Wednesday 15:30:45 CET (14:30:45 UTC). "within 2 hours" gives 12:30:45Z, an unknown
// unit counts as seconds (45 s gives 14:30:00Z), a month is 30 days, a negative interval lies in
// the future, and intervals whose seconds overflow int64 drop the criterion. An unknown queue
// operator still leaves an empty "()" set.
TEST_F(HistoryFilterTranslation, TableOfCriteria) {
    const uint32_t days = MakeFourCharCode("days");
    const Case cases[] = {
        {"empty filter", {}, kNoSub},
        {"file name contains",
         {Text(1, 0, u"brochure")},
         "TaskType != sub FileName like %brochure% [ AND ]"},
        {"begins with, ends with, is",
         {Text(1, 1, u"a"), Text(3, 2, u"@lindenhof"), Text(4, 3, u"LH-2012")},
         "TaskType != sub FileName like a% [ AND ] Operator like %@lindenhof [ AND ] "
         "OrderId = LH-2012 [ AND ]"},
        {"queue begins with",
         {Text(2, 1, u"Pre")},
         "TaskType != sub (TaskNameLoc like Pre% TicketName like Pre% [ OR ]) [ AND ]"},
        {"queue with an unknown operator", {Text(2, 4, u"x")}, "TaskType != sub () [ AND ]"},
        {"file name with an unknown operator", {Text(1, 4, u"x"), Text(1, -1, u"x")}, kNoSub},
        {"percent stays a wildcard",
         {Text(1, 3, u"50%_off")},
         "TaskType != sub FileName = 50%_off [ AND ]"},
        {"queue with a date rule", {Date(2, "toda")}, kNoSub},
        {"the service's own criterion", {Text(6, 3, u"VessaQueue")}, kNoSub},
        {"a boolean rule", {KelSift::Criterion(1, BooleanRule())}, kNoSub},
        {"unknown attribute", {Text(0, 0, u"x"), Text(7, 0, u"x")}, kNoSub},
        {"today", {Date(5, "toda")}, "TaskType != sub Started >= 2026-12-15T23:00:00Z [ AND ]"},
        {"since yesterday",
         {Date(5, "syes")},
         "TaskType != sub Started >= 2026-12-14T23:00:00Z [ AND ]"},
        {"this week from Wednesday",
         {Date(5, "thsw")},
         "TaskType != sub Started >= 2026-12-13T23:00:00Z [ AND ]"},
        {"this month",
         {Date(5, "thsm")},
         "TaskType != sub Started >= 2026-11-30T23:00:00Z [ AND ]"},
        {"within 2 hours",
         {Date(5, "wthn", 2, MakeFourCharCode("hour"))},
         "TaskType != sub Started >= 2026-12-16T12:30:45Z [ AND ]"},
        {"within 2 days",
         {Date(5, "wthn", 2, days)},
         "TaskType != sub Started >= 2026-12-14T14:30:45Z [ AND ]"},
        {"within 1 week",
         {Date(5, "wthn", 1, MakeFourCharCode("week"))},
         "TaskType != sub Started >= 2026-12-09T14:30:45Z [ AND ]"},
        {"within 1 month of 30 days",
         {Date(5, "wthn", 1, MakeFourCharCode("mnth"))},
         "TaskType != sub Started >= 2026-11-16T14:30:45Z [ AND ]"},
        {"within 45 of an unknown unit: seconds",
         {Date(5, "wthn", 45, MakeFourCharCode("fort"))},
         "TaskType != sub Started >= 2026-12-16T14:30:00Z [ AND ]"},
        {"within a negative interval lies ahead",
         {Date(5, "wthn", -1, days)},
         "TaskType != sub Started >= 2026-12-17T14:30:45Z [ AND ]"},
        {"2^62 weeks cannot be represented",
         {Date(5, "wthn", int64_t(1) << 62, MakeFourCharCode("week"))},
         kNoSub},
        {"the largest interval in seconds cannot be represented",
         {Date(5, "wthn", std::numeric_limits<int64_t>::min(), 0)},
         kNoSub},
        {"an unknown date operator", {Date(5, "next")}, kNoSub},
        {"date rules on other fields",
         {Date(1, "toda"), Date(3, "toda"), Date(4, "toda")},
         "TaskType != sub FileName >= 2026-12-15T23:00:00Z [ AND ] Operator >= "
         "2026-12-15T23:00:00Z [ AND ] OrderId >= 2026-12-15T23:00:00Z [ AND ]"},
        {"criteria keep their order",
         {Date(5, "wthn", 2, days), Text(2, 0, u"Proof"), Text(1, 0, u"poster")},
         "TaskType != sub Started >= 2026-12-14T14:30:45Z [ AND ] (TaskNameLoc like %Proof% "
         "TicketName like %Proof% [ OR ]) [ AND ] FileName like %poster% [ AND ]"},
    };
    // Each case gets a fresh Filter, and its name goes into the failure message.
    for (const Case& c : cases) {
        KelSift::Filter filter;
        for (const auto& criterion : c.criteria) filter.AddCriterion(criterion);
        EXPECT_EQ(DescribeSet(TranslateHistoryFilter(filter)), c.tokens) << c.name;
    }
}

// At Friday 00:30 CET it is still Thursday 23:30 UTC. "today" must give Friday's local midnight
// (2026-12-17T23:00Z), which shows that days follow the local date, not the UTC date.
TEST_F(HistoryFilterTranslation, DayThresholdsFollowTheLocalDate) {
    SetNow(kFridayAfterMidnight);
    const struct {
        KelSift::Criterion criterion;
        const char* threshold;
    } cases[] = {
        {Date(5, "toda"), "2026-12-17T23:00:00Z"},
        {Date(5, "syes"), "2026-12-16T23:00:00Z"},
        {Date(5, "thsw"), "2026-12-13T23:00:00Z"},
        {Date(5, "thsm"), "2026-11-30T23:00:00Z"},
    };
    for (const auto& c : cases) {
        KelSift::Filter filter;
        filter.AddCriterion(c.criterion);
        EXPECT_EQ(DescribeSet(TranslateHistoryFilter(filter)),
                  std::string(kNoSub) + " Started >= " + c.threshold + " [ AND ]")
            << c.threshold;
    }
}

// Monday 00:00, Monday 08:00 and Sunday 23:59 all map to Monday 00:00 local (13 Dec 23:00Z). One
// second before Monday falls in the previous week (6 Dec 23:00Z).
TEST_F(HistoryFilterTranslation, WeekStartsOnMonday) {
    // Monday 2026-12-14 00:00 local, Monday 08:00 and Sunday 2026-12-20 23:59.
    constexpr int64_t kMonday = 1797202800;
    const struct {
        int64_t now;
        const char* threshold;
    } cases[] = {{kMonday, "2026-12-13T23:00:00Z"},
                 {kMonday + 8 * 3600, "2026-12-13T23:00:00Z"},
                 {kMonday + 7 * 86400 - 60, "2026-12-13T23:00:00Z"},
                 {kMonday - 1, "2026-12-06T23:00:00Z"}};
    for (const auto& c : cases) {
        SetNow(c.now);
        KelSift::Filter filter;
        filter.AddCriterion(Date(5, "thsw"));
        EXPECT_EQ(DescribeSet(TranslateHistoryFilter(filter)),
                  std::string(kNoSub) + " Started >= " + c.threshold + " [ AND ]")
            << c.now;
    }
}

// An empty field name gives an empty result from both rule converters. With a table, RuleToFilter
// keeps the table and the non-ASCII value unchanged, and the "is" operator (3) is not negated.
TEST(HistoryFilterRules, EmptyFieldNameGivesNothing) {
    EXPECT_FALSE(StringRuleToFilter(NQ_TString(""), NQ_TString(""), KelSift::StringRule(3, u"x")));
    EXPECT_FALSE(DateTimeRuleToFilter(NQ_TString(""), NQ_TString(""),
                                      KelSift::DateTimeRule(MakeFourCharCode("toda"), 0, 0)));
    const auto filter = RuleToFilter(NQ_TString("History"), NQ_TString("FileName"),
                                     KelSift::StringRule(3, u"ä.pdf"));
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->Table(), NQ_TString("History"));
    EXPECT_EQ(filter->Values(), NQ_TArray{NQ_TAny(NQ_TString(u"ä.pdf"))});
    EXPECT_FALSE(filter->Negate());
}

// Packing and unpacking the translated set must keep every token, nested sets included, so the two
// descriptions match.
TEST(HistoryFilterRules, TranslatedSetPacksAndUnpacks) {
    KelSift::Filter filter;
    filter.AddCriterion(Text(2, 0, u"Proof"));
    filter.AddCriterion(Text(1, 3, u"poster.pdf"));
    const DB_TFilterSet set = TranslateHistoryFilter(filter);
    const NQ_TAny back = NQ_UnpackValue(NQ_PackValue(NQ_TAny(set)));
    EXPECT_EQ(DescribeSet(NQ_DYNAMIC_CAST(DB_TFilterSet, back)), DescribeSet(set));
}

}  // namespace
