// A filter: criteria in order, all of which a match must meet. Saved as a preferences group:
//
//   Filter {
//     Criterion {
//       Attribute=1
//       RuleType=strr
//       Rule {
//         Operator=0
//         String=annual report
//       }
//     }
//   }
//
// A criterion whose rule type the rule factory does not know, or whose settings do not
// read, is left out of a restored filter.
#pragma once

#include <KelSift/Criterion.h>

#include <cstddef>
#include <vector>

namespace KelSys {
class PreferencesGroup;
}

namespace KelSift {

class Filter {
public:
    // Criteria beyond this are not restored.
    static constexpr std::size_t kMaxCriteria = 256;

    Filter() = default;

    void AddCriterion(const Criterion& criterion) { criteria_.push_back(criterion); }
    const std::vector<Criterion>& GetCriteria() const noexcept { return criteria_; }
    void Clear() { criteria_.clear(); }

    // Appends a "Filter" group to the given group.
    void Save(KelSys::PreferencesGroup& group) const;
    // Replaces the criteria by those of the group's first "Filter" child. False when it has
    // none or a criterion had to be left out; the criteria that read are kept.
    bool Restore(const KelSys::PreferencesGroup& group);

private:
    std::vector<Criterion> criteria_;
};

}  // namespace KelSift
