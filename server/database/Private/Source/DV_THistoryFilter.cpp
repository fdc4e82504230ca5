/*
 * Turns a client's KelSift filter into a DB_TFilterSet for history queries. Every set starts with
 * a test that excludes sub-tasks. Each criterion that yields a comparison is then added, followed
 * by And(). The queue attribute becomes an Or of step and workflow tests, and string rules become
 * equality or LIKE tests. Date rules become a greater-or-equal test against a threshold computed
 * from the current local time. A criterion that cannot be translated is dropped, and the rest of
 * the filter still applies.
 */
#include <database/DV_THistoryFilter.h>

#include <KelSys/DateTime.h>
#include <KelSys/FourCharCode.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TTime.h>

#include <map>

namespace {

using KelSys::MakeFourCharCode;

constexpr uint32_t kToday = MakeFourCharCode("toda");
constexpr uint32_t kSinceYesterday = MakeFourCharCode("syes");
constexpr uint32_t kThisWeek = MakeFourCharCode("thsw");
constexpr uint32_t kThisMonth = MakeFourCharCode("thsm");
constexpr uint32_t kWithin = MakeFourCharCode("wthn");
constexpr uint32_t kHours = MakeFourCharCode("hour");
constexpr uint32_t kDays = MakeFourCharCode("days");
constexpr uint32_t kWeeks = MakeFourCharCode("week");
constexpr uint32_t kMonths = MakeFourCharCode("mnth");

constexpr unsigned long kAttributeQueue = 2;

// The day at 00:00:00, local time.
KelSys::DateTime StartOfDay(const KelSys::Date& date) {
    return KelSys::DateTime(date, KelSys::Time(0, 0, 0, 0), KelSys::kTimeZoneLocal);
}

// Gives the seconds in one unit. An unknown unit counts as one second, so the interval is then
// taken as a number of seconds.
int64_t UnitSeconds(uint32_t unit) {
    switch (unit) {
        case kHours:
            return kHistorySecondsPerHour;
        case kDays:
            return kHistorySecondsPerDay;
        case kWeeks:
            return kHistorySecondsPerWeek;
        case kMonths:
            return kHistorySecondsPerMonth;
        default:
            return 1;
    }
}

// Now less interval x unit; invalid when that cannot be represented (the interval is the
// client's).
KelSys::DateTime Within(const KelSys::DateTime& now, int64_t interval, uint32_t unit) {
    int64_t span = 0;
    int64_t threshold = 0;
    // Example: interval 3 with kDays gives now minus 3 x kHistorySecondsPerDay. A product or
    // difference that overflows int64 gives an invalid DateTime, which DateTimeRuleToFilter turns
    // into no filter.
    if (__builtin_mul_overflow(interval, UnitSeconds(unit), &span) ||
        __builtin_sub_overflow(now.GetEpochTime(), span, &threshold))
        return KelSys::DateTime();
    return KelSys::DateTime::FromEpochTime(threshold, KelSys::kTimeZoneLocal);
}

KelSys::DateTime Threshold(const KelSift::DateTimeRule& rule) {
    const KelSys::DateTime now = KelSys::Convert(KelSys::DateTime::Now(), KelSys::kTimeZoneLocal);
    switch (rule.GetOperator()) {
        case kToday:
            return StartOfDay(KelSys::Date::Today());
        case kSinceYesterday:
            return StartOfDay(KelSys::Date::Yesterday());
        case kThisWeek: {
            const int day = now.GetDate().GetDayOfWeek();
            // Steps back day - 1 whole days before taking the date: a day number of 1 keeps today,
            // and 3 goes back two days. StartOfDay then sets the time to midnight.
            const KelSys::DateTime monday = KelSys::DateTime::FromEpochTime(
                now.GetEpochTime() - (day * kHistorySecondsPerDay - kHistorySecondsPerDay),
                KelSys::kTimeZoneLocal);
            return StartOfDay(monday.GetDate());
        }
        case kThisMonth: {
            const KelSys::Date today = KelSys::Date::Today();
            return StartOfDay(KelSys::Date(today.GetYear(), today.GetMonth(), 1));
        }
        case kWithin:
            return Within(now, rule.GetInterval(), rule.GetUnit());
        // Unknown operators give an invalid DateTime, so the criterion is dropped.
        default:
            return KelSys::DateTime();
    }
}

DB_TFilter Comparison(const NQ_TString& table, const NQ_TString& field, const char* op,
                      NQ_TAny value) {
    return DB_TFilter(table, field, NQ_TArray{NQ_TAny(NQ_TString(op))},
                      NQ_TArray{std::move(value)});
}

}  // namespace

