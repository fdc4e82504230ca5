// Parameter sets for tests of the job service: every edit type, multi-item rows that can be
// fixed or expandable, and a JSON form for the seed and the control channel.
#pragma once

#include <Vessa/VessaParameters.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <vector>

namespace SOAPTest {

using Vessa::uni16string;

class TestParametersArray;

struct TestParameterData {
    uni16string name;
    Vessa::VessaParametersParameter::Type type = Vessa::VessaParametersParameter::SimpleEdit;
    Vessa::VessaParametersParameter::ValueType valueType =
        Vessa::VessaParametersParameter::UndefinedValue;
    uni16string value;
    std::vector<uni16string> possibleValues;
    uni16string showIf;
    uni16string enableIf;
    bool noTrimming = false;
    // SetStringValue answers false and keeps the value.
    bool readOnly = false;
};

class TestParameter : public Vessa::VessaParametersParameter {
public:
    TestParameter(const std::string& parameterID, const TestParameterData& data);
    // A deep copy, rows included.
    Vessa::ParameterPtr Clone() const;

    const TestParameterData& Data() const { return data_; }
    void SetArray(const boost::shared_ptr<TestParametersArray>& array) { array_ = array; }
    // How often SetStringValue was called.
    int GetSetCount() const { return setCount_; }

protected:
    uni16string GetNameSelf() override { return data_.name; }
    Type GetTypeSelf() override { return data_.type; }
    ValueType GetValueTypeSelf() override { return data_.valueType; }
    uni16string GetStringValueSelf() override { return data_.value; }
    bool SetStringValueSelf(const uni16string& value) override;
    bool GetPossibleStringValuesSelf(std::vector<uni16string>& values) override;
    uni16string GetShowIfStatementSelf() override { return data_.showIf; }
    uni16string GetEnableIfStatementSelf() override { return data_.enableIf; }
    bool GetPopupNoTrimmingFlagSelf() override { return data_.noTrimming; }
    Vessa::ParametersArrayPtr GetMultiItemArraySelf() override;

private:
    TestParameterData data_;
    boost::shared_ptr<TestParametersArray> array_;
    int setCount_ = 0;
};

// Rows of a multi-item parameter. New rows are copies of the template row. A row index
// outside the rows is counted (a caller fault) and answers an empty scratch row.
class TestParametersArray : public Vessa::VessaParametersArray {
public:
    TestParametersArray(const std::string& arrayID, bool expandable,
                        std::vector<Vessa::ParameterList> rows, Vessa::ParameterList rowTemplate);

    bool IsExpandable() const override { return expandable_; }
    boost::shared_ptr<TestParametersArray> Clone() const;
    int GetOutOfRangeCount() const { return outOfRange_.load(); }

protected:
    unsigned int GetNrOfParameterListsSelf() override;
    Vessa::ParameterList& GetParameterListSelf(unsigned int index) override;
    bool AppendParameterListSelf() override;
    bool RemoveParameterListSelf(Vessa::ParameterList& row) override;

private:
    bool expandable_;
    std::vector<Vessa::ParameterList> rows_;
    Vessa::ParameterList template_;
    Vessa::ParameterList scratch_;
    std::atomic<int> outOfRange_{0};
};

class TestParametersGroup : public Vessa::VessaParametersGroup {
public:
    TestParametersGroup(const std::string& groupID, const uni16string& name,
                        Vessa::ParameterList parameters);

protected:
    uni16string GetNameSelf() override { return name_; }
    Vessa::ParameterList& GetParameterListSelf() override { return parameters_; }

private:
    uni16string name_;
    Vessa::ParameterList parameters_;
};

class TestParameters : public Vessa::VessaParameters {
public:
    explicit TestParameters(Vessa::ParametersGroupList groups);

protected:
    Vessa::ParametersGroupList& GetGroupListSelf() override { return groups_; }

private:
    Vessa::ParametersGroupList groups_;
};

// A parameter, or a multi-item parameter with its rows, from JSON:
//   {"id", "name", "type" (edit type name), "valueType" (value type name), "value",
//    "possibleValues": [..], "showIf", "enableIf", "noTrimming", "readOnly",
//    "arrayID", "expandable", "rows": [[parameter, ..], ..], "rowTemplate": [parameter, ..]}
// A set is an array of groups: [{"id", "name", "parameters": [parameter, ..]}, ..].
// Throw nlohmann::json::exception (or std::invalid_argument) on bad input.
Vessa::ParameterPtr ParameterFromJson(const nlohmann::json& parameter);
Vessa::ParametersPtr ParametersFromJson(const nlohmann::json& groups);

// Two groups holding one parameter of every edit type (a four-column multi-item parameter
// with two rows among them).
nlohmann::json EveryEditTypeParametersJson();

}  // namespace SOAPTest
