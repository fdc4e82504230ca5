// Simple parameters: edit type, value type, display text and stored value per value class,
// kind and smart flag; the shared text conversions.
#include "ParameterFixture.h"

#include <tickets/DV_TParameters.h>
#include <tickets/DV_TSimpleParameter.h>

#include <KelSys/DebugLog.h>
#include <Varrow/TK_TSimpleType.h>
#include <nqtypes/NQ_TInterval.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TTime.h>

#include <gtest/gtest.h>

using namespace ParameterTest;
using P = Vessa::VessaParametersParameter;

namespace {

// A simple type of the given kind and smart flag.
NQ_TAny Simple(int32_t kind, bool smart = false) {
    return NQ_TAny(TK_TSimpleType(kind, smart));
}

// Stored reads V from the set's own ticket, where the parameter's writes land, not from the ticket
// it was built from.
struct Fixture {
    explicit Fixture(const NQ_TAny& value, const NQ_TAny& type = NQ_TAny())
        : set(OneParameter(value, type)) {}
    P& Parameter() { return *set.GetGroupList().at(0)->GetParameterList().at(0); }
    const NQ_TAny& Stored() { return Params(set.GetTicket())["V"]; }
    DV_TParameters set;
};

// Queue parameters text of the password kind is shown masked as a Parameters edit; in the table,
// the lower-case element name or a missing attribute leaves a plain text edit.
constexpr const char* kQueueParameters =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\n  <QueueParameters Version=\"1\">\n<a/>";

}  // namespace

