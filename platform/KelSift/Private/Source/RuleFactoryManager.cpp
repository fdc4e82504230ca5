/*
 * Keeps one prototype rule per type code in a map behind a mutex and hands out copies of it. The
 * string and date-time prototypes go in when the single instance is constructed.
 */
#include <KelSift/RuleFactoryManager.h>

#include <KelSift/DateTimeRule.h>
#include <KelSift/StringRule.h>

namespace KelSift {

RuleFactoryManager& RuleFactoryManager::Instance() {
    // A function-local static is built once, on first use, even when several threads call at the
    // same time.
    static RuleFactoryManager instance;
    return instance;
}

RuleFactoryManager::RuleFactoryManager() {
    prototypes_.emplace(StringRule::kType, std::make_unique<StringRule>());
    prototypes_.emplace(DateTimeRule::kType, std::make_unique<DateTimeRule>());
}

bool RuleFactoryManager::AddPrototype(std::unique_ptr<Rule> prototype) {
    if (!prototype) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    const std::uint32_t type = prototype->GetType();
    // emplace leaves an existing entry untouched. A second prototype of a known type is then
    // destroyed and false is returned.
    return prototypes_.emplace(type, std::move(prototype)).second;
}

bool RuleFactoryManager::IsKnownType(std::uint32_t type) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return prototypes_.count(type) != 0;
}

std::size_t RuleFactoryManager::GetNumberOfPrototypes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return prototypes_.size();
}

std::unique_ptr<Rule> RuleFactoryManager::Create(std::uint32_t type) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = prototypes_.find(type);
    // The lookup and the copy both hold the lock, so they never overlap an insertion by
    // AddPrototype.
    return found == prototypes_.end() ? nullptr : found->second->Copy();
}

}  // namespace KelSift
