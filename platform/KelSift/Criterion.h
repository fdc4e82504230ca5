// One condition of a filter: an attribute number and a rule on it. Copies share the rule,
// which no longer changes once it is in a criterion.
#pragma once

#include <KelSift/Rule.h>

#include <memory>

namespace KelSift {

class Criterion {
public:
    // Keeps a copy of the rule.
    Criterion(unsigned long attribute, const Rule& rule);
    Criterion(unsigned long attribute, std::unique_ptr<Rule> rule);

    unsigned long GetAttribute() const noexcept { return attribute_; }
    const Rule& GetRule() const noexcept { return *rule_; }

private:
    unsigned long attribute_;
    std::shared_ptr<const Rule> rule_;
};

}  // namespace KelSift
