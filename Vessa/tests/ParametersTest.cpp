/*
 * Tests the text conversions and defaults of the Vessa parameter classes, and the
 * DoParametersContainType search. TextParameter, Rows, Group and Set are small subclasses that
 * supply the Self hooks the base classes call. Each public getter and setter can therefore be
 * checked against a plain text field, a row vector or a group list. The text tests cover how
 * integers, booleans and doubles are written and read back, including NaN, infinity, negative
 * zero, overflow, a 1024-byte limit and a comma-decimal locale. The search tests build a tree of
 * groups, multi-item rows and nested sets and look for types at several depths.
 */
#include <Vessa/VessaParameters.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace {

using Vessa::ParameterList;
using Vessa::ParameterPtr;
using Vessa::uni16string;
using Vessa::VessaParametersParameter;
using Type = VessaParametersParameter::Type;

// Keeps its value as text and overrides only the two text operations.
class TextParameter : public VessaParametersParameter {
public:
    // type defaults to SimpleEdit and reaches GetType through GetTypeSelf; Bare shows that without
    // this hook the base reports UndefinedEdit.
    explicit TextParameter(const std::string& id, Type type = SimpleEdit)
        : VessaParametersParameter(id), type_(type) {}
    // Public, so a test can put text in before a read and look at the stored text after a write.
    uni16string text;
    // Returned as they are by the multi-item and nested-set hooks; left empty, the parameter has
    // no rows or nested set.
    Vessa::ParametersArrayPtr rows;
    Vessa::ParametersPtr nested;

protected:
    uni16string GetStringValueSelf() override { return text; }
    // Always accepts, unlike the base default that Bare shows refusing; a refused Set in these
    // tests can only come from the base's own conversion.
    bool SetStringValueSelf(const uni16string& value) override {
        text = value;
        return true;
    }
    Type GetTypeSelf() override { return type_; }
    Vessa::ParametersArrayPtr GetMultiItemArraySelf() override { return rows; }
    Vessa::ParametersPtr GetParametersSelf() override { return nested; }

private:
    Type type_;
};

// Row storage for a multi-item parameter; the base reads the row count and each row through these
// two hooks.
class Rows : public Vessa::VessaParametersArray {
public:
    Rows() : VessaParametersArray("rows") {}
    std::vector<ParameterList> rows;

protected:
    unsigned int GetNrOfParameterListsSelf() override {
        return static_cast<unsigned int>(rows.size());
    }
    // at() throws std::out_of_range for an index past the end instead of reading outside the
    // vector.
    ParameterList& GetParameterListSelf(unsigned int index) override { return rows.at(index); }
};

class Group : public Vessa::VessaParametersGroup {
public:
    // Holds one ParameterList and gives the base access to it through GetParameterListSelf.
    explicit Group(const std::string& id) : VessaParametersGroup(id) {}
    ParameterList parameters;

protected:
    ParameterList& GetParameterListSelf() override { return parameters; }
};

class Set : public Vessa::VessaParameters {
public:
    // May hold null entries; the search test puts one between two groups.
    Vessa::ParametersGroupList groups;

protected:
    Vessa::ParametersGroupList& GetGroupListSelf() override { return groups; }
};

// Converts each UTF-16 unit to one char, which is exact only for ASCII, and ASCII is all these
// tests compare.
std::string Narrow(const uni16string& text) {
    return std::string(text.begin(), text.end());
}

// --- text forms ---

struct WriteCase {
    const char* name;
    std::function<bool(TextParameter&)> write;
    const char* expectedText;
};

