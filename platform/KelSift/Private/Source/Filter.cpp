/*
 * Writes a filter as nested preferences groups and reads it back, building each rule through the
 * process-wide factory from its stored type code. For each criterion, Save writes the attribute in
 * decimal, the rule type as four characters and a Rule child that the rule fills. Restore reverses
 * this in the same order. It skips any criterion whose attribute, type text, Rule group, factory
 * lookup or Read fails, and it records the skip in its answer.
 */
#include <KelSift/Filter.h>

#include <KelSys/PreferencesStream.h>
#include <KelSift/RuleFactoryManager.h>
#include <KelSys/FourCharCode.h>

#include <charconv>
#include <limits>
#include <string>

namespace KelSift {

namespace {

constexpr char kFilterGroup[] = "Filter";
constexpr char kCriterionGroup[] = "Criterion";
constexpr char kRuleGroup[] = "Rule";
constexpr char kAttributeKey[] = "Attribute";
constexpr char kRuleTypeKey[] = "RuleType";

bool ReadAttribute(const KelSys::PreferencesGroup& group, unsigned long& attribute) {
    std::string text;
    if (!group.GetValue(kAttributeKey, text)) return false;
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    // Parsing into 32 bits rejects a sign and anything above 4294967295, even where unsigned long
    // is wider: "99999999999" fails with result_out_of_range.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return false;
    attribute = value;
    return true;
}

bool ReadRuleType(const KelSys::PreferencesGroup& group, std::uint32_t& type) {
    std::string text;
    if (!group.GetValue(kRuleTypeKey, text) || text.size() != 4) return false;
    type = 0;
    for (const char c : text) type = (type << 8) | static_cast<unsigned char>(c);
    return true;
}

}  // namespace

void Filter::Save(KelSys::PreferencesGroup& group) const {
    KelSys::PreferencesGroup* filter = group.AddGroup(kFilterGroup);
    for (const Criterion& criterion : criteria_) {
        KelSys::PreferencesGroup* entry = filter->AddGroup(kCriterionGroup);
        entry->SetValue(kAttributeKey, std::to_string(criterion.GetAttribute()));
        entry->SetValue(kRuleTypeKey, KelSys::FourCharCodeToString(criterion.GetRule().GetType()));
        criterion.GetRule().Write(*entry->AddGroup(kRuleGroup));
    }
}

bool Filter::Restore(const KelSys::PreferencesGroup& group) {
    // Clearing first means the criteria read are never mixed with the old ones, even when the
    // Filter group is missing.
    criteria_.clear();
    const KelSys::PreferencesGroup* filter = group.GetGroup(kFilterGroup);
    if (filter == nullptr) return false;
    bool complete = true;
    for (const KelSys::PreferencesGroup* entry : filter->GetGroups(kCriterionGroup)) {
        // The loop stops at the limit instead of skipping, so no later criterion is read and the
        // answer is false.
        if (criteria_.size() == kMaxCriteria) return false;
        unsigned long attribute = 0;
        std::uint32_t type = 0;
        const KelSys::PreferencesGroup* settings = entry->GetGroup(kRuleGroup);
        std::unique_ptr<Rule> rule;
        // The factory is asked only when the attribute, the type and the Rule group are all
        // present.
        if (ReadAttribute(*entry, attribute) && ReadRuleType(*entry, type) && settings != nullptr) {
            rule = RuleFactoryManager::Instance().Create(type);
        }
        // settings is dereferenced only when rule is non-null, and rule is set only when settings
        // was non-null.
        if (!rule || !rule->Read(*settings)) {
            complete = false;
            continue;
        }
        criteria_.emplace_back(attribute, std::move(rule));
    }
    return complete;
}

}  // namespace KelSift
