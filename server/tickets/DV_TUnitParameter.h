// A quantity stored in one fixed unit and shown in the display unit of its kind of quantity.
#pragma once

#include <tickets/DV_TParameter.h>

#include <Varrow/TK_TUnitType.h>

#include <KelSys/Metric.h>
#include <KelSys/Unit.h>

class DV_TUnitParameter final : public DV_TParameter {
public:
    DV_TUnitParameter(const std::string& parameterID, const Vessa::uni16string& name,
                      std::unique_ptr<DV_TParameterValueStrategy> strategy);

protected:
    Type GetTypeSelf() override;
    ValueType GetValueTypeSelf() override;
    Vessa::uni16string GetStringValueSelf() override;
    bool SetStringValueSelf(const Vessa::uni16string& value) override;
    Vessa::ParametersArrayPtr GetMultiItemArraySelf() override;

private:
    Vessa::uni16string Display();
    bool Store(const Vessa::uni16string& text);

    TK_TUnitType mType;
    bool mSmart = false;
};

// Registers the display unit of each quantity; called once at start-up.
void InitializeParameterUnits();
KelSys::Unit UnitForUnitKind(uint32_t unitKind);
KelSys::Unit DisplayUnitForValueType(Vessa::VessaParametersParameter::ValueType valueType);
// The type allows smart values and the value is a text that does not read as a quantity.
bool IsSmartUnitValue(const TK_TUnitType& type, const NQ_TAny& value);

// A metric as text in `unit`, 17 significant digits.
class MetricToText {
public:
    explicit MetricToText(const KelSys::Unit& unit) : mUnit(unit) {}
    Vessa::uni16string operator()(const KelSys::Metric& metric) const;

private:
    KelSys::Unit mUnit;
};
