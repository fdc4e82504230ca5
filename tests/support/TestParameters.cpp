/*
 * Builds the test parameter classes and turns their JSON form into live objects.
 * ParametersFromJson makes one group per entry, and each group's list goes through ListFromJson to
 * ParameterFromJson. ParameterFromJson calls ListFromJson again for the rows and row template of a
 * multi-item parameter, so rows can nest. Copying follows the same shape in reverse:
 * TestParameter::Clone, TestParametersArray::Clone and CloneList call each other, so a copy shares
 * no row or parameter with its source. A parameter holds its array through a shared pointer, which
 * stays shared until the parameter is cloned.
 */
#include "TestParameters.h"

#include <KelSys/TextFunctions.h>

#include <stdexcept>

namespace SOAPTest {

namespace {

using nlohmann::json;
using Parameter = Vessa::VessaParametersParameter;

// Only TestParameter entries can be cloned, so any other kind of entry is left out of the copy. An
// empty list gives an empty copy.
Vessa::ParameterList CloneList(const Vessa::ParameterList& list) {
    Vessa::ParameterList copy;
    for (const Vessa::ParameterPtr& parameter : list) {
        const auto* test = dynamic_cast<const TestParameter*>(parameter.get());
        if (test != nullptr) copy.push_back(test->Clone());
    }
    return copy;
}

// A missing key gives an empty string. A key whose value is not a string makes nlohmann's value()
// throw.
uni16string Text16(const json& object, const char* key) {
    return KelSys::FromUTF8(object.value(key, std::string()));
}

// The index found is cast straight to the enum, so each table must list its names in the enum's
// own order. For example, "Toggle" gives 3 in kEditTypes. The match is exact and case-sensitive.
template <std::size_t N>
int CodeOf(const std::string& name, const char* const (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (name == names[i]) return static_cast<int>(i);
    }
    throw std::invalid_argument("unknown type name \"" + name + "\"");
}

constexpr const char* kEditTypes[] = {
    "UndefinedEdit",  "SimpleEdit", "ValueEdit", "Toggle",       "PickList",  "MultipleItems",
    "SeparationList", "Password",   "LayerList", "DropDownList", "Parameters"};
constexpr const char* kValueTypes[] = {
    "UndefinedValue", "DistanceValue",  "PercentageValue",   "NumberValue",      "ResolutionValue",
    "TimeOfDayValue", "TimeDeltaValue", "ScreenRulingValue", "ScreenAngleValue", "FloatValue"};

// Each item goes through ParameterFromJson, so a bad item throws and no partial list is returned.
Vessa::ParameterList ListFromJson(const json& list) {
    Vessa::ParameterList parameters;
    for (const json& item : list) parameters.push_back(ParameterFromJson(item));
    return parameters;
}

}  // namespace

TestParameter::TestParameter(const std::string& parameterID, const TestParameterData& data)
    : VessaParametersParameter(parameterID), data_(data) {}

// The copy starts with a set count of zero. Its array, if any, is cloned rather than shared, so
// rows changed on one side do not show on the other.
Vessa::ParameterPtr TestParameter::Clone() const {
    auto copy = boost::shared_ptr<TestParameter>(new TestParameter(GetParameterID(), data_));
    if (array_) copy->SetArray(array_->Clone());
    return copy;
}

// Every call is counted, including one refused because the parameter is read-only.
bool TestParameter::SetStringValueSelf(const uni16string& value) {
    ++setCount_;
    if (data_.readOnly) return false;
    data_.value = value;
    return true;
}

// Appends to what the caller passed and never clears it. Returns true even when there are no
// possible values.
bool TestParameter::GetPossibleStringValuesSelf(std::vector<uni16string>& values) {
    values.insert(values.end(), data_.possibleValues.begin(), data_.possibleValues.end());
    return true;
}

// Null when no array was set, which is the case for every parameter built without "rows" or
// "rowTemplate".
Vessa::ParametersArrayPtr TestParameter::GetMultiItemArraySelf() {
    return array_;
}

TestParametersArray::TestParametersArray(const std::string& arrayID, bool expandable,
                                         std::vector<Vessa::ParameterList> rows,
                                         Vessa::ParameterList rowTemplate)
    : VessaParametersArray(arrayID),
      expandable_(expandable),
      rows_(std::move(rows)),
      template_(std::move(rowTemplate)) {}

// The copy starts with an empty scratch row and an out-of-range count of zero.
boost::shared_ptr<TestParametersArray> TestParametersArray::Clone() const {
    std::vector<Vessa::ParameterList> rows;
    for (const Vessa::ParameterList& row : rows_) rows.push_back(CloneList(row));
    return boost::shared_ptr<TestParametersArray>(
        new TestParametersArray(GetArrayID(), expandable_, std::move(rows), CloneList(template_)));
}

unsigned int TestParametersArray::GetNrOfParameterListsSelf() {
    return static_cast<unsigned int>(rows_.size());
}

// The scratch row is cleared on each miss and returned by reference. With two rows, asking for
// index 2 bumps the count and hands back an empty list. Anything a caller puts in it is dropped at
// the next miss.
Vessa::ParameterList& TestParametersArray::GetParameterListSelf(unsigned int index) {
    if (index >= rows_.size()) {
        outOfRange_.fetch_add(1);
        scratch_.clear();
        return scratch_;
    }
    return rows_[index];
}

bool TestParametersArray::AppendParameterListSelf() {
    if (!expandable_) return false;
    // With no template, a new row copies the first row. For "Screens" in
    // EveryEditTypeParametersJson, that means Ink "Cyan" and Angle "15". With neither a template
    // nor rows, the new row is empty.
    rows_.push_back(CloneList(template_.empty() && !rows_.empty() ? rows_.front() : template_));
    return true;
}

// Rows are matched by address, not by content. The argument must be a reference handed out by
// GetParameterListSelf: an equal copy, or the scratch row, answers false. Erasing a row moves the
// later rows, so references to them no longer hold.
bool TestParametersArray::RemoveParameterListSelf(Vessa::ParameterList& row) {
    if (!expandable_) return false;
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
        if (&*it == &row) {
            rows_.erase(it);
            return true;
        }
    }
    return false;
}