TEST(SimpleParameter, Table) {
    // One row: the value and type the set is built from, the expected edit type, value type and
    // shown text, then the text to store, the stored result and whether it is accepted.
    struct Case {
        const char* what;
        NQ_TAny value;
        NQ_TAny type;
        P::Type edit;
        P::ValueType valueType;
        std::u16string shown;
        std::u16string store;  // empty: no store step
        NQ_TAny stored;
        bool accepted;
    };
    // Worked rows: the mask sent back keeps the secret; "False", "true" and "TRUE" all store
    // false; int8 refuses 300 and uint8 refuses -1; uint32 shows 4000000000 exactly; 1234567.0
    // shows with six digits as 1.23457e+06; "1e3" gives 1000 and "inf" is refused; kind 15 on a
    // uint32 reads P1D as 86400, but on an int32 it shows nothing and refuses; int64 and float get
    // no edit.
    const Case cases[] = {
        {"text", NQ_TAny("abc"), Simple(10), P::SimpleEdit, P::UndefinedValue, u"abc", u"x y",
         NQ_TAny("x y"), true},
        {"text without type", NQ_TAny("abc"), NQ_TAny(), P::SimpleEdit, P::UndefinedValue, u"abc",
         u"z", NQ_TAny("z"), true},
        {"separation list", NQ_TAny("C,M"), Simple(17), P::SeparationList, P::UndefinedValue,
         u"C,M", u"Y", NQ_TAny("Y"), true},
        {"layer list", NQ_TAny("L1"), Simple(18), P::LayerList, P::UndefinedValue, u"L1", u"L2",
         NQ_TAny("L2"), true},
        {"password is masked", NQ_TAny("secret"), Simple(1), P::Password, P::UndefinedValue,
         u"********", u"new", NQ_TAny("new"), true},
        {"password mask sent back keeps it", NQ_TAny("secret"), Simple(1), P::Password,
         P::UndefinedValue, u"********", u"********", NQ_TAny("secret"), true},
        {"queue parameters", NQ_TAny(kQueueParameters), Simple(1), P::Parameters, P::UndefinedValue,
         u"********", u"", NQ_TAny(), true},
        {"queue parameters other case", NQ_TAny("<?xml v?><queueParameters a=\"1\">"), Simple(10),
         P::SimpleEdit, P::UndefinedValue, u"<?xml v?><queueParameters a=\"1\">", u"", NQ_TAny(),
         true},
        {"queue parameters without attribute", NQ_TAny("<?xml v?><QueueParameters>"), Simple(10),
         P::SimpleEdit, P::UndefinedValue, u"<?xml v?><QueueParameters>", u"", NQ_TAny(), true},
        {"bool true", NQ_TAny(true), Simple(13), P::Toggle, P::UndefinedValue, u"True", u"False",
         NQ_TAny(false), true},
        {"bool lower-case true clears", NQ_TAny(true), Simple(13), P::Toggle, P::UndefinedValue,
         u"True", u"true", NQ_TAny(false), true},
        {"int32", NQ_TAny(int32_t{-5}), Simple(4), P::ValueEdit, P::NumberValue, u"-5", u"42",
         NQ_TAny(int32_t{42}), true},
        {"int16 keeps its class", NQ_TAny(int16_t{3}), Simple(3), P::ValueEdit, P::NumberValue,
         u"3", u"7", NQ_TAny(int16_t{7}), true},
        {"int8 out of range", NQ_TAny(int8_t{3}), Simple(2), P::ValueEdit, P::NumberValue, u"3",
         u"300", NQ_TAny(int8_t{3}), false},
        {"uint8 negative", NQ_TAny(uint8_t{3}), Simple(6), P::ValueEdit, P::NumberValue, u"3",
         u"-1", NQ_TAny(uint8_t{3}), false},
        {"uint32 above int32 shown exactly", NQ_TAny(uint32_t{4000000000u}), Simple(8),
         P::ValueEdit, P::NumberValue, u"4000000000", u"4294967295", NQ_TAny(uint32_t{4294967295u}),
         true},
        {"uint32 negative refused", NQ_TAny(uint32_t{1}), Simple(8), P::ValueEdit, P::NumberValue,
         u"1", u"-1", NQ_TAny(uint32_t{1}), false},
        {"int32 garbage refused", NQ_TAny(int32_t{1}), Simple(4), P::ValueEdit, P::NumberValue,
         u"1", u"12abc", NQ_TAny(int32_t{1}), false},
        {"double", NQ_TAny(0.1), Simple(12), P::ValueEdit, P::FloatValue, u"0.1", u"2.5",
         NQ_TAny(2.5), true},
        {"double six digits", NQ_TAny(1234567.0), Simple(12), P::ValueEdit, P::FloatValue,
         u"1.23457e+06", u"1e3", NQ_TAny(1000.0), true},
        {"double garbage refused", NQ_TAny(1.5), Simple(12), P::ValueEdit, P::FloatValue, u"1.5",
         u"1.5x", NQ_TAny(1.5), false},
        {"double non-finite refused", NQ_TAny(1.5), Simple(12), P::ValueEdit, P::FloatValue, u"1.5",
         u"inf", NQ_TAny(1.5), false},
        {"time", NQ_TAny(NQ_TTime(1367935389)), Simple(16), P::ValueEdit, P::TimeOfDayValue,
         u"2013-05-07T14:03:09Z", u"2013-05-07T14:03:10Z", NQ_TAny(NQ_TTime(1367935390)), true},
        {"time garbage refused", NQ_TAny(NQ_TTime(5)), Simple(16), P::ValueEdit, P::TimeOfDayValue,
         u"1970-01-01T00:00:05Z", u"yesterday", NQ_TAny(NQ_TTime(5)), false},
        {"interval", NQ_TAny(NQ_TInterval(90)), NQ_TAny(), P::ValueEdit, P::TimeDeltaValue,
         u"PT1M30S", u"PT2M", NQ_TAny(NQ_TInterval(120)), true},
        {"interval garbage refused", NQ_TAny(NQ_TInterval(90)), NQ_TAny(), P::ValueEdit,
         P::TimeDeltaValue, u"PT1M30S", u"90", NQ_TAny(NQ_TInterval(90)), false},
        {"time span kind", NQ_TAny(uint32_t{90}), Simple(15), P::ValueEdit, P::TimeDeltaValue,
         u"PT1M30S", u"P1D", NQ_TAny(uint32_t{86400}), true},
        {"time span kind on an int32 shows nothing", NQ_TAny(int32_t{90}), Simple(15), P::ValueEdit,
         P::TimeDeltaValue, u"", u"PT1S", NQ_TAny(int32_t{90}), false},
        {"64-bit integer", NQ_TAny(int64_t{5}), Simple(5), P::UndefinedEdit, P::UndefinedValue, u"",
         u"6", NQ_TAny(int64_t{5}), false},
        {"float", NQ_TAny(1.5f), Simple(11), P::UndefinedEdit, P::UndefinedValue, u"", u"2",
         NQ_TAny(1.5f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.value, c.type);
        P& p = f.Parameter();
        EXPECT_EQ(p.GetType(), c.edit);
        EXPECT_EQ(p.GetValueType(), c.valueType);
        EXPECT_EQ(p.GetStringValue(), c.shown);
        // Rows without store text check only the edit type, value type and shown text.
        if (c.store.empty()) continue;
        EXPECT_EQ(p.SetStringValue(c.store), c.accepted);
        // The value is checked even after a refusal, to show the old value was kept.
        EXPECT_EQ(f.Stored(), c.stored) << f.Stored().ToString();
    }
}

TEST(SimpleParameter, TypedAccess) {
    Fixture small(NQ_TAny(int16_t{1}), Simple(3));
    EXPECT_TRUE(small.Parameter().SetIntegerValue(7));
    EXPECT_EQ(small.Stored(), NQ_TAny(int16_t{7}));
    EXPECT_EQ(small.Parameter().GetIntegerValue(), 7);
    // 70000 does not fit an int16, so it is refused and 7 remains.
    EXPECT_FALSE(small.Parameter().SetIntegerValue(70000));
    EXPECT_EQ(small.Stored(), NQ_TAny(int16_t{7}));

    Fixture big(NQ_TAny(uint32_t{3000000000u}), Simple(8));
    KelSys::DebugLogCapture log(1);
    // A stored 3000000000 reads as 0 through the integer getter, with one logged line.
    EXPECT_EQ(big.Parameter().GetIntegerValue(), 0);
    EXPECT_EQ(log.Count(), 1u);

    Fixture text(NQ_TAny("t"), Simple(10));
    // On text the integer setter is refused and the float and bool getters answer 0.0 and false,
    // yet the float setter replaces the text with the double 2.0.
    EXPECT_FALSE(text.Parameter().SetIntegerValue(1));
    EXPECT_EQ(text.Parameter().GetFloatValue(), 0.0);
    EXPECT_FALSE(text.Parameter().GetBooleanValue());
    EXPECT_TRUE(text.Parameter().SetFloatValue(2.0));
    EXPECT_EQ(text.Stored(), NQ_TAny(2.0));

    Fixture flag(NQ_TAny(false), Simple(13));
    EXPECT_TRUE(flag.Parameter().SetBooleanValue(true));
    EXPECT_TRUE(flag.Parameter().GetBooleanValue());
}

TEST(SimpleParameter, ClassIsKeptFromTheFirstQuery) {
    Fixture f(NQ_TAny(int32_t{2}), Simple(4));
    EXPECT_EQ(f.Parameter().GetType(), P::ValueEdit);
    // The value type is fixed by the first query: after 2.5 is stored it still reports
    // NumberValue.
    EXPECT_TRUE(f.Parameter().SetFloatValue(2.5));
    EXPECT_EQ(f.Parameter().GetValueType(), P::NumberValue);
    // The integer getter finds no integer now and answers 0 instead of throwing.
    EXPECT_EQ(f.Parameter().GetIntegerValue(), 0);
}

TEST(ParameterText, ToTextAndBack) {
    Fixture number(NQ_TAny(int32_t{-12}), Simple(4));
    EXPECT_EQ(ParameterToText(number.Parameter()), u"-12");
    // Surrounding spaces are ignored: " 34 " stores 34.
    EXPECT_TRUE(ParameterFromText(number.Parameter(), u" 34 "));
    EXPECT_EQ(number.Stored(), NQ_TAny(int32_t{34}));
    // 99999999999 does not fit an int32 and the empty text is refused; 34 stays.
    EXPECT_FALSE(ParameterFromText(number.Parameter(), u"99999999999"));
    EXPECT_FALSE(ParameterFromText(number.Parameter(), u""));
    EXPECT_EQ(number.Stored(), NQ_TAny(int32_t{34}));

    Fixture flag(NQ_TAny(true), Simple(13));
    EXPECT_EQ(ParameterToText(flag.Parameter()), u"True");
    EXPECT_TRUE(ParameterFromText(flag.Parameter(), u"TRUE"));
    // "TRUE" stores false, as the lower-case "true" does in the table.
    EXPECT_EQ(flag.Stored(), NQ_TAny(false));

    Fixture other(NQ_TAny(int64_t{1}), Simple(5));
    // A 64-bit integer has no text form and takes none.
    EXPECT_EQ(ParameterToText(other.Parameter()), u"");
    EXPECT_FALSE(ParameterFromText(other.Parameter(), u"1"));
}
