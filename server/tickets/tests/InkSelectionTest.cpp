// Ink-selection rows: loading from the ticket, the sub-parameters, adding and removing rows.
// NQCMS is the demo installation's.
#include "InkFixture.h"
#include "TagwellSim.h"

#include <KelSys/DebugLog.h>
#include <NQLocalization/Loc.h>
#include <Varrow/TK_TSimpleType.h>

#include <functional>

#include <stdexcept>

namespace {

using namespace InkTest;
using TicketTest::U;

// Each case loads a raw Inks value into a ticket offering every sub-parameter and compares the row
// names. In each expected name the part after ">" is the name of the row's group, taken from the
// group's first selected ink. In "two groups", Magenta belongs to the group named by Cyan, so it
// reads "Magenta>Cyan".
TEST(InkRows, LoadingTable) {
    struct Case {
        const char* what;
        // The raw ticket value of Inks: groups of inks, an empty array, or the text "*".
        NQ_TAny value;
        std::vector<std::string> rows;
    };
    // Inks built with a third TicketInk argument of 0 or -1 give no row and do not name their
    // group. An empty array and the text "*" each give one blank row, ">". A lower-case process
    // letter is still named in full.
    const Case cases[] = {
        {"two groups",
         NQ_TAny(Groups(
             {{TicketInk("C"), TicketInk("M")}, {TicketInk("LH Forest Green", "Lindenhof Spot")}})),
         {"Cyan>Cyan", "Magenta>Cyan",
          "LH Forest Green (Lindenhof Spot)>LH Forest Green (Lindenhof Spot)"}},
        {"unselected skipped, no Selected taken",
         NQ_TAny(Groups({{TicketInk("Y", "", 0), TicketInk("K", "", -1)}})),
         {"Black>Black"}},
        {"unselected first ink does not name the group",
         NQ_TAny(Groups({{TicketInk("Y", "", 0), TicketInk("K"), TicketInk("C")}})),
         {"Black>Black", "Cyan>Black"}},
        {"empty array", NQ_TAny(NQ_TArray()), {">"}},
        {"the empty selection's text", NQ_TAny("*"), {">"}},
        {"lower-case process letter", NQ_TAny(Groups({{TicketInk("m")}})), {"Magenta>Magenta"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // AllOffered makes every sub-parameter visible, so each row shows its complete list.
        DV_TParameters set(InkTicket(c.value, AllOffered()));
        DV_TInkSelectionParameter& ink = InkParameter(set);
        EXPECT_EQ(ink.GetType(), Vessa::VessaParametersParameter::MultipleItems);
        EXPECT_EQ(RowNames(*ink.Rows()), c.rows);
        EXPECT_TRUE(ink.RowsLoaded());
        // Clients get the same row array that Rows() returns, so the rows are built once at load
        // and reused afterwards.
        EXPECT_EQ(ink.GetMultiItemArray().get(), ink.Rows().get()) << "kept, not rebuilt";
    }
}

// Load keeps an ink's own settings, such as Dotshape and the LPI given as 133.0. It folds the book
// into Color as "name (book)" and leaves InkBook and Attribute empty. It sets R to 0 and does not
// keep InkNr.
TEST(InkRows, LoadTakesSettingsButNotBookOrColour) {
    NQ_TDict source = TicketInk("LH Theatre Red", "Lindenhof Spot", 1, 133.0);
    source["Dotshape"] = NQ_TAny("Line");
    DV_TParameters set(InkTicket(NQ_TAny(Groups({{source}})), AllOffered()));
    const NQ_TDict& ink = InkParameter(set).Rows()->RowList().at(0)->Ink();
    EXPECT_EQ(TextOf(ink["Color"]), "LH Theatre Red (Lindenhof Spot)");
    EXPECT_EQ(TextOf(ink["InkBook"]), "");
    EXPECT_EQ(TextOf(ink["Attribute"]), "");
    EXPECT_EQ(TextOf(ink["Dotshape"]), "Line");
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TDouble, ink["LPI"]).Value(), 133.0);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, ink["R"]).Value(), 0);
    EXPECT_FALSE(ink.Contains(NQ_TString("InkNr")));
}