void AddNoSubTaskFilter(DB_TFilterSet& set) {
    set.Add(Comparison(NQ_TString(""), NQ_TString("TaskType"), DB_kOperatorNotEqual,
                       NQ_TAny(NQ_TString("sub"))));
}

std::optional<DB_TFilter> StringRuleToFilter(const NQ_TString& table, const NQ_TString& field,
                                             const KelSift::StringRule& rule) {
    const int32_t op = rule.GetOperator();
    // Operators outside the range kContains to kIs are not translated.
    if (op < KelSift::StringRule::kContains || op > KelSift::StringRule::kIs) return std::nullopt;
    // "%" inside the client's text stays a wildcard: it can only widen the match.
    std::u16string text = rule.GetString();
    // Example: "abc" becomes "%abc%" for kContains, "%abc" for kEndsWith and "abc%" for
    // kBeginsWith. kIs keeps the text unchanged and compares with equality; every other accepted
    // operator uses LIKE.
    if (op == KelSift::StringRule::kContains || op == KelSift::StringRule::kEndsWith)
        text.insert(text.begin(), u'%');
    if (op == KelSift::StringRule::kContains || op == KelSift::StringRule::kBeginsWith)
        text.push_back(u'%');
    // An empty field means the attribute has no column, so the rule yields no filter.
    if (field.Empty()) return std::nullopt;
    return Comparison(table, field,
                      op == KelSift::StringRule::kIs ? DB_kOperatorEqual : DB_kOperatorLike,
                      NQ_TAny(NQ_TString(text)));
}

std::optional<DB_TFilter> DateTimeRuleToFilter(const NQ_TString& table, const NQ_TString& field,
                                               const KelSift::DateTimeRule& rule) {
    const KelSys::DateTime threshold = Threshold(rule);
    if (!threshold.IsValid()) return std::nullopt;
    const int64_t seconds = KelSys::Convert(threshold, KelSys::kTimeZoneLocal).GetEpochTime();
    if (field.Empty()) return std::nullopt;
    // Matches records at or after the threshold, whose seconds are taken in local time.
    return Comparison(table, field, DB_kOperatorGreaterOrEqual, NQ_TAny(NQ_TTime(seconds)));
}

std::optional<DB_TFilter> RuleToFilter(const NQ_TString& table, const NQ_TString& field,
                                       const KelSift::Rule& rule) {
    // Other rule types give no filter.
    switch (rule.GetType()) {
        case KelSift::DateTimeRule::kType:
            return DateTimeRuleToFilter(table, field,
                                        static_cast<const KelSift::DateTimeRule&>(rule));
        case KelSift::StringRule::kType:
            return StringRuleToFilter(table, field, static_cast<const KelSift::StringRule&>(rule));
        default:
            return std::nullopt;
    }
}

DB_TFilterSet TranslateHistoryFilter(const KelSift::Filter& filter) {
    DB_TFilterSet result;
    AddNoSubTaskFilter(result);
    // Maps client attribute numbers to history columns. Any other number gets an empty field and
    // is then dropped by the rule converters.
    const std::map<unsigned long, NQ_TString> fields = {{1, NQ_TString("FileName")},
                                                        {3, NQ_TString("Operator")},
                                                        {4, NQ_TString("OrderId")},
                                                        {5, NQ_TString("Started")}};
    const NQ_TString table("");
    for (const KelSift::Criterion& criterion : filter.GetCriteria()) {
        const KelSift::Rule& rule = criterion.GetRule();
        // The queue attribute with a string rule matches either the step name or the workflow
        // name. With a non-string rule it falls through to the map, which has no entry for 2, so
        // it is dropped.
        if (criterion.GetAttribute() == kAttributeQueue &&
            rule.GetType() == KelSift::StringRule::kType) {
            const auto& stringRule = static_cast<const KelSift::StringRule&>(rule);
            const auto step = StringRuleToFilter(table, NQ_TString("TaskNameLoc"), stringRule);
            const auto workflow = StringRuleToFilter(table, NQ_TString("TicketName"), stringRule);
            DB_TFilterSet either;
            if (step) either.Add(*step);
            if (workflow) either.Add(*workflow);
            // Or() is called only when both tests exist. When the operator is out of range neither
            // exists, and the group added below is empty.
            if (step && workflow) either.Or();
            result.Add(either);
            result.And();
            continue;
        }
        const auto field = fields.find(criterion.GetAttribute());
        const auto comparison =
            RuleToFilter(table, field == fields.end() ? NQ_TString("") : field->second, rule);
        if (comparison) {
            result.Add(*comparison);
            result.And();
        }
    }
    return result;
}
