// A plain value (text, boolean, integer, double, time, time span) as a parameter.
#pragma once

#include <tickets/DV_TParameter.h>

#include <Varrow/TK_TSimpleType.h>

class DV_TSimpleParameter final : public DV_TParameter {
public:
    DV_TSimpleParameter(const std::string& parameterID, const Vessa::uni16string& name,
                        std::unique_ptr<DV_TParameterValueStrategy> strategy);

    // What a password parameter shows instead of its value.
    static const Vessa::uni16string& PasswordMask();

protected:
    Type GetTypeSelf() override;
    ValueType GetValueTypeSelf() override;
    Vessa::uni16string GetStringValueSelf() override;
    bool SetStringValueSelf(const Vessa::uni16string& value) override;
    std::int32_t GetIntegerValueSelf() override;
    bool SetIntegerValueSelf(std::int32_t value) override;
    double GetFloatValueSelf() override;
    bool SetFloatValueSelf(double value) override;
    bool GetBooleanValueSelf() override;
    bool SetBooleanValueSelf(bool value) override;
    Vessa::ParametersArrayPtr GetMultiItemArraySelf() override;

private:
    bool IsSmartText() const;
    bool IsTimeSpanKind() const { return mType.Kind() == TK_TSimpleType::kTimeSpan; }
    Vessa::uni16string Display();
    bool Store(const Vessa::uni16string& text);
    bool StoreInteger(int64_t value);

    TK_TSimpleType mType;
};

// A value that may hold smart names in its display form (`toDisplay`) or its stored form.
Vessa::uni16string TranslateSmartValue(const Vessa::uni16string& value, bool toDisplay);
// Any parameter's typed value as display text, and back, through its public operations.
Vessa::uni16string ParameterToText(Vessa::VessaParametersParameter& parameter);
bool ParameterFromText(Vessa::VessaParametersParameter& parameter, const Vessa::uni16string& text);
