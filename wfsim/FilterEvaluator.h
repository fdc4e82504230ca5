#pragma once

#include <dbfilter/DB_TFilterSet.h>

#include <nqtypes/NQ_TAny.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace WorkflowSim {

// Evaluates a packed query filter against records, as data: the set is checked first
// (known tables and fields, the five operators, operand and operator counts, nesting,
// sizes), then run on a stack machine per record. Nothing is ever turned into query text.
class FilterEvaluator {
public:
    static constexpr int kMaxDepth = 8;
    static constexpr uint32_t kMaxTokens = 512;
    static constexpr uint32_t kMaxValues = 4096;
    static constexpr size_t kMaxTextBytes = 4096;

    // Answers a record's value of a field (NQ_TAny::Illegal when it has none).
    using FieldReader = std::function<NQ_TAny(const std::string& field)>;

    // Tables a filter may name (the empty table is listed when allowed) and its fields.
    FilterEvaluator(std::set<std::string> tables, std::set<std::string> fields);

    // Throws NQ_EException naming the fault.
    void Check(const DB_TFilterSet& set) const;
    // Checks the value's class, then the set.
    const DB_TFilterSet& CheckAny(const NQ_TAny& value) const;
    // An empty set (top level or nested) is true. The set must have passed Check.
    bool Matches(const DB_TFilterSet& set, const FieldReader& record) const;

    // Orders two values as data: texts by bytes, integers and floating point numbers by
    // value, times, booleans; nullopt for values that cannot be compared.
    static std::optional<int> Compare(const NQ_TAny& a, const NQ_TAny& b);
    // SQL-like pattern: "%" any run, "_" one character, ASCII letters without case.
    static bool Like(const std::string& text, const std::string& pattern);

private:
    void CheckSet(const DB_TFilterSet& set, int depth, uint32_t& tokens) const;
    void CheckFilter(const DB_TFilter& filter) const;
    bool MatchesFilter(const DB_TFilter& filter, const FieldReader& record) const;

    std::set<std::string> mTables;
    std::set<std::string> mFields;
};

}  // namespace WorkflowSim
