/*
 * Tests converting Vessa parameters to and from SOAP: edit and value type names, the full and
 * short struct forms for every edit type, and applying a received SOAP array back onto parameter
 * lists and groups. Parameters are built from JSON by the test helpers. MultiItem, ValueStruct and
 * RowsStruct build the multi-item parameter and the request structs the service would receive. The
 * apply tests fix the result rules: false when something sent found no match or a parameter got no
 * struct, yet whatever did match is still applied.
 */
#include "TestParameters.h"

#include <VessaSOAPServer/ParameterWireFormat.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/SOAPStruct.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace SOAPTest {
namespace {

using nlohmann::json;
using Vessa::ParameterList;
using Vessa::ParameterPtr;
using Vessa::VessaParametersParameter;

// Casts a multi-item parameter's array to the test array type so its out-of-range count can be
// read. The reference dynamic_cast throws std::bad_cast for any other type.
TestParametersArray& ArrayOf(const ParameterPtr& parameter) {
    return dynamic_cast<TestParametersArray&>(*parameter->GetMultiItemArray());
}

// A multi-item parameter "M" with `rows` rows of one SimpleEdit "V" valued "r<i>".
ParameterPtr MultiItem(int rows, bool expandable) {
    json list = json::array();
    for (int i = 0; i < rows; ++i) {
        // Each row is a list holding one parameter V.
        list.push_back(json::array({{{"id", "V"}, {"value", "r" + std::to_string(i)}}}));
    }
    // rowTemplate holds the same one-V layout that the rows use.
    return ParameterFromJson({{"id", "M"},
                              {"type", "MultipleItems"},
                              {"arrayID", "MA"},
                              {"expandable", expandable},
                              {"rows", list},
                              {"rowTemplate", json::array({{{"id", "V"}}})}});
}

// Builds one parameter entry the way a client sends it: ID, type name and a UTF-16 value.
KelSOAP::SOAPStruct ValueStruct(const std::string& id, const std::u16string& value,
                                const std::string& type = "SimpleEdit") {
    KelSOAP::SOAPStruct entry;
    entry.setString("ParameterID", id);
    entry.setString("ParameterType", type);
    entry.setUni16String("ParameterValue", value);
    return entry;
}

// Builds a MultipleItems entry for parameter M. ArrayParameters holds one row array per value,
// each containing one V struct, so an empty vector sends zero rows.
KelSOAP::SOAPStruct RowsStruct(const std::vector<std::u16string>& values) {
    KelSOAP::SOAPArray rows;
    for (const std::u16string& value : values) {
        KelSOAP::SOAPArray row;
        row.insertStruct(ValueStruct("V", value));
        rows.insertArray(row);
    }
    KelSOAP::SOAPStruct array;
    array.setArray("ArrayParameters", rows);
    KelSOAP::SOAPStruct entry;
    entry.setString("ParameterID", "M");
    entry.setString("ParameterType", "MultipleItems");
    entry.setStruct("ParameterArray", array);
    return entry;
}

// Reads the first parameter of each row, in row order.
std::vector<std::u16string> RowValues(const ParameterPtr& parameter) {
    std::vector<std::u16string> values;
    Vessa::VessaParametersArray& array = *parameter->GetMultiItemArray();
    for (unsigned int i = 0; i < array.GetNrOfParameterLists(); ++i) {
        values.push_back(array.GetParameterList(i).at(0)->GetStringValue());
    }
    return values;
}

// Codes 1..10 round-trip through their names. Codes 0, 11 and -1 all print UndefinedEdit, and
// unknown, empty or differently cased names parse to 0.
TEST(ParameterWireFormat, TypeNames) {
    const std::vector<std::pair<int, std::string>> edits = {
        {0, "UndefinedEdit"}, {1, "SimpleEdit"},    {2, "ValueEdit"},      {3, "Toggle"},
        {4, "PickList"},      {5, "MultipleItems"}, {6, "SeparationList"}, {7, "Password"},
        {8, "LayerList"},     {9, "DropDownList"},  {10, "Parameters"},    {11, "UndefinedEdit"},
        {-1, "UndefinedEdit"}};
    for (const auto& [code, name] : edits) {
        EXPECT_EQ(Vessa::EditTypeName(code), name) << code;
        if (code >= 1 && code <= 10) {
            EXPECT_EQ(Vessa::EditTypeFromName(name), code);
        }
    }
    EXPECT_EQ(Vessa::EditTypeFromName("UndefinedEdit"), 0);
    EXPECT_EQ(Vessa::EditTypeFromName("simpleedit"), 0);
    EXPECT_EQ(Vessa::EditTypeFromName(""), 0);
    // Value type 10 is out of range and prints UndefinedValue.
    const std::vector<std::pair<int, std::string>> values = {
        {0, "UndefinedValue"}, {1, "DistanceValue"},     {2, "PercentageValue"},
        {3, "NumberValue"},    {4, "ResolutionValue"},   {5, "TimeOfDayValue"},
        {6, "TimeDeltaValue"}, {7, "ScreenRulingValue"}, {8, "ScreenAngleValue"},
        {9, "FloatValue"},     {10, "UndefinedValue"}};
    for (const auto& [code, name] : values) EXPECT_EQ(Vessa::ValueTypeName(code), name) << code;
}

// The full form (GroupToSOAPParameters) carries conditions, flags, value types and array identity.
// The short form (ParametersToSOAPGroups) drops ShowIf, NoTrimmingFlag, ArrayID and
// IsArrayExpandable.
TEST(ParameterWireFormat, FullAndShortFormsOfEveryEditType) {
    const Vessa::ParametersPtr set = ParametersFromJson(EveryEditTypeParametersJson());
    KelSOAP::SOAPArray full;
    for (const auto& group : set->GetGroupList()) Vessa::GroupToSOAPParameters(*group, full);
    // Eleven structs, covering the parameters of both groups, are flattened into one array.
    ASSERT_EQ(full.getNumberOfElements(), 11u);
    const KelSOAP::SOAPStruct& title = full.getStruct(0);
    EXPECT_EQ(title.getString("ParameterType"), "SimpleEdit");
    EXPECT_EQ(title.getUni16String("ParameterShowIf"), u"Mode == \"Proof\"");
    // EnableIf is omitted when unset rather than sent empty.
    EXPECT_FALSE(title.hasParameter("ParameterEnableIf"));
    EXPECT_TRUE(title.getBoolean("ParameterNoTrimmingFlag"));
    EXPECT_EQ(title.getUni16String("ParameterValue"), u"A <b>&");
    EXPECT_EQ(full.getStruct(1).getString("ParameterValueType"), "DistanceValue");
    EXPECT_FALSE(full.getStruct(2).hasParameter("ParameterValueType"));
    // Struct 3 has only possible values and struct 4 only predefined values; neither carries the
    // other list.
    EXPECT_EQ(full.getStruct(3).getArray("ParameterPossibleValues").getUni16String(1), u"Final");
    EXPECT_FALSE(full.getStruct(3).hasParameter("ParameterPredefinedValues"));
    EXPECT_EQ(full.getStruct(4).getArray("ParameterPredefinedValues").getUni16String(0), u"A4");
    EXPECT_FALSE(full.getStruct(4).hasParameter("ParameterPossibleValues"));
    EXPECT_EQ(full.getStruct(5).getUni16String("ParameterValue"), u"pw-1");
    const KelSOAP::SOAPStruct& screens = full.getStruct(8);
    // A multi-item parameter has no ParameterValue; its rows go in ParameterArray instead.
    EXPECT_FALSE(screens.hasParameter("ParameterValue"));
    const KelSOAP::SOAPStruct& array = screens.getStruct("ParameterArray");
    EXPECT_EQ(array.getString("ArrayID"), "ScreenRows");
    EXPECT_TRUE(array.getBoolean("IsArrayExpandable"));
    const KelSOAP::SOAPArray& rows = array.getArray("ArrayParameters");
    ASSERT_EQ(rows.getNumberOfElements(), 2u);
    EXPECT_EQ(rows.getArray(1).getStruct(0).getUni16String("ParameterValue"), u"Magenta");
    EXPECT_EQ(rows.getArray(1).getStruct(1).getString("ParameterValueType"), "ScreenAngleValue");
    // Row parameters are also written in the full form, flag included.
    EXPECT_TRUE(rows.getArray(1).getStruct(1).hasParameter("ParameterNoTrimmingFlag"));
    EXPECT_EQ(full.getStruct(10).getString("ParameterType"), "UndefinedEdit");

    KelSOAP::SOAPArray groups;
    Vessa::ParametersToSOAPGroups(*set, groups);
    ASSERT_EQ(groups.getNumberOfElements(), 2u);
    EXPECT_EQ(groups.getStruct(1).getString("GroupID"), "Color");
    EXPECT_EQ(groups.getStruct(1).getUni16String("GroupName"), u"Color settings");
    const KelSOAP::SOAPArray& general = groups.getStruct(0).getArray("GroupParameters");
    // The short form drops ShowIf and NoTrimmingFlag, even though the full form of the same
    // parameter has them.
    EXPECT_FALSE(general.getStruct(0).hasParameter("ParameterShowIf"));
    EXPECT_FALSE(general.getStruct(0).hasParameter("ParameterNoTrimmingFlag"));
    // In the short form struct 3 still lists possible values, but struct 4 has no predefined
    // values.
    EXPECT_TRUE(general.getStruct(3).hasParameter("ParameterPossibleValues"));
    EXPECT_FALSE(general.getStruct(4).hasParameter("ParameterPredefinedValues"));
    const KelSOAP::SOAPStruct& shortArray =
        groups.getStruct(1).getArray("GroupParameters").getStruct(2).getStruct("ParameterArray");
    // The short array keeps only its rows.
    EXPECT_FALSE(shortArray.hasParameter("ArrayID"));
    EXPECT_FALSE(shortArray.hasParameter("IsArrayExpandable"));
    EXPECT_EQ(shortArray.getArray("ArrayParameters").getNumberOfElements(), 2u);
}

// Neither a multi-item with zero rows nor one without any array gets a ParameterArray in the full
// form. The short form writes one for both, with an empty ArrayParameters.
TEST(ParameterWireFormat, MultiItemWithoutRows) {
    const ParameterList list = {MultiItem(0, true),
                                ParameterFromJson({{"id", "N"}, {"type", "MultipleItems"}})};
    KelSOAP::SOAPArray full;
    Vessa::ParameterListToSOAP(list, full);
    EXPECT_FALSE(full.getStruct(0).hasParameter("ParameterArray"));
    EXPECT_FALSE(full.getStruct(1).hasParameter("ParameterArray"));
    KelSOAP::SOAPArray brief;
    Vessa::ParameterListToSOAPShort(list, brief);
    for (unsigned int i = 0; i < 2; ++i) {
        EXPECT_EQ(brief.getStruct(i)
                      .getStruct("ParameterArray")
                      .getArray("ArrayParameters")
                      .getNumberOfElements(),
                  0u);
    }
}

// An expandable array is resized to the sent row count before the values are applied row by row. A
// fixed array keeps its size: extra sent rows are dropped, rows not sent keep their values, and
// the result is false.
TEST(ParameterWireFormat, RowsAreResizedThenApplied) {
    struct Case {
        int rows;
        bool expandable;
        std::vector<std::u16string> sent;
        std::vector<std::u16string> expected;
        bool result;
    };
    const std::vector<Case> cases = {
        // Five to three: the first two rows go, the rest take the sent values in order.
        {5, true, {u"a", u"b", u"c"}, {u"a", u"b", u"c"}, true},
        {3, true, {u"a", u"b", u"c", u"d", u"e"}, {u"a", u"b", u"c", u"d", u"e"}, true},
        {2, true, {}, {}, true},
        // A fixed array keeps its rows; rows that do not exist are skipped.
        {2, false, {u"a", u"b", u"c", u"d"}, {u"a", u"b"}, false},
        {3, false, {u"a"}, {u"a", u"r1", u"r2"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.sent.size()) + " sent");
        ParameterList list = {MultiItem(c.rows, c.expandable)};
        KelSOAP::SOAPArray sent;
        sent.insertStruct(RowsStruct(c.sent));
        EXPECT_EQ(Vessa::SOAPToParameterList(list, sent), c.result);
        EXPECT_EQ(RowValues(list[0]), c.expected);
        // No case leaves a row index out of range in the test array.
        EXPECT_EQ(ArrayOf(list[0]).GetOutOfRangeCount(), 0);
    }
    // Five to three removes the first two rows: the survivors are the old rows 2..4.
    ParameterList list = {MultiItem(5, true)};
    // Records the identity of each row's V parameter before the array is shrunk.
    std::vector<const void*> before;
    for (unsigned int i = 0; i < 5; ++i) {
        before.push_back(list[0]->GetMultiItemArray()->GetParameterList(i).at(0).get());
    }
    KelSOAP::SOAPArray sent;
    sent.insertStruct(RowsStruct({u"x", u"y", u"z"}));
    ASSERT_TRUE(Vessa::SOAPToParameterList(list, sent));
    for (unsigned int i = 0; i < 3; ++i) {
        // New row i must be old row i + 2. Shrinking 5 rows to 3 drops rows 0 and 1, so old rows
        // 2, 3 and 4 stay and take x, y and z.
        EXPECT_EQ(list[0]->GetMultiItemArray()->GetParameterList(i).at(0).get(), before[i + 2]);
    }
}

// Groups are matched by GroupID first. A struct with an unknown ID is matched by GroupName only if
// that name occurs once among the sent structs.
TEST(ParameterWireFormat, GroupsMatchByIDThenByUniqueName) {
    const json groups =
        json::array({{{"id", "G1"},
                      {"name", "One"},
                      {"parameters", json::array({{{"id", "A"}, {"value", "a0"}}})}},
                     {{"id", "G2"},
                      {"name", "Two"},
                      {"parameters", json::array({{{"id", "B"}, {"value", "b0"}}})}}});
    auto groupStruct = [](const std::string& id, const std::u16string& name,
                          const std::string& parameter, const std::u16string& value) {
        KelSOAP::SOAPArray parameters;
        parameters.insertStruct(ValueStruct(parameter, value));
        KelSOAP::SOAPStruct group;
        group.setString("GroupID", id);
        group.setUni16String("GroupName", name);
        group.setArray("GroupParameters", parameters);
        return group;
    };
    // Reads the string value of a group's first parameter, with the group chosen by index.
    auto value = [](const Vessa::ParametersPtr& set, int group) {
        return set->GetGroupList()[static_cast<std::size_t>(group)]
            ->GetParameterList()[0]
            ->GetStringValue();
    };
    {
        // By ID, in any order.
        const Vessa::ParametersPtr set = ParametersFromJson(groups);
        KelSOAP::SOAPArray sent;
        sent.insertStruct(groupStruct("G2", u"x", "B", u"b1"));
        sent.insertStruct(groupStruct("G1", u"y", "A", u"a1"));
        EXPECT_TRUE(Vessa::SOAPGroupsToParameters(set, sent));
        EXPECT_EQ(value(set, 0), u"a1");
        EXPECT_EQ(value(set, 1), u"b1");
    }
    {
        // An unknown ID with a unique name is applied by name.
        const Vessa::ParametersPtr set = ParametersFromJson(groups);
        KelSOAP::SOAPArray sent;
        sent.insertStruct(groupStruct("G1", u"One", "A", u"a1"));
        sent.insertStruct(groupStruct("Other", u"Two", "B", u"b1"));
        EXPECT_TRUE(Vessa::SOAPGroupsToParameters(set, sent));
        EXPECT_EQ(value(set, 1), u"b1");
    }
    {
        // Two structs with the name: the group stays as it was and the result is false.
        const Vessa::ParametersPtr set = ParametersFromJson(groups);
        KelSOAP::SOAPArray sent;
        sent.insertStruct(groupStruct("G1", u"One", "A", u"a1"));
        sent.insertStruct(groupStruct("X", u"Two", "B", u"b1"));
        sent.insertStruct(groupStruct("Y", u"Two", "B", u"b2"));
        EXPECT_FALSE(Vessa::SOAPGroupsToParameters(set, sent));
        // G1 still matched by ID, so a1 is applied although the overall result is false.
        EXPECT_EQ(value(set, 0), u"a1");
        EXPECT_EQ(value(set, 1), u"b0");
    }
    {
        const Vessa::ParametersPtr set = ParametersFromJson(groups);
        // An empty array leaves existing groups without a struct and gives false. A null set with
        // nothing sent gives true, and a null set with a group sent gives false.
        EXPECT_FALSE(Vessa::SOAPGroupsToParameters(set, KelSOAP::SOAPArray()));
        EXPECT_TRUE(Vessa::SOAPGroupsToParameters(Vessa::ParametersPtr(), KelSOAP::SOAPArray()));
        KelSOAP::SOAPArray one;
        one.insertStruct(groupStruct("G1", u"One", "A", u"a1"));
        EXPECT_FALSE(Vessa::SOAPGroupsToParameters(Vessa::ParametersPtr(), one));
    }
}

// Parameters are matched by ParameterID, not position. An unknown type name still sets the value,
// and a struct for no known parameter makes the result false while the rest is applied.
TEST(ParameterWireFormat, ParameterListMatching) {
    ParameterList list = {ParameterFromJson({{"id", "A"}, {"value", "a0"}}),
                          ParameterFromJson({{"id", "B"}, {"value", "b0"}})};
    KelSOAP::SOAPArray sent;
    sent.insertStruct(ValueStruct("B", u"b1", "NoSuchType"));  // unknown type: value is set
    sent.insertStruct(ValueStruct("A", u"a1"));
    sent.insertStruct(ValueStruct("C", u"c1"));  // one more than the list
    EXPECT_FALSE(Vessa::SOAPToParameterList(list, sent));
    EXPECT_EQ(list[0]->GetStringValue(), u"a1");
    EXPECT_EQ(list[1]->GetStringValue(), u"b1");

    // A missing parameter struct: false, the rest is applied.
    KelSOAP::SOAPArray partial;
    partial.insertStruct(ValueStruct("A", u"a2"));
    partial.insertStruct(ValueStruct("A", u"a3"));  // the first match wins
    // Both A structs match A, but B gets no struct, so the result is false and B keeps b1.
    EXPECT_FALSE(Vessa::SOAPToParameterList(list, partial));
    EXPECT_EQ(list[0]->GetStringValue(), u"a2");
    EXPECT_EQ(list[1]->GetStringValue(), u"b1");

    // A missing required member throws; what came before stays applied.
    KelSOAP::SOAPArray broken;
    broken.insertStruct(ValueStruct("A", u"a4"));
    KelSOAP::SOAPStruct noValue;
    noValue.setString("ParameterID", "B");
    noValue.setString("ParameterType", "SimpleEdit");
    broken.insertStruct(noValue);
    // The exception stops processing partway through the array: A is already a4 when B's missing
    // ParameterValue throws.
    EXPECT_THROW(Vessa::SOAPToParameterList(list, broken), KelSOAP::Exceptions::SOAPException);
    EXPECT_EQ(list[0]->GetStringValue(), u"a4");

    // MultipleItems sent for a parameter without rows leaves it unchanged.
    ParameterList plain = {ParameterFromJson({{"id", "M"}, {"value", "keep"}})};
    KelSOAP::SOAPArray rows;
    rows.insertStruct(RowsStruct({u"x"}));
    // Sending rows for a parameter that has none is not an error; the result is true and the value
    // is unchanged.
    EXPECT_TRUE(Vessa::SOAPToParameterList(plain, rows));
    EXPECT_EQ(plain[0]->GetStringValue(), u"keep");
}

}  // namespace
}  // namespace SOAPTest
