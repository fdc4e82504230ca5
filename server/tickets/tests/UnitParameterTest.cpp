// Unit parameters: value type per unit kind, stored and display units, smart values, and the
// classes a number is stored in.
#include "ParameterFixture.h"

#include <tickets/DV_TParameters.h>
#include <tickets/DV_TUnitParameter.h>

#include <KelSys/DebugLog.h>
#include <KelSys/QuantityManager.h>
#include <Varrow/TK_TUnitType.h>
#include <nqtypes/NQ_TScalar.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ParameterTest;
using P = Vessa::VessaParametersParameter;

namespace {

// Parameter units are set up once for the whole suite. DisplayUnitFollowsTheQuantityManager resets
// them after changing them.
class UnitParameter : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeParameterUnits(); }
};

// Builds a parameter set holding one parameter whose unit type carries kind and the smart flag.
struct Fixture {
    Fixture(const NQ_TAny& value, uint32_t kind, bool smart = false)
        : set(OneParameter(value, NQ_TAny(TK_TUnitType(kind, smart)))) {}
    // The first parameter of the first group; at() throws if the set came out empty.
    P& Parameter() { return *set.GetGroupList().at(0)->GetParameterList().at(0); }
    // Reads entry "V" of the ticket's parameters, which is where tests check what SetStringValue
    // wrote.
    const NQ_TAny& Stored() { return Params(set.GetTicket())["V"]; }
    DV_TParameters set;
};

}  // namespace

TEST_F(UnitParameter, ValueTypeAndDisplayPerKind) {
    struct Case {
        uint32_t kind;
        P::ValueType valueType;
        double shownFor1;  // a stored 1 in the display unit
    };
    // Kinds 13 to 17 and 21 have no value type and show a stored 1 unchanged.
    const Case cases[] = {
        {0, P::DistanceValue, 1.0},
        {1, P::DistanceValue, 10.0},
        {2, P::DistanceValue, 0.0254},
        {3, P::DistanceValue, 25.4},
        {4, P::DistanceValue, 25.4 / 72},
        {5, P::ResolutionValue, 1 / 25.4},
        {6, P::ResolutionValue, 1.0},
        {7, P::ResolutionValue, 0.1},
        {8, P::ScreenRulingValue, 1 / 25.4},
        {9, P::ScreenRulingValue, 1.0},
        {10, P::ScreenRulingValue, 0.1},
        {11, P::ScreenAngleValue, 1.0},
        {12, P::ScreenAngleValue, 180 / M_PI},
        {13, P::UndefinedValue, 1.0},
        {14, P::UndefinedValue, 1.0},
        {15, P::UndefinedValue, 1.0},
        {16, P::UndefinedValue, 1.0},
        {17, P::UndefinedValue, 1.0},
        {18, P::PercentageValue, 0.01},
        {19, P::PercentageValue, 1.0},
        {20, P::DistanceValue, 1e-4},
        {21, P::UndefinedValue, 1.0},
    };
    // Every kind gets a ValueEdit control, whatever its value type.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Fixture f(NQ_TAny(1.0), c.kind);
        EXPECT_EQ(f.Parameter().GetType(), P::ValueEdit);
        EXPECT_EQ(f.Parameter().GetValueType(), c.valueType);
        const std::string shown = NQ_TString(f.Parameter().GetStringValue()).c_str();
        // The tolerance is relative for large values and never less than 1e-12: for 25.4 it is
        // 2.54e-11, for 0.0254 it is 1e-12.
        EXPECT_NEAR(std::stod(shown), c.shownFor1, 1e-12 * std::max(1.0, c.shownFor1));
        // What is shown is stored unchanged when it comes back.
        EXPECT_TRUE(f.Parameter().SetStringValue(f.Parameter().GetStringValue()));
        EXPECT_EQ(f.Stored(), NQ_TAny(1.0));
    }
}

