/*
 * Implements the settings-free boolean rule: writing stores nothing, reading accepts any group and
 * copying makes a fresh instance. Registration adds one prototype to the rule factory, guarded by
 * std::call_once.
 */
#include <VessaSOAPServer/BooleanRule.h>

#include <KelSift/RuleFactoryManager.h>

#include <mutex>

namespace KelTrackParameters {

BooleanRule::~BooleanRule() = default;

void BooleanRule::Write(KelSys::PreferencesGroup& /*group*/) const {}

bool BooleanRule::Read(const KelSys::PreferencesGroup& /*group*/) {
    return true;
}

std::unique_ptr<KelSift::Rule> BooleanRule::Copy() const {
    return std::make_unique<BooleanRule>();
}

void RegisterBooleanRule() {
    static std::once_flag once;
    std::call_once(once, [] {
        KelSift::RuleFactoryManager::Instance().AddPrototype(std::make_unique<BooleanRule>());
    });
}

}  // namespace KelTrackParameters
