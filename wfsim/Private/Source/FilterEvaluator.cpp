/*
 * Validates database-style filter sets and evaluates them against records. A filter set is a
 * postfix token list of filters, nested sets and "and"/"or" operator texts. Check walks it once,
 * limits depth, total tokens, tables, fields, operators and values, and throws a "Malformed
 * filter" exception at the first problem. Matches then evaluates a set with a bool stack, reading
 * record fields through a FieldReader. It expects the set to have passed Check, because it casts
 * operator tokens without testing them.
 */
#include <wfsim/FilterEvaluator.h>

#include <nqtypes/nqtypes.h>

#include <cmath>
#include <vector>

namespace WorkflowSim {

namespace {

// Every validation failure goes through here, so each error carries the "Malformed filter: "
// prefix.
[[noreturn]] void Refuse(const std::string& why) {
    NQ_THROW(NQ_EException(NQ_TString("Malformed filter: " + why)));
}

template <class Scalar>
bool ReadNumber(const NQ_TAny& value, long double& out) {
    if (auto* p = value.TryCast<Scalar>()) {
        out = static_cast<long double>(p->Value());
        return true;
    }
    return false;
}

// Tries each integer and floating class in turn and widens the first hit to long double, so an
// Int8 5 and a UInt64 5 compare equal in Compare.
bool Number(const NQ_TAny& value, long double& out) {
    return ReadNumber<NQ_TInt8>(value, out) || ReadNumber<NQ_TUInt8>(value, out) ||
           ReadNumber<NQ_TInt16>(value, out) || ReadNumber<NQ_TUInt16>(value, out) ||
           ReadNumber<NQ_TInt32>(value, out) || ReadNumber<NQ_TUInt32>(value, out) ||
           ReadNumber<NQ_TInt64>(value, out) || ReadNumber<NQ_TUInt64>(value, out) ||
           ReadNumber<NQ_TFloat>(value, out) || ReadNumber<NQ_TDouble>(value, out);
}

bool IsOperator(const NQ_TString& text, const char* op) {
    return text == NQ_TString(op);
}

// ASCII-only case folding for Like; bytes outside A-Z, including UTF-8 sequences, must match
// exactly.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Values whose size is their own: texts and the elements of lists.
void CheckValue(const NQ_TAny& value) {
    if (const auto* text = value.TryCast<NQ_TString>()) {
        if (text->Utf8().size() > FilterEvaluator::kMaxTextBytes) Refuse("value too long");
        return;
    }
    long double number;
    // Numbers, times and booleans need no size check; any other class, such as a list or dict, is
    // refused by name.
    if (Number(value, number) || value.Is<NQ_TTime>() || value.Is<NQ_TBool>()) return;
    Refuse(std::string("value of class ") + value.ClassName());
}

}  // namespace

FilterEvaluator::FilterEvaluator(std::set<std::string> tables, std::set<std::string> fields)
    : mTables(std::move(tables)), mFields(std::move(fields)) {}

const DB_TFilterSet& FilterEvaluator::CheckAny(const NQ_TAny& value) const {
    const auto* set = value.TryCast<DB_TFilterSet>();
    if (set == nullptr) Refuse("not a filter set");
    Check(*set);
    return *set;
}

void FilterEvaluator::Check(const DB_TFilterSet& set) const {
    // One counter is shared by every nested level, so kMaxTokens caps the whole tree, not each
    // set.
    uint32_t tokens = 0;
    CheckSet(set, 1, tokens);
}

void FilterEvaluator::CheckSet(const DB_TFilterSet& set, int depth, uint32_t& tokens) const {
    // The top set is depth 1, so at most kMaxDepth levels of nesting are accepted.
    if (depth > kMaxDepth) Refuse("nested too deeply");
    // Depth of the postfix stack: each operand pushes one, each operator takes two, gives one.
    uint32_t stack = 0;
    for (const NQ_TAny& token : set.Tokens()) {
        if (++tokens > kMaxTokens) Refuse("too many tokens");
        if (const auto* filter = token.TryCast<DB_TFilter>()) {
            CheckFilter(*filter);
            ++stack;
        } else if (const auto* nested = token.TryCast<DB_TFilterSet>()) {
            CheckSet(*nested, depth + 1, tokens);
            ++stack;
        } else if (const auto* text = token.TryCast<NQ_TString>()) {
            if (!IsOperator(*text, DB_kTokenAnd) && !IsOperator(*text, DB_kTokenOr))
                Refuse("unknown operator token");
            if (stack < 2) Refuse("operator without two operands");
            --stack;
        } else {
            Refuse("unknown token");
        }
    }
    // Example: [A, B, "and", C, "or"] moves the stack through 1, 2, 1, 2, 1 and passes, while [A,
    // B] ends at 2 and is refused. An empty set passes here and later matches everything.
    if (set.Size() != 0 && stack != 1) Refuse("operands without operators");
}

void FilterEvaluator::CheckFilter(const DB_TFilter& filter) const {
    // Table and field are checked independently against the sets given to the constructor, so any
    // listed field is accepted with any listed table.
    if (mTables.count(filter.Table().Utf8()) == 0) Refuse("unknown table " + filter.Table().Utf8());
    if (mFields.count(filter.Field().Utf8()) == 0) Refuse("unknown field " + filter.Field().Utf8());
    // MatchesFilter reads only Operators()[0], so exactly one operator is required and it must be
    // text.
    if (filter.Operators().Size() != 1) Refuse("a filter needs exactly one operator");
    const auto* op = filter.Operators()[0].TryCast<NQ_TString>();
    if (op == nullptr) Refuse("operator is not a text");
    const uint32_t values = filter.Values().Size();
    if (values > kMaxValues) Refuse("too many values");
    // "in" takes zero to kMaxValues candidates; the other four operators take exactly one value,
    // and like's value must be text because Like only matches text.
    if (IsOperator(*op, DB_kOperatorIn)) {
        // An empty candidate list simply matches nothing.
    } else if (IsOperator(*op, DB_kOperatorEqual) || IsOperator(*op, DB_kOperatorNotEqual) ||
               IsOperator(*op, DB_kOperatorGreaterOrEqual) || IsOperator(*op, DB_kOperatorLike)) {
        if (values != 1) Refuse("operator needs one value");
        if (IsOperator(*op, DB_kOperatorLike) && !filter.Values()[0].Is<NQ_TString>())
            Refuse("like needs a text");
    } else {
        Refuse("unknown operator");
    }
    // The "in" candidates go through the same per-value check as single values.
    for (const NQ_TAny& value : filter.Values()) CheckValue(value);
}

// An empty set yields true. Each operator pops two results and replaces them with their
// conjunction or disjunction.
bool FilterEvaluator::Matches(const DB_TFilterSet& set, const FieldReader& record) const {
    std::vector<bool> stack;
    for (const NQ_TAny& token : set.Tokens()) {
        if (const auto* filter = token.TryCast<DB_TFilter>()) {
            stack.push_back(MatchesFilter(*filter, record));
        } else if (const auto* nested = token.TryCast<DB_TFilterSet>()) {
            stack.push_back(Matches(*nested, record));
        } else {
            // Any token that is neither a filter nor a set is taken to be an operator text, which
            // Check has already ensured.
            const auto& op = NQ_DYNAMIC_CAST(NQ_TString, token);
            if (stack.size() < 2) Refuse("operator without two operands");
            const bool right = stack.back();
            stack.pop_back();
            const bool left = stack.back();
            stack.back() = IsOperator(op, DB_kTokenAnd) ? (left && right) : (left || right);
        }
    }
    return stack.empty() ? true : stack.back();
}

bool FilterEvaluator::MatchesFilter(const DB_TFilter& filter, const FieldReader& record) const {
    // The record is read by field name only; the filter's table plays no part in matching.
    const NQ_TAny value = record(filter.Field().Utf8());
    const auto& op = NQ_DYNAMIC_CAST(NQ_TString, filter.Operators()[0]);
    const NQ_TArray& values = filter.Values();
    bool result = false;
    if (IsOperator(op, DB_kOperatorIn)) {
        for (const NQ_TAny& candidate : values) {
            if (Compare(value, candidate) == 0) {
                result = true;
                break;
            }
        }
    } else if (IsOperator(op, DB_kOperatorLike)) {
        const auto* text = value.TryCast<NQ_TString>();
        result =
            text != nullptr && Like(text->Utf8(), NQ_DYNAMIC_CAST(NQ_TString, values[0]).Utf8());
    } else {
        // Equal needs a comparable pair with order 0. Not-equal and greater-or-equal also fail
        // when the types cannot be compared, so a text field tested against a number is false for
        // all three before Negate.
        const std::optional<int> order = Compare(value, values[0]);
        if (IsOperator(op, DB_kOperatorEqual))
            result = order == 0;
        else if (IsOperator(op, DB_kOperatorNotEqual))
            result = order.has_value() && *order != 0;
        else
            result = order.has_value() && *order >= 0;
    }
    // Negate inverts the result after comparison, so a negated equal on mismatched types is true.
    return filter.Negate() ? !result : result;
}

// Compares only like with like: texts byte-wise, times, booleans (false before true), or any two
// numbers. Every other pairing, and any NaN, gives no order.
std::optional<int> FilterEvaluator::Compare(const NQ_TAny& a, const NQ_TAny& b) {
    if (const auto* ta = a.TryCast<NQ_TString>()) {
        const auto* tb = b.TryCast<NQ_TString>();
        if (tb == nullptr) return std::nullopt;
        const int c = ta->Utf8().compare(tb->Utf8());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (const auto* ta = a.TryCast<NQ_TTime>()) {
        const auto* tb = b.TryCast<NQ_TTime>();
        if (tb == nullptr) return std::nullopt;
        return *ta < *tb ? -1 : (*ta == *tb ? 0 : 1);
    }
    if (const auto* ba = a.TryCast<NQ_TBool>()) {
        const auto* bb = b.TryCast<NQ_TBool>();
        if (bb == nullptr) return std::nullopt;
        return int(ba->Value()) - int(bb->Value());
    }
    long double na, nb;
    if (Number(a, na) && Number(b, nb)) {
        if (std::isnan(na) || std::isnan(nb)) return std::nullopt;
        return na < nb ? -1 : (na > nb ? 1 : 0);
    }
    return std::nullopt;
}

bool FilterEvaluator::Like(const std::string& text, const std::string& pattern) {
    // Greedy matching with one back-up point: linear in practice, never exponential. Only "%"
    // is a wildcard; "_" stands for itself (file names often hold it).
    size_t t = 0, p = 0, starP = std::string::npos, starT = 0;
    // Example: pattern "a%c" against "abXc". First a matches a. Then % records starP=1 and
    // starT=1. Then c fails against b and then X, and each failure retries one byte later in the
    // text. Finally c matches the last c, p reaches the end, and the result is true.
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '%') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() &&
                   Lower(pattern[p]) == Lower(text[t])) {
            ++t;
            ++p;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '%') ++p;
    return p == pattern.size();
}

}  // namespace WorkflowSim