TestParametersGroup::TestParametersGroup(const std::string& groupID, const uni16string& name,
                                         Vessa::ParameterList parameters)
    : VessaParametersGroup(groupID), name_(name), parameters_(std::move(parameters)) {}

TestParameters::TestParameters(Vessa::ParametersGroupList groups) : groups_(std::move(groups)) {}

// "id" is required, and at() throws a JSON exception when it is missing. "type" defaults to
// SimpleEdit and "valueType" to UndefinedValue. Each entry of "possibleValues" must be a string.
Vessa::ParameterPtr ParameterFromJson(const json& item) {
    if (!item.is_object()) throw std::invalid_argument("a parameter must be an object");
    TestParameterData data;
    data.name = Text16(item, "name");
    data.type = static_cast<Parameter::Type>(
        CodeOf(item.value("type", std::string("SimpleEdit")), kEditTypes));
    data.valueType = static_cast<Parameter::ValueType>(
        CodeOf(item.value("valueType", std::string("UndefinedValue")), kValueTypes));
    data.value = Text16(item, "value");
    for (const json& value : item.value("possibleValues", json::array())) {
        data.possibleValues.push_back(KelSys::FromUTF8(value.get<std::string>()));
    }
    data.showIf = Text16(item, "showIf");
    data.enableIf = Text16(item, "enableIf");
    data.noTrimming = item.value("noTrimming", false);
    data.readOnly = item.value("readOnly", false);
    auto parameter =
        boost::shared_ptr<TestParameter>(new TestParameter(item.at("id").get<std::string>(), data));
    // Either key alone is enough to attach an array. "expandable" defaults to true and "arrayID"
    // to an empty string.
    if (item.contains("rows") || item.contains("rowTemplate")) {
        std::vector<Vessa::ParameterList> rows;
        for (const json& row : item.value("rows", json::array())) rows.push_back(ListFromJson(row));
        parameter->SetArray(boost::shared_ptr<TestParametersArray>(new TestParametersArray(
            item.value("arrayID", std::string()), item.value("expandable", true), std::move(rows),
            ListFromJson(item.value("rowTemplate", json::array())))));
    }
    return parameter;
}

