// Closed lists of choices: popups (captions standing for values) and restricted values
// (names standing for one value per parameter path).
#pragma once

#include <tickets/DV_TParameter.h>
#include <tickets/DV_TParameterValueStrategy.h>

#include <Varrow/TK_TPopupType.h>

class DV_TPopupParameter final : public DV_TParameter {
public:
    DV_TPopupParameter(const std::string& parameterID, const Vessa::uni16string& name,
                       std::unique_ptr<DV_TParameterValueStrategy> strategy);

protected:
    Type GetTypeSelf() override;
    Vessa::uni16string GetStringValueSelf() override;
    bool SetStringValueSelf(const Vessa::uni16string& value) override;
    bool GetPossibleStringValuesSelf(std::vector<Vessa::uni16string>& values) override;
    Vessa::ParametersArrayPtr GetMultiItemArraySelf() override;

private:
    Vessa::uni16string Display();
    bool Store(const Vessa::uni16string& text);

    TK_TPopupType mType;
    bool mSmart = false;
};

class DV_TRestrictedParameter final : public DV_TParameter {
public:
    DV_TRestrictedParameter(const DV_TPublicParameterRef& parameter,
                            std::unique_ptr<DV_TParameterValueStrategy> strategy);

    // Every path must evaluate.
    void Validate() override;

protected:
    Type GetTypeSelf() override;
    Vessa::uni16string GetStringValueSelf() override;
    bool SetStringValueSelf(const Vessa::uni16string& value) override;
    bool GetPossibleStringValuesSelf(std::vector<Vessa::uni16string>& values) override;
    Vessa::ParametersArrayPtr GetMultiItemArraySelf() override;

private:
    Vessa::uni16string Display();
    bool Store(const Vessa::uni16string& text);

    DV_TPublicParameterRef mParameter;
};

// Writes the values of restricted value `index` to the public parameter's paths: all targets
// are found first, so a failure writes nothing.
bool ApplyRestrictedValue(const DV_TPublicParameterRef& parameter, int32_t index);
// Position of the first element equal to `value` in an NQ_TArray or NQ_TList; -1 when none.
int FindValueIndex(const NQ_TAny& collection, const NQ_TAny& value);
// The popup allows smart values and the value is a smart-name text. Throws NQ_EException for
// a smart popup whose value is no text.
bool IsSmartPopupValue(const TK_TPopupType& type, const NQ_TAny& value);
// The last ">" stands at position 1 or later, right after a "/".
bool IsSmartNameText(const Vessa::uni16string& text);
