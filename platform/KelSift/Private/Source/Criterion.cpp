/*
 * Builds a criterion from a copy of a rule or from a handed-over rule, and refuses a null one.
 */
#include <KelSift/Criterion.h>

#include <stdexcept>

namespace KelSift {

Criterion::Criterion(unsigned long attribute, const Rule& rule)
    : attribute_(attribute), rule_(rule.Copy()) {}

Criterion::Criterion(unsigned long attribute, std::unique_ptr<Rule> rule)
    : attribute_(attribute), rule_(std::move(rule)) {
    // The check comes after the move, so a criterion with a null rule is never constructed.
    if (!rule_) throw std::invalid_argument("a criterion needs a rule");
}

}  // namespace KelSift
