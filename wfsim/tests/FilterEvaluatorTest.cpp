/*
 * Tests the FilterEvaluator and RecordQuery against four fixed task rows. The checks cover which
 * rows a DB_TFilterSet selects, which sets Check refuses, the LIKE matcher's rules and running
 * time, and sorting by signed column numbers. A filter set is written in postfix order: Add pushes
 * an operand, and And or Or combine the two operands before it. For example, Add(a), Add(b), Or(),
 * Add(c), And() means (a or b) and c.
 */
#include <wfsim/FilterEvaluator.h>
#include <wfsim/RecordQuery.h>

#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using WorkflowSim::FilterEvaluator;
using WorkflowSim::RecordQuery;

namespace {

NQ_TAny S(const char* text) {
    return NQ_TAny(NQ_TString(text));
}

// Operator words carry their surrounding spaces, such as " = ", and go in a one-element array. The
// negate flag inverts the filter's result.
DB_TFilter F(const char* field, const char* op, std::initializer_list<NQ_TAny> values,
             bool negate = false, const char* table = "") {
    DB_TFilter filter(NQ_TString(table), NQ_TString(field), NQ_TArray{S(op)}, NQ_TArray(values));
    filter.SetNegate(negate);
    return filter;
}

// Columns: ID, TaskType, FileName, Started, Parents.
const std::vector<std::string> kColumns = {"ID", "TaskType", "FileName", "Started", "Parents"};

// The rows are built to catch specific cases. t2 is a "sub" child of t1 whose file name differs
// only in case. t3's name has a literal underscore and t4's has a literal percent sign. The
// Started times run 1000 to 4000.
std::vector<NQ_TArray> Rows() {
    auto row = [](const char* id, const char* type, const char* file, int64_t started,
                  const char* parent) {
        return NQ_TArray{S(id), S(type), S(file), NQ_TAny(NQ_TTime(started)), S(parent)};
    };
    return {row("t1", "Preflight", "Brochure.pdf", 1000, ""),
            row("t2", "sub", "brochure.pdf", 2000, "t1"),
            row("t3", "Proofing", "poster_a1.pdf", 3000, ""),
            row("t4", "Preflight", "menu%card.pdf", 4000, "")};
}

std::string Selected(const RecordQuery& query, const DB_TFilterSet& set) {
    // Check runs first, so a set the evaluator refuses makes the test throw instead of quietly
    // selecting nothing.
    query.Evaluator().Check(set);
    std::string ids;
    for (const auto& row : Rows()) {
        // The result lists matching IDs in row order, each followed by a space, for example "t1 t3
        // t4 ".
        if (query.Matches(set, row)) ids += NQ_DYNAMIC_CAST(NQ_TString, row[0]).Utf8() + " ";
    }
    return ids;
}

}  // namespace

TEST(FilterEvaluator, FilterSetsSelectExactlyTheirRows) {
    const RecordQuery query({"", "History"}, kColumns);
    struct Case {
        const char* name;
        DB_TFilterSet set;
        const char* expected;
    };
    std::vector<Case> cases;
    auto one = [](const DB_TFilter& f) {
        DB_TFilterSet s;
        s.Add(f);
        return s;
    };
    cases.push_back({"empty set", DB_TFilterSet(), "t1 t2 t3 t4 "});
    cases.push_back(
        {"not sub by negation", one(F("TaskType", " = ", {S("sub")}, true)), "t1 t3 t4 "});
    cases.push_back({"not sub by !=", one(F("TaskType", " != ", {S("sub")})), "t1 t3 t4 "});
    cases.push_back({"like, no case", one(F("FileName", " like ", {S("%BROCHURE%")})), "t1 t2 "});
    // "_" is not a wildcard, so this pattern would need a literal "_" where "poster_a1.pdf" has
    // "1", and no row matches.
    cases.push_back({"like: _ is no wildcard", one(F("FileName", " like ", {S("poster_a_.pdf")})), ""});
    cases.push_back({"like: _ stands for itself", one(F("FileName", " like ", {S("poster_a1%")})), "t3 "});
    cases.push_back({"like: _ matches _", one(F("FileName", " like ", {S("%r_a1.pdf")})), "t3 "});
    cases.push_back({"begins with", one(F("FileName", " like ", {S("menu%")})), "t4 "});
    cases.push_back({">= a time", one(F("Started", " >= ", {NQ_TAny(NQ_TTime(3000))})), "t3 t4 "});
    cases.push_back({"in", one(F("ID", " in ", {S("t4"), S("t2"), S("nope")})), "t2 t4 "});
    cases.push_back({"in nothing", one(F("ID", " in ", {})), ""});
    // Text is never converted for comparison, so the string "3000" does not equal the time 3000.
    cases.push_back({"time against text", one(F("Started", " = ", {S("3000")})), ""});
    {
        DB_TFilterSet s;  // (Proofing or menu%) and top level
        s.Add(F("TaskType", " = ", {S("Proofing")}));
        s.Add(F("FileName", " like ", {S("menu%")}));
        s.Or();
        s.Add(F("Parents", " = ", {S("")}));
        s.And();
        cases.push_back({"or then and", s, "t3 t4 "});
    }
    {
        DB_TFilterSet nested;
        nested.Add(F("FileName", " like ", {S("poster%")}));
        nested.Add(F("TaskType", " like ", {S("pre%")}));
        nested.Or();
        DB_TFilterSet s;
        s.Add(F("TaskType", " != ", {S("sub")}));
        s.Add(nested);
        s.And();
        // This set means: not "sub", and (poster% or pre%), and Started >= 2000. t1 fails only the
        // time test, so the result is t3 (3000) and t4 (4000).
        s.Add(F("Started", " >= ", {NQ_TAny(NQ_TTime(2000))}));
        s.And();
        cases.push_back({"nested or", s, "t3 t4 "});
    }
    {
        DB_TFilterSet s;
        s.Add(F("TaskType", " != ", {S("sub")}));
        s.Add(DB_TFilterSet());
        s.And();
        cases.push_back({"empty nested set is true", s, "t1 t3 t4 "});
    }
    for (const auto& c : cases) EXPECT_EQ(Selected(query, c.set), c.expected) << c.name;
}

