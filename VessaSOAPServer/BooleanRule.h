// The parameter assistant's boolean rule: known to the rule factory so that a client's saved
// filter holding one restores; it carries no settings and narrows no query.
#pragma once

#include <KelSift/Rule.h>
#include <KelSys/FourCharCode.h>

#include <cstdint>
#include <memory>

namespace KelTrackParameters {

class BooleanRule : public KelSift::Rule {
public:
    static constexpr std::uint32_t kType = KelSys::MakeFourCharCode("blnr");

    BooleanRule() : Rule(kType) {}
    ~BooleanRule() override;

    void Write(KelSys::PreferencesGroup& group) const override;
    bool Read(const KelSys::PreferencesGroup& group) override;
    std::unique_ptr<KelSift::Rule> Copy() const override;
};

// Registers the rule with the factory once per process; safe from any thread.
void RegisterBooleanRule();

}  // namespace KelTrackParameters
