// The process-wide factory of rules by type code, filled with prototypes. String and
// date-time rules are known from the start; callers add their own kinds. Thread-safe.
#pragma once

#include <KelSift/Rule.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace KelSift {

class RuleFactoryManager {
public:
    static RuleFactoryManager& Instance();

    RuleFactoryManager(const RuleFactoryManager&) = delete;
    RuleFactoryManager& operator=(const RuleFactoryManager&) = delete;

    // Keeps the first prototype of each type code: false (and the rule dropped) when the type
    // is known already, so registering again and again adds nothing.
    bool AddPrototype(std::unique_ptr<Rule> prototype);
    bool IsKnownType(std::uint32_t type) const;
    std::size_t GetNumberOfPrototypes() const;
    // A copy of the prototype of that type, or null.
    std::unique_ptr<Rule> Create(std::uint32_t type) const;

private:
    RuleFactoryManager();

    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::unique_ptr<Rule>> prototypes_;
};

}  // namespace KelSift
