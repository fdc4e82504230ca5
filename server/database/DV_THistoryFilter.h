// The parameter assistant's filter (criteria on file name, queue, user, MIS job ID and date)
// as a HistoryServer filter set. A pure function of the filter and KelSys::DateTime::Now: the
// client's texts and times become comparison values only.
#pragma once

#include <dbfilter/DB_TFilterSet.h>

#include <KelSift/DateTimeRule.h>
#include <KelSift/Filter.h>
#include <KelSift/Rule.h>
#include <KelSift/StringRule.h>

#include <cstdint>
#include <optional>

// Seconds of the `wthn` units; any other unit counts seconds.
inline constexpr int64_t kHistorySecondsPerHour = 3600;
inline constexpr int64_t kHistorySecondsPerDay = 86400;
inline constexpr int64_t kHistorySecondsPerWeek = 604800;
inline constexpr int64_t kHistorySecondsPerMonth = 30 * kHistorySecondsPerDay;

// The no-sub-task comparison first, then per contributing criterion its operand and " AND ".
DB_TFilterSet TranslateHistoryFilter(const KelSift::Filter& filter);
// Adds "TaskType" " != " "sub".
void AddNoSubTaskFilter(DB_TFilterSet& set);
// By the rule's type; none for a type other than string and date-time rules.
std::optional<DB_TFilter> RuleToFilter(const NQ_TString& table, const NQ_TString& field,
                                       const KelSift::Rule& rule);
// " like " with "%" (contains, begins with, ends with) or " = " (is); none for another
// operator or an empty field name.
std::optional<DB_TFilter> StringRuleToFilter(const NQ_TString& table, const NQ_TString& field,
                                             const KelSift::StringRule& rule);
// field " >= " threshold; none for an unknown operator, a threshold that cannot be
// represented or an empty field name.
std::optional<DB_TFilter> DateTimeRuleToFilter(const NQ_TString& table, const NQ_TString& field,
                                               const KelSift::DateTimeRule& rule);