// Three values that cannot be read: an array holding an ink where a group belongs, a group whose
// second ink has no Color, and a plain int32. Each gives no rows, leaves RowsLoaded false and logs
// the read failure. After a row is appended and StoreInks runs, the ticket still holds the value
// exactly as it came in.
TEST(InkRows, MalformedValueShowsNoRowAndIsNotWrittenBack) {
    NQ_TArray notGroups;
    notGroups.Append(NQ_TAny(TicketInk("C")));  // an ink where a group belongs
    NQ_TArray noColor = Groups({{TicketInk("C"), TicketInk("X")}});
    NQ_DYNAMIC_CAST(NQ_TDict, NQ_DYNAMIC_CAST(NQ_TArray, noColor[0])[1]).Remove("Color");
    for (const NQ_TAny& value : {NQ_TAny(notGroups), NQ_TAny(noColor), NQ_TAny(int32_t{3})}) {
        // A capture at level 0 also catches the debug message checked below.
        KelSys::DebugLogCapture log(0);
        DV_TParameters set(InkTicket(value, AllOffered()));
        DV_TInkSelectionParameter& ink = InkParameter(set);
        EXPECT_EQ(ink.Rows()->GetNrOfParameterLists(), 0u);
        EXPECT_FALSE(ink.RowsLoaded());
        EXPECT_TRUE(log.Contains("Ink selection Inks could not be read"));
        // Appending a row and storing must not write the unread value back over the ticket's
        // value.
        ink.Rows()->AppendParameterList();
        ink.StoreInks();
        EXPECT_EQ(set.GetTicket().GetParameterValue(NQ_TString("Inks")), value);
    }
}

// The visible list is filtered by the four flags of TK_TInkSelectionType. With the first flag set,
// the ruling and angle pairs join InkName. (false, true, true, false) adds the dot-shape pair and
// InkMerge. AllOffered shows all eight in a fixed order.
TEST(InkRows, ParameterListFollowsTheType) {
    struct Case {
        TK_TInkSelectionType type;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {TK_TInkSelectionType(false, false, false, false), {"InkName"}},
        {TK_TInkSelectionType(true, false, false, false),
         {"InkName", "OverrideInkRuling", "InkRuling", "OverrideInkAngle", "InkAngle"}},
        {TK_TInkSelectionType(false, true, true, false),
         {"InkName", "OverrideInkDotShape", "InkDotShape", "InkMerge"}},
        {AllOffered(),
         {"InkName", "OverrideInkRuling", "InkRuling", "OverrideInkAngle", "InkAngle",
          "OverrideInkDotShape", "InkDotShape", "InkMerge"}},
    };
    for (const Case& c : cases) {
        DV_TInkParameterArray rows("Inks", c.type);
        std::vector<std::string> ids;
        for (const auto& p : rows.GetParameterList(0)) ids.push_back(p->GetParameterID());
        EXPECT_EQ(ids, c.ids);
        // Whatever the type shows, a row always holds all eight sub-parameters in AllParameters.
        EXPECT_EQ(rows.RowList()[0]->AllParameters().size(), 8u);
    }
}

// Looks up a sub-parameter by ID among all eight, including hidden ones. An unknown ID throws
// runtime_error carrying that ID, so a misspelt case fails loudly instead of passing vacuously.
Vessa::VessaParametersParameter& Sub(DV_TInkRow& row, const char* id) {
    for (const auto& p : row.AllParameters())
        if (p->GetParameterID() == id) return *p;
    throw std::runtime_error(id);
}