TEST_F(UnitParameter, SeventeenDigitsAndStoredClasses) {
    Fixture lpi(NQ_TAny(150.0), 8);
    char expected[64];
    // %.17g prints enough digits for a double to read back exactly; 150 / 25.4 prints as about
    // 5.9055.
    std::snprintf(expected, sizeof expected, "%.17g", 150 / 25.4);
    EXPECT_EQ(NQ_TString(lpi.Parameter().GetStringValue()).c_str(), std::string(expected));

    Fixture tenth(NQ_TAny(0.1), 0);
    // The nearest double to 0.1 prints as 0.10000000000000001 at 17 digits, while 12.5 is exact
    // and prints without trailing digits.
    EXPECT_EQ(tenth.Parameter().GetStringValue(), u"0.10000000000000001");
    Fixture double_(NQ_TAny(12.5), 0);
    EXPECT_EQ(double_.Parameter().GetStringValue(), u"12.5");

    struct Case {
        const char* what;
        NQ_TAny value;
        std::u16string text;
        bool accepted;
        NQ_TAny stored;
    };
    // The stored C++ type decides the rules: text is stored with six decimals, int32 input is
    // truncated toward zero, and out-of-range, non-finite or unparsable input is refused and
    // leaves the stored value as it was.
    const Case cases[] = {
        {"text", NQ_TAny("1"), u"12.5", true, NQ_TAny("12.500000")},
        {"text with unit", NQ_TAny("1"), u"1 in", true, NQ_TAny("25.400000")},
        {"int32 truncates", NQ_TAny(int32_t{0}), u"2.9", true, NQ_TAny(int32_t{2})},
        {"int32 truncates toward zero", NQ_TAny(int32_t{0}), u"-2.9", true, NQ_TAny(int32_t{-2})},
        {"int32 out of range", NQ_TAny(int32_t{0}), u"1e12", false, NQ_TAny(int32_t{0})},
        {"uint32 negative refused", NQ_TAny(uint32_t{0}), u"-1", false, NQ_TAny(uint32_t{0})},
        {"uint32 above range refused", NQ_TAny(uint32_t{0}), u"5e9", false, NQ_TAny(uint32_t{0})},
        {"uint32", NQ_TAny(uint32_t{0}), u"4294967295", true, NQ_TAny(uint32_t{4294967295u})},
        {"int16 refused", NQ_TAny(int16_t{1}), u"3", false, NQ_TAny(int16_t{1})},
        {"garbage", NQ_TAny(1.0), u"12 parsecs", false, NQ_TAny(1.0)},
        {"incompatible unit", NQ_TAny(1.0), u"3 deg", false, NQ_TAny(1.0)},
        {"not finite", NQ_TAny(1.0), u"nan", false, NQ_TAny(1.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.value, 0);
        // Example: "1 in" is converted before storing, giving "25.400000" in a text value.
        EXPECT_EQ(f.Parameter().SetStringValue(c.text), c.accepted);
        EXPECT_EQ(f.Stored(), c.stored) << f.Stored().ToString();
    }
    Fixture small(NQ_TAny(int16_t{5}), 0);
    // int16 values are neither read nor written: they always show "0".
    EXPECT_EQ(small.Parameter().GetStringValue(), u"0");

    KelSys::DebugLogCapture log(1);
    Fixture f(NQ_TAny(1.0), 0);
    EXPECT_FALSE(f.Parameter().SetStringValue(u"abc"));
    // A refused parse logs its input text at level 1.
    EXPECT_TRUE(log.Contains("Could not parse new parameter value: abc"));
}

// A smart value is shown as plain text only when smart values are allowed and the stored text does
// not parse as a quantity.
TEST_F(UnitParameter, SmartOnlyWhenTheTextIsNoQuantity) {
    Fixture number(NQ_TAny("3.5"), 0, true);
    EXPECT_EQ(number.Parameter().GetType(), P::ValueEdit);
    EXPECT_EQ(number.Parameter().GetStringValue(), u"3.5");

    Fixture smart(NQ_TAny("<Bleed/>"), 0, true);
    EXPECT_EQ(smart.Parameter().GetType(), P::SimpleEdit);
    EXPECT_EQ(smart.Parameter().GetStringValue(), u"<Bleed/>");
    EXPECT_TRUE(smart.Parameter().SetStringValue(u"4"));
    // Text typed into a smart parameter is stored as text, even when it is a number.
    EXPECT_EQ(smart.Stored(), NQ_TAny("4"));

    Fixture notAllowed(NQ_TAny("<Bleed/>"), 0, false);
    EXPECT_EQ(notAllowed.Parameter().GetType(), P::ValueEdit);
    // Without the smart flag the unparsable text is shown as 0.
    EXPECT_EQ(notAllowed.Parameter().GetStringValue(), u"0");
}

TEST_F(UnitParameter, DisplayUnitFollowsTheQuantityManager) {
    Fixture f(NQ_TAny(1.0), 3);
    EXPECT_EQ(f.Parameter().GetStringValue(), u"25.399999999999999");
    // Changing the global LENGTH unit changes how the same stored value is displayed, without
    // touching the value.
    KelSys::QuantityManager::Instance().SetUnit("LENGTH", KelSys::GetInchUnit(), 6);
    EXPECT_EQ(f.Parameter().GetStringValue(), u"1");
    // Restores the suite's default units so that later tests are not affected by the change above.
    InitializeParameterUnits();
    EXPECT_EQ(DisplayUnitForValueType(P::DistanceValue), KelSys::GetMillimeterUnit());
    EXPECT_EQ(DisplayUnitForValueType(P::NumberValue), KelSys::Unit());
}

TEST(MetricText, NonFiniteValues) {
    const MetricToText text{KelSys::Unit()};
    EXPECT_EQ(text(KelSys::Metric(std::numeric_limits<double>::quiet_NaN(), KelSys::Unit())),
              u"nan");
    EXPECT_EQ(text(KelSys::Metric(-std::numeric_limits<double>::infinity(), KelSys::Unit())),
              u"-inf");
    // The sign of negative zero is kept in the text.
    EXPECT_EQ(text(KelSys::Metric(-0.0, KelSys::Unit())), u"-0");
}
