// One typed parameter of a queue, job or submission.
#pragma once

#include <Vessa/VessaExport.h>
#include <Vessa/VessaTypes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Vessa {

// A row of a multi-item parameter, and the parameter list of a group.
using ParameterList = std::vector<ParameterPtr>;

// A subclass that keeps its value as text needs only the two text operations:
// the integer, floating-point and boolean forms are built on top of them.
class VESSA_EXPORT VessaParametersParameter {
public:
    // Edit type: how a client edits the parameter.
    enum Type : int {
        UndefinedEdit = 0,
        SimpleEdit = 1,
        ValueEdit = 2,
        Toggle = 3,
        PickList = 4,
        MultipleItems = 5,
        SeparationList = 6,
        Password = 7,
        LayerList = 8,
        DropDownList = 9,
        Parameters = 10
    };

    // The kind of value the parameter holds.
    enum ValueType : int {
        UndefinedValue = 0,
        DistanceValue = 1,
        PercentageValue = 2,
        NumberValue = 3,
        ResolutionValue = 4,
        TimeOfDayValue = 5,
        TimeDeltaValue = 6,
        ScreenRulingValue = 7,
        ScreenAngleValue = 8,
        FloatValue = 9
    };

    explicit VessaParametersParameter(const std::string& parameterID);
    // Copies carry the ID only; a subclass copies its own data.
    VessaParametersParameter(const VessaParametersParameter& other);
    VessaParametersParameter& operator=(const VessaParametersParameter& other);
    virtual ~VessaParametersParameter();

    const std::string& GetParameterID() const { return parameterID_; }

    uni16string GetName() { return GetNameSelf(); }
    Type GetType() { return GetTypeSelf(); }
    ValueType GetValueType() { return GetValueTypeSelf(); }
    uni16string GetStringValue() { return GetStringValueSelf(); }
    bool SetStringValue(const uni16string& value) { return SetStringValueSelf(value); }
    // Does not clear the caller's vector first.
    bool GetPossibleStringValues(std::vector<uni16string>& values) {
        return GetPossibleStringValuesSelf(values);
    }
    std::int32_t GetIntegerValue() { return GetIntegerValueSelf(); }
    bool SetIntegerValue(std::int32_t value) { return SetIntegerValueSelf(value); }
    double GetFloatValue() { return GetFloatValueSelf(); }
    bool SetFloatValue(double value) { return SetFloatValueSelf(value); }
    bool GetBooleanValue() { return GetBooleanValueSelf(); }
    bool SetBooleanValue(bool value) { return SetBooleanValueSelf(value); }
    uni16string GetShowIfStatement() { return GetShowIfStatementSelf(); }
    uni16string GetEnableIfStatement() { return GetEnableIfStatementSelf(); }
    bool GetPopupNoTrimmingFlag() { return GetPopupNoTrimmingFlagSelf(); }
    // May be empty: a parameter without rows.
    ParametersArrayPtr GetMultiItemArray() { return GetMultiItemArraySelf(); }
    ParametersPtr GetParameters() { return GetParametersSelf(); }

protected:
    virtual uni16string GetNameSelf();
    virtual Type GetTypeSelf();
    virtual ValueType GetValueTypeSelf();
    virtual uni16string GetStringValueSelf();
    virtual bool SetStringValueSelf(const uni16string& value);
    virtual bool GetPossibleStringValuesSelf(std::vector<uni16string>& values);
    virtual std::int32_t GetIntegerValueSelf();
    virtual bool SetIntegerValueSelf(std::int32_t value);
    virtual double GetFloatValueSelf();
    virtual bool SetFloatValueSelf(double value);
    virtual bool GetBooleanValueSelf();
    virtual bool SetBooleanValueSelf(bool value);
    virtual uni16string GetShowIfStatementSelf();
    virtual uni16string GetEnableIfStatementSelf();
    virtual bool GetPopupNoTrimmingFlagSelf();
    virtual ParametersArrayPtr GetMultiItemArraySelf() = 0;
    virtual ParametersPtr GetParametersSelf();

private:
    std::string parameterID_;
};

}  // namespace Vessa