// Floats are written with up to 17 significant digits: 0.1 shows its binary error as
// 0.10000000000000001, while 0.5 stays short. Special values print as nan, -nan, inf, -inf and -0,
// keeping their sign.
TEST(ParameterTextForms, Writes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<WriteCase> cases = {
        {"integer -12", [](TextParameter& p) { return p.SetIntegerValue(-12); }, "-12"},
        {"integer minimum", [](TextParameter& p) { return p.SetIntegerValue(INT32_MIN); },
         "-2147483648"},
        {"boolean false", [](TextParameter& p) { return p.SetBooleanValue(false); }, "False"},
        {"boolean true", [](TextParameter& p) { return p.SetBooleanValue(true); }, "True"},
        {"float 0.1 in 17 digits", [](TextParameter& p) { return p.SetFloatValue(0.1); },
         "0.10000000000000001"},
        {"float 0.5", [](TextParameter& p) { return p.SetFloatValue(0.5); }, "0.5"},
        {"float 1e300", [](TextParameter& p) { return p.SetFloatValue(1e300); },
         "1.0000000000000001e+300"},
        {"nan", [nan](TextParameter& p) { return p.SetFloatValue(nan); }, "nan"},
        {"negative nan", [nan](TextParameter& p) { return p.SetFloatValue(-nan); }, "-nan"},
        {"inf", [inf](TextParameter& p) { return p.SetFloatValue(inf); }, "inf"},
        {"minus inf", [inf](TextParameter& p) { return p.SetFloatValue(-inf); }, "-inf"},
        {"minus zero", [](TextParameter& p) { return p.SetFloatValue(-0.0); }, "-0"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new parameter for each row, so no text from an earlier case is left.
        TextParameter parameter("p");
        EXPECT_TRUE(c.write(parameter));
        EXPECT_EQ(Narrow(parameter.text), c.expectedText);
    }
}

// One stored text and the three values that the integer, float and boolean getters must derive
// from it.
struct ReadCase {
    const char* name;
    uni16string text;
    std::int32_t integer;
    double number;  // NaN: expect NaN
    bool boolean;
};

TEST(ParameterTextForms, Reads) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<ReadCase> cases = {
        {"True", u"True", 0, 0.0, true},
        {"True with more", u"True!", 0, 0.0, false},
        {"lower case true", u"true", 0, 0.0, false},
        {"empty", u"", 0, 0.0, false},
        {"False", u"False", 0, 0.0, false},
        {"negative integer", u"-12", -12, -12.0, false},
        {"letters", u"abc", 0, 0.0, false},
        {"partial number", u"  2.5abc", 2, 2.5, false},
        {"comma is not a decimal point", u"1,5", 1, 1.0, false},
        {"nan text", u"nan", 0, nan, false},
        {"integer overflow clamps", u"99999999999", INT32_MAX, 99999999999.0, false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TextParameter parameter("p");
        parameter.text = c.text;
        EXPECT_EQ(parameter.GetIntegerValue(), c.integer);
        // NaN never compares equal to itself, so NaN rows are checked with isnan.
        if (std::isnan(c.number)) {
            EXPECT_TRUE(std::isnan(parameter.GetFloatValue()));
        } else {
            EXPECT_EQ(parameter.GetFloatValue(), c.number);
        }
        EXPECT_EQ(parameter.GetBooleanValue(), c.boolean);
    }
}

// GetFloatValue looks at no more than the first 1024 bytes: after 1100 spaces the 5 lies past the
// limit and the result is 0, after 1000 spaces it is read.
TEST(ParameterTextForms, FloatReadIsCutAt1024Bytes) {
    TextParameter parameter("p");
    parameter.text = uni16string(1100, u' ') + u"5";
    EXPECT_EQ(parameter.GetFloatValue(), 0.0);
    parameter.text = uni16string(1000, u' ') + u"5";
    EXPECT_EQ(parameter.GetFloatValue(), 5.0);
}

TEST(ParameterTextForms, RoundTripsAreExact) {
    // 5e-324 is the smallest subnormal double and 1.7976931348623157e308 the largest finite one;
    // all values must come back unchanged after a write and a read.
    for (double value : {0.1, -123456.789, 1e-300, 5e-324, 1.7976931348623157e308, 3.0}) {
        SCOPED_TRACE(value);
        TextParameter parameter("p");
        ASSERT_TRUE(parameter.SetFloatValue(value));
        EXPECT_EQ(parameter.GetFloatValue(), value);
    }
}

// Numbers must read and write the same under a comma-decimal locale.
TEST(ParameterTextForms, FloatTextIsIndependentOfTheLocale) {
    // The current locale name is saved so that it can be put back after the readings.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // setlocale returns null and leaves the locale as it was when de_DE.UTF-8 is not available,
    // and the test is skipped then.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    }
    TextParameter parameter("p");
    const bool written = parameter.SetFloatValue(0.5);
    const std::string text = Narrow(parameter.text);
    const double back = parameter.GetFloatValue();
    // Under the comma-decimal locale, "2.25" must still read with the dot.
    parameter.text = u"2.25";
    const double read = parameter.GetFloatValue();
    // All readings are taken first and the locale is restored before any check, so the tests that
    // follow run under the previous locale whatever these checks find.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_TRUE(written);
    EXPECT_EQ(text, "0.5");
    EXPECT_EQ(back, 0.5);
    EXPECT_EQ(read, 2.25);
}

// --- defaults and copies ---

class Bare : public VessaParametersParameter {
public:
    using VessaParametersParameter::VessaParametersParameter;

protected:
    // Bare overrides only this hook, so every other getter and setter shows the base default.
    Vessa::ParametersArrayPtr GetMultiItemArraySelf() override { return {}; }
};

// The base default has undefined type and value type, empty name and conditions, and setters that
// refuse. GetPossibleStringValues fails without clearing the vector it is given.
TEST(Parameter, DefaultsOfTheBase) {
    Bare parameter("p1");
    EXPECT_EQ(parameter.GetParameterID(), "p1");
    EXPECT_EQ(parameter.GetType(), VessaParametersParameter::UndefinedEdit);
    EXPECT_EQ(parameter.GetValueType(), VessaParametersParameter::UndefinedValue);
    EXPECT_TRUE(parameter.GetName().empty());
    EXPECT_TRUE(parameter.GetShowIfStatement().empty());
    EXPECT_TRUE(parameter.GetEnableIfStatement().empty());
    EXPECT_FALSE(parameter.GetPopupNoTrimmingFlag());
    EXPECT_FALSE(parameter.SetStringValue(u"x"));
    EXPECT_FALSE(parameter.SetIntegerValue(3));
    std::vector<uni16string> values{u"kept"};
    EXPECT_FALSE(parameter.GetPossibleStringValues(values));
    EXPECT_EQ(values, std::vector<uni16string>{u"kept"});
    EXPECT_FALSE(parameter.GetParameters());
    EXPECT_FALSE(parameter.GetMultiItemArray());
}

// Copy construction and assignment take the source's ID; the assigned Group also ends with an
// empty name.
TEST(Parameter, CopiesCarryTheIDOnly) {
    Bare a("a");
    Bare b("b");
    Bare c(a);
    EXPECT_EQ(c.GetParameterID(), "a");
    b = a;
    EXPECT_EQ(b.GetParameterID(), "a");
    Group g1("g1");
    Group g2("g2");
    g2 = g1;
    EXPECT_EQ(g2.GetGroupID(), "g1");
    EXPECT_TRUE(g2.GetName().empty());
}

// An array is not expandable by default, so appending, inserting and removing rows all refuse. An
// empty Set counts as valid but contains no parameters.
TEST(ParametersArray, Defaults) {
    Rows rows;
    EXPECT_EQ(rows.GetArrayID(), "rows");
    EXPECT_FALSE(rows.IsExpandable());
    EXPECT_FALSE(rows.AppendParameterList());
    EXPECT_FALSE(rows.AddParameterList(0));
    ParameterList row;
    EXPECT_FALSE(rows.RemoveParameterList(row));
    Set set;
    EXPECT_TRUE(set.AreParametersValid());
    EXPECT_FALSE(set.ContainsParameters());
}

// --- search ---

ParameterPtr Simple(const std::string& id, Type type) {
    // Wraps a TextParameter of the given type in the ParameterPtr form that lists and the search
    // use.
    return ParameterPtr(new TextParameter(id, type));
}

// Group first holds s and empty, a null group follows, and group second holds multi and nesting.
// multi's second row holds a Password, and nesting's set holds a LayerList. The search goes into
// multi-item rows and nested sets and also matches the containers' own types.
TEST(DoParametersContainType, Table) {
    // A multi-item parameter whose second row holds a password.
    auto multi = boost::shared_ptr<TextParameter>(new TextParameter("m", Type::MultipleItems));
    auto rows = boost::shared_ptr<Rows>(new Rows());
    rows->rows = {{Simple("r0", Type::SimpleEdit)}, {Simple("r1", Type::Password)}};
    multi->rows = rows;
    // A nested set with a layer list.
    auto inner = boost::shared_ptr<Set>(new Set());
    auto innerGroup = boost::shared_ptr<Group>(new Group("inner"));
    innerGroup->parameters = {Simple("l", Type::LayerList)};
    inner->groups = {innerGroup};
    auto nesting = boost::shared_ptr<TextParameter>(new TextParameter("n", Type::Parameters));
    nesting->nested = inner;
    // A multi-item parameter without rows.
    auto empty = boost::shared_ptr<TextParameter>(new TextParameter("e", Type::MultipleItems));

    auto set = boost::shared_ptr<Set>(new Set());
    auto first = boost::shared_ptr<Group>(new Group("first"));
    auto second = boost::shared_ptr<Group>(new Group("second"));
    first->parameters = {Simple("s", Type::SimpleEdit), empty};
    second->parameters = {multi, nesting};
    // The cases that find types in second show that the search continues past the null entry.
    set->groups = {first, nullptr, second};

    struct Case {
        const char* name;
        Vessa::ParametersPtr set;
        Type type;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"null set", Vessa::ParametersPtr(), Type::SimpleEdit, false},
        {"set without groups", Vessa::ParametersPtr(new Set()), Type::SimpleEdit, false},
        {"second row of a multi-item parameter", set, Type::Password, true},
        {"inside a nested set", set, Type::LayerList, true},
        {"the multi-item container itself", set, Type::MultipleItems, true},
        {"the nesting container itself", set, Type::Parameters, true},
        {"not there", set, Type::DropDownList, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Vessa::DoParametersContainType(c.set, c.type), c.expected);
    }
}

// A multi-item parameter with an empty rows pointer matches its own type but has no rows to
// search. A list search continues past it to later entries, and a null parameter matches nothing.
TEST(DoParametersContainType, EmptyArrayPointerMeansNoRows) {
    auto empty = ParameterPtr(new TextParameter("e", Type::MultipleItems));
    EXPECT_FALSE(Vessa::DoParametersContainType(empty, Type::Password));
    EXPECT_TRUE(Vessa::DoParametersContainType(empty, Type::MultipleItems));
    const ParameterList list{Simple("a", Type::Toggle), empty, Simple("b", Type::Password)};
    EXPECT_TRUE(Vessa::DoParametersContainType(list, Type::Password));
    EXPECT_FALSE(Vessa::DoParametersContainType(ParameterPtr(), Type::Password));
}

}  // namespace
