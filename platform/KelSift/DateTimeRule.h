// A rule on a date and time: an operator code ('toda', 'wthn', ...) and, for the operators
// that need one, an interval in a unit ('hour', 'days', 'week', 'mnth').
#pragma once

#include <KelSift/Rule.h>

#include <KelSys/FourCharCode.h>

#include <cstdint>

namespace KelSift {

class DateTimeRule : public Rule {
public:
    static constexpr std::uint32_t kType = KelSys::MakeFourCharCode("dtir");

    DateTimeRule() : Rule(kType) {}
    DateTimeRule(std::uint32_t op, std::int64_t interval, std::uint32_t unit)
        : Rule(kType), operator_(op), interval_(interval), unit_(unit) {}

    std::uint32_t GetOperator() const noexcept { return operator_; }
    std::int64_t GetInterval() const noexcept { return interval_; }
    std::uint32_t GetUnit() const noexcept { return unit_; }

    // "Operator" and "Unit" (four characters each), "Interval" (decimal).
    void Write(KelSys::PreferencesGroup& group) const override;
    bool Read(const KelSys::PreferencesGroup& group) override;
    std::unique_ptr<Rule> Copy() const override;

private:
    std::uint32_t operator_ = 0;
    std::int64_t interval_ = 0;
    std::uint32_t unit_ = 0;
};

}  // namespace KelSift
