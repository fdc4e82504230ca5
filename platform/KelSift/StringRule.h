// A rule on a text: an operator number and the text it compares with.
#pragma once

#include <KelSift/Rule.h>

#include <KelSys/FourCharCode.h>
#include <KelSys/Uni16.h>

#include <cstdint>

namespace KelSift {

class StringRule : public Rule {
public:
    static constexpr std::uint32_t kType = KelSys::MakeFourCharCode("strr");
    // The operators the filters of this system use; others are kept as they are.
    enum Operator : std::int32_t { kContains = 0, kBeginsWith = 1, kEndsWith = 2, kIs = 3 };

    StringRule() : Rule(kType) {}
    StringRule(std::int32_t op, const KelSys::uni16string& text)
        : Rule(kType), operator_(op), text_(text) {}

    std::int32_t GetOperator() const noexcept { return operator_; }
    const KelSys::uni16string& GetString() const noexcept { return text_; }

    // "Operator" (decimal) and "String" (UTF-8).
    void Write(KelSys::PreferencesGroup& group) const override;
    bool Read(const KelSys::PreferencesGroup& group) override;
    std::unique_ptr<Rule> Copy() const override;

private:
    std::int32_t operator_ = kContains;
    KelSys::uni16string text_;
};

}  // namespace KelSift