TEST(InkRows, SubParameterTypesCaptionsAndStatements) {
    // The "dovel" localisation database must be loaded before the captions are compared with
    // U(c.caption).
    Loc::Instance().AddDatabase(NQ_TString("dovel"));
    DV_TInkParameterArray rows("Inks", AllOffered());
    DV_TInkRow& row = *rows.RowList()[0];
    using P = Vessa::VessaParametersParameter;
    struct Case {
        const char* id;
        P::Type type;
        P::ValueType valueType;
        const char* caption;
        const char* enableIf;
    };
    // Each value edit is enabled only while its override toggle equals 1. InkName and InkMerge are
    // separation lists; ruling and angle carry their own value types.
    const Case cases[] = {
        {"InkName", P::SeparationList, P::UndefinedValue, "Ink", ""},
        {"OverrideInkRuling", P::Toggle, P::UndefinedValue, "Override ruling", ""},
        {"InkRuling", P::ValueEdit, P::ScreenRulingValue, "Ruling", "OverrideInkRuling==1"},
        {"OverrideInkAngle", P::Toggle, P::UndefinedValue, "Override angle", ""},
        {"InkAngle", P::ValueEdit, P::ScreenAngleValue, "Angle", "OverrideInkAngle==1"},
        {"OverrideInkDotShape", P::Toggle, P::UndefinedValue, "Override dot shape", ""},
        {"InkDotShape", P::SimpleEdit, P::UndefinedValue, "Dot shape", "OverrideInkDotShape==1"},
        {"InkMerge", P::SeparationList, P::UndefinedValue, "Merge with", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        P& p = Sub(row, c.id);
        EXPECT_EQ(p.GetType(), c.type);
        EXPECT_EQ(p.GetValueType(), c.valueType);
        EXPECT_EQ(p.GetName(), U(c.caption));
        EXPECT_EQ(p.GetEnableIfStatement(), U(c.enableIf));
        // Sub-parameters are flat: none of them owns a nested multi-item array.
        EXPECT_FALSE(p.GetMultiItemArray());
    }
    // Of the two separation lists, only InkMerge keeps its popup entries untrimmed.
    EXPECT_TRUE(Sub(row, "InkMerge").GetPopupNoTrimmingFlag());
    EXPECT_FALSE(Sub(row, "InkName").GetPopupNoTrimmingFlag());
}

// Ruling floats are rounded to a whole LPI, with a half rounding up: 150.6 and 150.5 give 151, and
// 150.4 gives 150. The shown text matches the LPI divided by 25.4, as in 151/25.4 ≈ 5.94488. Text
// is read in that shown unit: "6" gives 6×25.4 = 152.4, stored as 152.0 and shown as 5.98425. Text
// that is not a number stores 0.0.
TEST(InkRows, ValueTable) {
    struct Case {
        const char* id;
        bool asFloat;
        double number;
        const char* text;
        const char* key;    // row key that changes
        NQ_TAny stored;     // its value after the write
        const char* shown;  // string read back
    };
    const Case cases[] = {
        {"InkRuling", true, 150.6, "", "LPI", NQ_TAny(151.0), "5.94488"},
        {"InkRuling", true, 150.5, "", "LPI", NQ_TAny(151.0), "5.94488"},
        {"InkRuling", true, 150.4, "", "LPI", NQ_TAny(150.0), "5.90551"},
        {"InkRuling", false, 0, "6", "LPI", NQ_TAny(152.0), "5.98425"},
        {"InkRuling", false, 0, "not a number", "LPI", NQ_TAny(0.0), "0"},
        {"InkAngle", true, 22.5, "", "Angle", NQ_TAny(22.5), "22.5"},
        {"InkAngle", false, 0, " 7.25deg", "Angle", NQ_TAny(7.25), "7.25"},
        {"InkAngle", false, 0, "x", "Angle", NQ_TAny(0.0), "0"},
        {"InkDotShape", false, 0, "Euclid", "Dotshape", NQ_TAny("Euclid"), "Euclid"},
        {"InkName", false, 0, "LH Bakery Gold", "Color", NQ_TAny("LH Bakery Gold"),
         "LH Bakery Gold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.text);
        DV_TInkParameterArray rows("Inks", AllOffered());
        DV_TInkRow& row = *rows.RowList()[0];
        auto& p = Sub(row, c.id);
        // Every write in the table answers true, even for text that is not a number.
        EXPECT_TRUE(c.asFloat ? p.SetFloatValue(c.number) : p.SetStringValue(U(c.text)));
        EXPECT_EQ(row.Ink()[c.key], c.stored);
        EXPECT_EQ(p.GetStringValue(), U(c.shown));
    }
    DV_TInkParameterArray rows("Inks", AllOffered());
    DV_TInkRow& row = *rows.RowList()[0];
    // Written straight into the row's dictionary, 150 LPI is read back as 5.90551 text and as a
    // raw float of 150.
    row.Ink()["LPI"] = NQ_TAny(150.0);
    EXPECT_EQ(Sub(row, "InkRuling").GetStringValue(), U("5.90551"));
    EXPECT_EQ(Sub(row, "InkRuling").GetFloatValue(), 150.0);
    // A non-numeric LPI and an Illegal angle both read back as zero rather than failing.
    row.Ink()["LPI"] = NQ_TAny("fine");  // not a number: shown as 0
    row.Ink()["Angle"] = NQ_TAny::Illegal;
    EXPECT_EQ(Sub(row, "InkRuling").GetFloatValue(), 0.0);
    EXPECT_EQ(Sub(row, "InkAngle").GetStringValue(), U("0"));
    // GUIInkName stays empty until InkName is written, and then it takes the written text.
    EXPECT_EQ(TextOf(row.Ink()["GUIInkName"]), "");
    Sub(row, "InkName").SetStringValue(U("Spot/1"));
    EXPECT_EQ(TextOf(row.Ink()["GUIInkName"]), "Spot/1");
    // The merge target is kept verbatim, with its surrounding spaces.
    Sub(row, "InkMerge").SetStringValue(U("  Gold "));
    EXPECT_EQ(row.MergeTarget(), U("  Gold "));
}

// The override toggle turns on only for the exact text "True". "true", "TRUE" and "1" are each
// accepted but leave it off. The last "True" shows it comes back on after being off. The toggle
// starts as "False" and always mirrors IsOverridden(Angle).
TEST(InkRows, OverrideTogglesTakeExactlyTrue) {
    DV_TInkParameterArray rows("Inks", AllOffered());
    DV_TInkRow& row = *rows.RowList()[0];
    auto& toggle = Sub(row, "OverrideInkAngle");
    EXPECT_EQ(toggle.GetStringValue(), U("False"));
    for (const auto& [text, on] : std::vector<std::pair<const char*, bool>>{
             {"True", true}, {"true", false}, {"TRUE", false}, {"1", false}, {"True", true}}) {
        EXPECT_TRUE(toggle.SetStringValue(U(text)));
        EXPECT_EQ(toggle.GetBooleanValue(), on) << text;
        EXPECT_EQ(row.IsOverridden(DV_TInkRow::Angle), on);
        EXPECT_EQ(toggle.GetStringValue(), U(on ? "True" : "False"));
    }
    // Switching the angle override leaves the ruling override untouched.
    EXPECT_FALSE(row.IsOverridden(DV_TInkRow::Ruling));
}

// Each case starts from two rows named A and B. AddParameterList(at) inserts a blank row at index
// at. An at equal to the count appends, and an at two past the last row fails and changes nothing.
// As the last case shows, RemoveParameterList given row 1 takes row A and still answers false.
TEST(InkRows, AddAppendRemove) {
    struct Case {
        const char* what;
        std::function<bool(DV_TInkParameterArray&)> action;
        bool answer;
        std::vector<std::string> rows;  // names after
    };
    // Makes an action that adds at a fixed index, so one table can cover several positions.
    auto add = [](unsigned at) {
        return [at](DV_TInkParameterArray& r) { return r.AddParameterList(at); };
    };
    const Case cases[] = {
        {"add before the first", add(0), true, {">", "A>", "B>"}},
        {"add in between", add(1), true, {"A>", ">", "B>"}},
        {"add one past the last appends", add(2), true, {"A>", "B>", ">"}},
        {"add two past the last", add(3), false, {"A>", "B>"}},
        {"append",
         [](DV_TInkParameterArray& r) { return r.AppendParameterList(); },
         true,
         {"A>", "B>", ">"}},
        {"remove takes the first whatever is passed",
         [](DV_TInkParameterArray& r) { return r.RemoveParameterList(r.GetParameterList(1)); },
         false,
         {"B>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DV_TInkParameterArray rows("Inks", AllOffered());
        // Ink rows report themselves as expandable.
        EXPECT_TRUE(rows.IsExpandable());
        Sub(*rows.RowList()[0], "InkName").SetStringValue(U("A"));
        rows.AppendParameterList();
        Sub(*rows.RowList()[1], "InkName").SetStringValue(U("B"));
        EXPECT_EQ(c.action(rows), c.answer);
        EXPECT_EQ(RowNames(rows), c.rows);
        EXPECT_EQ(rows.GetNrOfParameterLists(), c.rows.size());
    }
    // A copy of the only row is not the row object, yet the call still empties the array and
    // answers false. A second call on the empty array changes nothing, and GetParameterList(0)
    // then throws out_of_range with at()'s message.
    DV_TInkParameterArray rows("Inks", AllOffered());
    Vessa::ParameterList& only = rows.GetParameterList(0);
    Vessa::ParameterList copy = only;
    EXPECT_FALSE(rows.RemoveParameterList(copy));
    EXPECT_FALSE(rows.RemoveParameterList(copy));  // no row: nothing happens
    EXPECT_EQ(rows.GetNrOfParameterLists(), 0u);
    try {
        rows.GetParameterList(0);
        ADD_FAILURE() << "no throw";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "'at()' out of bounds");
    }
}

// A client may keep a row's parameter list after the row is removed. Those parameters then read 0
// and empty text, and every write is refused.
TEST(InkRows, SubParametersOfARemovedRowAnswerEmpty) {
    DV_TInkParameterArray rows("Inks", AllOffered());
    Sub(*rows.RowList()[0], "InkName").SetStringValue(U("Spot"));
    rows.RowList()[0]->Ink()["LPI"] = NQ_TAny(150.0);
    const Vessa::ParameterList kept = rows.GetParameterList(0);  // what a client holds
    rows.RemoveParameterList(rows.GetParameterList(0));
    ASSERT_EQ(rows.GetNrOfParameterLists(), 0u);
    for (const auto& p : kept) {
        SCOPED_TRACE(p->GetParameterID());
        // Toggles are left out of this check; only value-holding sub-parameters are tested.
        if (p->GetType() == Vessa::VessaParametersParameter::Toggle) continue;
        EXPECT_EQ(p->GetFloatValue(), 0.0);
        if (p->GetValueType() == Vessa::VessaParametersParameter::UndefinedValue) {
            EXPECT_EQ(p->GetStringValue(), U(""));
            EXPECT_FALSE(p->SetStringValue(U("x")));
        } else {
            EXPECT_FALSE(p->SetFloatValue(1.0));
        }
    }
}

// While the outage for "NQCMS" lasts, display names cannot be looked up. An ink with a GUIInkName
// shows that name, "Forest". One without shows its bare Color, with no book appended. Both cases
// are logged, yet RowsLoaded stays true.
TEST(InkRows, DisplayNameFallsBackWhenTheColourServiceIsDown) {
    NQ_TDict named = TicketInk("LH Forest Green", "Lindenhof Spot");
    named["GUIInkName"] = NQ_TAny("Forest");
    NQ_TDict unnamed = TicketInk("LH Theatre Red", "Lindenhof Spot");
    unnamed.Remove("GUIInkName");
    KelSys::DebugLogCapture log(0);
    CoreTest::ServiceOutage outage("NQCMS");
    DV_TParameters set(
        InkTicket(NQ_TAny(Groups({{named, TicketInk("K")}, {unnamed}})), AllOffered()));
    DV_TInkSelectionParameter& ink = InkParameter(set);
    // Black is named "Black>Forest" because its group takes the fallback name of its first ink.
    EXPECT_EQ(RowNames(*ink.Rows()), (std::vector<std::string>{"Forest>Forest", "Black>Forest",
                                                               "LH Theatre Red>LH Theatre Red"}));
    EXPECT_TRUE(ink.RowsLoaded());
    EXPECT_TRUE(log.Contains("Display name of ink LH Forest Green unavailable, shown as Forest"));
    EXPECT_TRUE(log.Contains("Display name of ink LH Theatre Red unavailable"));
}

// Single process letters in either case become their full names, even with an unknown or empty
// book. Other names get the book in parentheses, or stand alone when the book is empty. An unknown
// letter with an unknown book throws NQ_EException.
TEST(InkRows, MakeGUIInkNameAndTypeTests) {
    EXPECT_EQ(MakeGUIInkName(NQ_TString("C"), NQ_TString("No such book")), "Cyan");
    EXPECT_EQ(MakeGUIInkName(NQ_TString("k"), NQ_TString()), "Black");
    EXPECT_EQ(MakeGUIInkName(NQ_TString("LH Silver 877"), NQ_TString("Lindenhof Metallic")),
              "LH Silver 877 (Lindenhof Metallic)");
    EXPECT_EQ(MakeGUIInkName(NQ_TString("Orange"), NQ_TString()), "Orange");
    EXPECT_THROW(MakeGUIInkName(NQ_TString("X"), NQ_TString("No such book")), NQ_EException);

    EXPECT_TRUE(IsInkSelectionType(TK_TInkSelectionType()));
    EXPECT_FALSE(IsInkSelectionType(TK_TSimpleType()));
    DV_TTicket ticket = InkTicket(NQ_TAny(NQ_TArray()), AllOffered());
    EXPECT_TRUE(HasInkSelectionParameter(ticket));
    // The only ink-typed parameter here carries a Restricted entry, and the other two are a simple
    // type and an untyped value, so the ticket counts as having no ink selection parameter.
    DV_TTicket restricted;
    ParameterTest::AddPublic(restricted, ParameterTest::AddGroup(restricted, "G"),
                             {"Inks", {"Inks"}, NQ_TAny(AllOffered()), "", [] {
                                  NQ_TArray r;
                                  r.Append(ParameterTest::Restricted("one", {NQ_TAny(int32_t{1})}));
                                  return r;
                              }()});
    ParameterTest::AddPublic(restricted, 0, {"Plain", {"P"}, NQ_TAny(TK_TSimpleType())});
    ParameterTest::AddPublic(restricted, 0, {"Untyped", {"U"}, NQ_TAny()});
    EXPECT_FALSE(HasInkSelectionParameter(restricted));
}

}  // namespace

// The tests run through RunWithDemoInstallation, and the service outage and localisation above act
// on that installation.
int main(int argc, char** argv) {
    return TicketTest::RunWithDemoInstallation(argc, argv);
}
