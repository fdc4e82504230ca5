// A rule of a filter criterion: a kind (its four-character type code) and its settings, which
// it writes to and reads from a preferences group.
#pragma once

#include <cstdint>
#include <memory>

namespace KelSys {
class PreferencesGroup;
}

namespace KelSift {

class Rule {
public:
    virtual ~Rule();

    // The kind, first character in the high byte ('strr', 'dtir', ...).
    std::uint32_t GetType() const noexcept { return type_; }

    virtual void Write(KelSys::PreferencesGroup& group) const = 0;
    // False when the group does not hold this kind's settings; the rule is then unchanged.
    virtual bool Read(const KelSys::PreferencesGroup& group) = 0;
    virtual std::unique_ptr<Rule> Copy() const = 0;

protected:
    explicit Rule(std::uint32_t type) noexcept : type_(type) {}
    Rule(const Rule&) = default;
    Rule& operator=(const Rule&) = default;

private:
    std::uint32_t type_;
};

}  // namespace KelSift