TEST(FilterEvaluator, HostileSetsAreRefused) {
    const FilterEvaluator evaluator({"", "History"}, {"ID", "FileName"});
    struct Case {
        const char* name;
        DB_TFilterSet set;
    };
    std::vector<Case> cases;
    auto one = [](const DB_TFilter& f) {
        DB_TFilterSet s;
        s.Add(f);
        return s;
    };
    cases.push_back({"unknown field", one(F("Password", " = ", {S("x")}))});
    // Only the tables given to the evaluator, "" and "History", are accepted; any other table name
    // is refused.
    cases.push_back({"unknown table", one(F("ID", " = ", {S("x")}, false, "sqlite_master"))});
    cases.push_back({"unused operator", one(F("ID", " < ", {S("x")}))});
    cases.push_back({"operator as query text", one(F("ID", " = 1 OR 1 = ", {S("x")}))});
    cases.push_back({"two values for =", one(F("ID", " = ", {S("x"), S("y")}))});
    cases.push_back({"like on a number", one(F("ID", " like ", {NQ_TAny(NQ_TInt32(1))}))});
    cases.push_back(
        {"huge text", one(F("ID", " = ", {NQ_TAny(NQ_TString(std::string(5000, 'a')))}))});
    cases.push_back({"a dict value", one(F("ID", " = ", {NQ_TAny(NQ_TDict())}))});
    {
        NQ_TArray many;
        // This adds kMaxValues + 1 values, one more than the limit.
        for (uint32_t i = 0; i <= FilterEvaluator::kMaxValues; ++i) many.Append(S("v"));
        cases.push_back({"too many values", one(DB_TFilter(NQ_TString(""), NQ_TString("ID"),
                                                           NQ_TArray{S(" in ")}, many))});
    }
    {
        DB_TFilterSet s;
        s.Add(F("ID", " = ", {S("x")}));
        s.Add(F("ID", " = ", {S("y")}));
        cases.push_back({"operands without operator", s});
        DB_TFilterSet t;
        t.Add(F("ID", " = ", {S("x")}));
        t.And();
        cases.push_back({"operator without operands", t});
    }
    {
        DB_TFilterSet deep;
        deep.Add(F("ID", " = ", {S("x")}));
        // Wraps the single filter in kMaxDepth further sets.
        for (int i = 0; i < FilterEvaluator::kMaxDepth; ++i) {
            DB_TFilterSet outer;
            outer.Add(deep);
            deep = outer;
        }
        cases.push_back({"nested too deeply", deep});
    }
    {
        DB_TFilterSet wide;
        wide.Add(F("ID", " = ", {S("x")}));
        // Ends up with 1 + kMaxTokens filters and kMaxTokens Or operators.
        for (uint32_t i = 0; i < FilterEvaluator::kMaxTokens; ++i) {
            wide.Add(F("ID", " = ", {S("x")}));
            wide.Or();
        }
        cases.push_back({"too many tokens", wide});
    }
    for (const auto& c : cases) EXPECT_THROW(evaluator.Check(c.set), NQ_EException) << c.name;
    // CheckAny refuses a value that is not a filter set, and accepts an empty set.
    EXPECT_THROW(evaluator.CheckAny(NQ_TAny(NQ_TDict())), NQ_EException);
    EXPECT_NO_THROW(evaluator.CheckAny(NQ_TAny(DB_TFilterSet())));
}

TEST(FilterEvaluator, LikeIsLinearAndExact) {
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    } cases[] = {
        {"abc", "abc", true}, {"abc", "ABC", true},
        {"abc", "ab", false}, {"abc", "%", true},
        {"", "%", true},      {"", "_", false},
        {"abc", "a%c", true}, {"abxc", "a_c", false},
        {"a%c", "a%c", true}, {"aaaa", "%a%a%a%a%a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FilterEvaluator::Like(c.text, c.pattern), c.match)
            << c.text << " ~ " << c.pattern;
    // Many wildcards over a long text must not explode.
    const std::string text(4000, 'a');
    // A matcher that backtracked over every way to split 4000 characters among 200 wildcards would
    // take exponential time. This call must return false quickly.
    EXPECT_FALSE(FilterEvaluator::Like(text, std::string(200, '%') + "b"));
}

TEST(RecordQuery, SortsByColumnNumbersBothWays) {
    const RecordQuery query({""}, kColumns);
    auto rows = Rows();
    // Column numbers count from 0, so column 3 is Started, and the sign gives the direction. -3
    // sorts Started descending, putting t4 (4000) first; 3 sorts it ascending, putting t1 (1000)
    // first.
    query.Sort(rows, NQ_TAny(NQ_TArray{NQ_TAny(NQ_TInt16(-3))}));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, rows.front()[0]), NQ_TString("t4"));
    query.Sort(rows, NQ_TAny(NQ_TArray{NQ_TAny(NQ_TInt16(3))}));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, rows.front()[0]), NQ_TString("t1"));
    // A column number past the end, or a column given as text instead of a number, is refused with
    // NQ_EException.
    EXPECT_THROW(query.Sort(rows, NQ_TAny(NQ_TArray{NQ_TAny(NQ_TInt16(99))})), NQ_EException);
    EXPECT_THROW(query.Sort(rows, NQ_TAny(NQ_TArray{S("3")})), NQ_EException);
}