// Each group needs an "id". A missing "parameters" key gives an empty group.
Vessa::ParametersPtr ParametersFromJson(const json& groups) {
    if (!groups.is_array()) throw std::invalid_argument("parameters must be an array of groups");
    Vessa::ParametersGroupList list;
    for (const json& group : groups) {
        list.push_back(Vessa::ParametersGroupPtr(
            new TestParametersGroup(group.at("id").get<std::string>(), Text16(group, "name"),
                                    ListFromJson(group.value("parameters", json::array())))));
    }
    return Vessa::ParametersPtr(new TestParameters(std::move(list)));
}

// Each of the eleven names in kEditTypes appears exactly once across the two groups.
json EveryEditTypeParametersJson() {
    const json row1 = json::array({{{"id", "Ink"}, {"name", "Ink"}, {"value", "Cyan"}},
                                   {{"id", "Angle"},
                                    {"name", "Angle"},
                                    {"type", "ValueEdit"},
                                    {"valueType", "ScreenAngleValue"},
                                    {"value", "15"}}});
    // Each row holds two parameters, Ink and Angle. Only their values differ: the second row has
    // "Magenta" and "75".
    json row2 = row1;
    row2[0]["value"] = "Magenta";
    row2[1]["value"] = "75";
    return json::array(
        {{{"id", "General"},
          {"name", "General settings"},
          {"parameters",
           json::array(
               {{{"id", "Title"},
                 {"name", "Title"},
                 {"type", "SimpleEdit"},
                 {"value", "A <b>&"},
                 {"showIf", "Mode == \"Proof\""},
                 {"noTrimming", true}},
                {{"id", "Width"},
                 {"name", "Width"},
                 {"type", "ValueEdit"},
                 {"valueType", "DistanceValue"},
                 {"value", "210mm"},
                 {"enableIf", "Custom"}},
                {{"id", "Duplex"}, {"name", "Duplex"}, {"type", "Toggle"}, {"value", "true"}},
                {{"id", "Mode"},
                 {"name", "Mode"},
                 {"type", "PickList"},
                 {"possibleValues", {"Proof", "Final"}},
                 {"value", "Proof"}},
                {{"id", "Media"},
                 {"name", "Media"},
                 {"type", "DropDownList"},
                 {"possibleValues", {"A4", "Letter"}},
                 {"value", "A4"}},
                {{"id", "Secret"}, {"name", "Secret"}, {"type", "Password"}, {"value", "pw-1"}}})}},
         {{"id", "Color"},
          {"name", "Color settings"},
          {"parameters",
           json::array(
               {{{"id", "Separations"},
                 {"name", "Separations"},
                 {"type", "SeparationList"},
                 {"value", "Cyan,Magenta"}},
                {{"id", "Layers"}, {"name", "Layers"}, {"type", "LayerList"}, {"value", "Text"}},
                {{"id", "Screens"},
                 {"name", "Screens"},
                 {"type", "MultipleItems"},
                 {"arrayID", "ScreenRows"},
                 {"expandable", true},
                 {"rows", {row1, row2}}},
                {{"id", "Nested"}, {"name", "Nested"}, {"type", "Parameters"}, {"value", ""}},
                {{"id", "Odd"}, {"name", "Odd"}, {"type", "UndefinedEdit"}, {"value", "x"}}})}}});
}

}  // namespace SOAPTest
