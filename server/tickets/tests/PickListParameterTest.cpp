// Popups and restricted values.
#include "ParameterFixture.h"

#include <tickets/DV_TParameters.h>
#include <tickets/DV_TPickListParameters.h>

#include <KelSys/DebugLog.h>
#include <Varrow/TK_TPopupType.h>
#include <Varrow/TK_TSimpleType.h>
#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TScalar.h>

#include <gtest/gtest.h>

using namespace ParameterTest;
using P = Vessa::VessaParametersParameter;

namespace {

// Captions A and B stand for values 1 and 2; with missingCaption a third value 3 has no caption.
// The smart flag goes to the popup type unchanged.
NQ_TAny Popup(bool smart = false, bool missingCaption = false) {
    NQ_TArray captions{NQ_TAny("A"), NQ_TAny("B")};
    NQ_TArray values{NQ_TAny(int32_t{1}), NQ_TAny(int32_t{2})};
    if (missingCaption) values.Append(NQ_TAny(int32_t{3}));
    return NQ_TAny(TK_TPopupType(captions, NQ_TAny(values), smart));
}

// Fails the test if GetPossibleStringValues reports false, but still returns whatever it
// collected.
std::vector<std::u16string> Possible(P& p) {
    std::vector<std::u16string> values;
    EXPECT_TRUE(p.GetPossibleStringValues(values));
    return values;
}

// Builds a ticket with one public parameter R in group G, then sets the default restricted index
// on the stored parameter, or marks the default illegal.
struct Restricted3 {
    // Paths A and B; restricted values: "Small" (1, 2), "Large" (10, 20), "Three" (7, 8, 9),
    // "One" (5), and a second "Small" (3, 4).
    Restricted3(int32_t defaultIndex = TK_TPublicParameter::kNoDefault, bool illegal = false) {
        // Both paths exist and start at 0, so building the set succeeds and later writes, or their
        // absence, can be seen.
        Params(ticket)["A"] = NQ_TAny(int32_t{0});
        Params(ticket)["B"] = NQ_TAny(int32_t{0});
        NQ_TArray restricted;
        restricted.Append(Restricted("Small", {NQ_TAny(int32_t{1}), NQ_TAny(int32_t{2})}));
        restricted.Append(Restricted("Large", {NQ_TAny(int32_t{10}), NQ_TAny(int32_t{20})}));
        // "Three" has three values and "One" has one for the two paths, so choosing either meets a
        // count mismatch.
        restricted.Append(
            Restricted("Three", {NQ_TAny(int32_t{7}), NQ_TAny(int32_t{8}), NQ_TAny(int32_t{9})}));
        restricted.Append(Restricted("One", {NQ_TAny(int32_t{5})}));
        AddPublic(ticket, AddGroup(ticket, "G"),
                  {"R", {"A", "B"}, NQ_TAny(TK_TSimpleType(4)), "", restricted});
        // The parameter is fetched back from the ticket so its default is set on the stored copy.
        auto& g = NQ_DYNAMIC_CAST(TK_TPublicParameterGroup, ticket.PublicParameters()[0]);
        auto& pp = NQ_DYNAMIC_CAST(TK_TPublicParameter, g.PublicParameters()[0]);
        if (illegal) {
            pp.SetIllegalDefaultRestrictedIndex();
        } else {
            pp.SetDefaultRestrictedIndex(defaultIndex);
        }
    }
    DV_TTicket ticket;
};

}  // namespace

// The stored 2 is shown as its caption B; choosing A stores 1, and the unknown caption C is
// refused without touching the value.
TEST(PopupParameter, CaptionsStandForValues) {
    DV_TParameters set(OneParameter(NQ_TAny(int32_t{2}), Popup()));
    P& p = *set.GetGroupList()[0]->GetParameterList().at(0);
    EXPECT_EQ(p.GetType(), P::PickList);
    EXPECT_EQ(p.GetValueType(), P::UndefinedValue);
    EXPECT_EQ(Possible(p), (std::vector<std::u16string>{u"A", u"B"}));
    EXPECT_EQ(p.GetStringValue(), u"B");
    EXPECT_TRUE(p.SetStringValue(u"A"));
    EXPECT_EQ(Params(set.GetTicket())["V"], NQ_TAny(int32_t{1}));
    EXPECT_FALSE(p.SetStringValue(u"C"));
    EXPECT_EQ(Params(set.GetTicket())["V"], NQ_TAny(int32_t{1}));
}

TEST(PopupParameter, ValueNotListedOrWithoutCaption) {
    DV_TParameters absent(OneParameter(NQ_TAny(int32_t{9}), Popup()));
    // A value absent from the popup values shows as empty text.
    EXPECT_EQ(absent.GetGroupList()[0]->GetParameterList().at(0)->GetStringValue(), u"");

    // Value 3 is listed but has no caption: the text is empty and a line is logged.
    DV_TParameters missing(OneParameter(NQ_TAny(int32_t{3}), Popup(false, true)));
    KelSys::DebugLogCapture log(0);
    EXPECT_EQ(missing.GetGroupList()[0]->GetParameterList().at(0)->GetStringValue(), u"");
    EXPECT_TRUE(log.Contains("Problem with popup caption of public parameter: V\n"));
}

TEST(PopupParameter, SmartOnlyForSmartNameTexts) {
    // A smart popup whose text value is smart name text becomes a free-text edit and stores any
    // text.
    DV_TParameters smart(OneParameter(NQ_TAny("<Folder/>"), Popup(true)));
    P& s = *smart.GetGroupList()[0]->GetParameterList().at(0);
    EXPECT_EQ(s.GetType(), P::SimpleEdit);
    EXPECT_EQ(s.GetStringValue(), u"<Folder/>");
    EXPECT_TRUE(s.SetStringValue(u"free text"));
    EXPECT_EQ(Params(smart.GetTicket())["V"], NQ_TAny("free text"));

    // "x>" is not smart name text, so the smart popup stays a pick list.
    DV_TParameters plain(OneParameter(NQ_TAny("x>"), Popup(true)));
    EXPECT_EQ(plain.GetGroupList()[0]->GetParameterList().at(0)->GetType(), P::PickList);

    // A smart popup whose value is no text is skipped; the set survives.
    KelSys::DebugLogCapture log(0);
    DV_TParameters broken(OneParameter(NQ_TAny(int32_t{1}), Popup(true)));
    // The broken parameter is left out of the list, and building the set does not throw.
    EXPECT_TRUE(broken.GetGroupList()[0]->GetParameterList().empty());
    EXPECT_TRUE(log.Contains("Public parameter invalid - P: "));

    // Only "a/>" counts as smart name text among these four examples.
    EXPECT_TRUE(IsSmartNameText(u"a/>"));
    EXPECT_FALSE(IsSmartNameText(u"/>x>"));
    EXPECT_FALSE(IsSmartNameText(u">"));
    EXPECT_FALSE(IsSmartNameText(u""));
}

TEST(PopupParameter, FindValueIndexInArraysAndLists) {
    NQ_TList list;
    list.Append(NQ_TAny("x"));
    list.Append(NQ_TAny("y"));
    list.Append(NQ_TAny("y"));
    // "y" occurs at 1 and 2; the first match, 1, is returned.
    EXPECT_EQ(FindValueIndex(NQ_TAny(list), NQ_TAny("y")), 1);
    // Values of another class never match and give -1, as does a value that is no collection.
    EXPECT_EQ(FindValueIndex(NQ_TAny(list), NQ_TAny(int32_t{1})), -1);
    EXPECT_EQ(FindValueIndex(NQ_TAny(NQ_TArray{NQ_TAny(2.0)}), NQ_TAny(2.0)), 0);
    EXPECT_EQ(FindValueIndex(NQ_TAny("not a collection"), NQ_TAny("n")), -1);
}

TEST(RestrictedParameter, ShowsTheDefaultUntilChosen) {
    Restricted3 fixture(1);
    DV_TParameters set(fixture.ticket);
    P& p = *set.GetGroupList()[0]->GetParameterList().at(0);
    EXPECT_EQ(p.GetType(), P::PickList);
    EXPECT_EQ(Possible(p), (std::vector<std::u16string>{u"Small", u"Large", u"Three", u"One"}));
    // Default index 1 is shown as its caption "Large" before anything is chosen.
    EXPECT_EQ(p.GetStringValue(), u"Large");

    ASSERT_TRUE(p.SetStringValue(u"Small"));
    EXPECT_EQ(p.GetStringValue(), u"Small");
    // "Small" writes its two values to A and B in path order.
    EXPECT_EQ(Params(set.GetTicket())["A"], NQ_TAny(int32_t{1}));
    EXPECT_EQ(Params(set.GetTicket())["B"], NQ_TAny(int32_t{2}));
    const auto& g =
        NQ_DYNAMIC_CAST(TK_TPublicParameterGroup, set.GetTicket().PublicParameters()[0]);
    // Choosing also moves the default index of the set's own ticket to 0.
    EXPECT_EQ(
        NQ_DYNAMIC_CAST(TK_TPublicParameter, g.PublicParameters()[0]).GetDefaultRestrictedIndex(),
        0);
    // The source ticket keeps its own default.
    DV_TParameters again(fixture.ticket);
    EXPECT_EQ(again.GetGroupList()[0]->GetParameterList().at(0)->GetStringValue(), u"Large");
}

TEST(RestrictedParameter, InconsistentValueCounts) {
    Restricted3 fixture;
    DV_TParameters set(fixture.ticket);
    P& p = *set.GetGroupList()[0]->GetParameterList().at(0);
    // Without a default the text is empty.
    EXPECT_EQ(p.GetStringValue(), u"");
    {
        KelSys::DebugLogCapture log(0);
        // "Three" has more values than paths: the mismatch is logged, the first two values are
        // written and the 9 is dropped.
        EXPECT_TRUE(p.SetStringValue(u"Three"));
        EXPECT_TRUE(log.Contains(
            "Inconsistency: #parameters (TK_TPublicParameter) < #values (TK_TRestrictedValue)"));
        EXPECT_EQ(Params(set.GetTicket())["A"], NQ_TAny(int32_t{7}));
        EXPECT_EQ(Params(set.GetTicket())["B"], NQ_TAny(int32_t{8}));
    }
    KelSys::DebugLogCapture log(1);
    // "One" has fewer values than paths: it is refused, and A keeps 7 and the text stays "Three".
    EXPECT_FALSE(p.SetStringValue(u"One"));
    EXPECT_TRUE(log.Contains(
        "Inconsistency: #parameters (TK_TPublicParameter) > #values (TK_TRestrictedValue)"));
    EXPECT_TRUE(log.Contains("Invalid restricted value: One"));
    EXPECT_EQ(Params(set.GetTicket())["A"], NQ_TAny(int32_t{7}));
    EXPECT_EQ(p.GetStringValue(), u"Three");
    // A caption that is not listed is refused.
    EXPECT_FALSE(p.SetStringValue(u"Nothing"));
}

TEST(RestrictedParameter, IllegalDefaultsAndBrokenPaths) {
    {
        // An index marked illegal shows empty text with one message; index 9, past the four
        // entries, shows empty text with a differently worded one.
        Restricted3 fixture(0, true);
        DV_TParameters set(fixture.ticket);
        KelSys::DebugLogCapture log(1);
        EXPECT_EQ(set.GetGroupList()[0]->GetParameterList().at(0)->GetStringValue(), u"");
        EXPECT_TRUE(log.Contains("Public parameter has an illegal default: R"));
    }
    {
        Restricted3 fixture(9);
        DV_TParameters set(fixture.ticket);
        KelSys::DebugLogCapture log(1);
        EXPECT_EQ(set.GetGroupList()[0]->GetParameterList().at(0)->GetStringValue(), u"");
        EXPECT_TRUE(log.Contains("This public parameter has an illegal default: R"));
    }
    {
        // The second path is gone: the check fails, so the parameter is skipped.
        Restricted3 fixture;
        // B is removed before the set is built, so the check made while building fails.
        NQ_DYNAMIC_CAST(NQ_TDict, fixture.ticket.Parameters()).Remove("B");
        KelSys::DebugLogCapture log(0);
        DV_TParameters set(fixture.ticket);
        EXPECT_TRUE(set.GetGroupList()[0]->GetParameterList().empty());
        EXPECT_TRUE(log.Contains("Public parameter invalid - R: "));
    }
    {
        // A path that breaks after the set was built: nothing is written.
        Restricted3 fixture;
        DV_TParameters set(fixture.ticket);
        // B is removed only after building, so the parameter is listed but the write fails at B.
        Params(set.GetTicket())["B"] = NQ_TAny::MakeIllegal();
        NQ_DYNAMIC_CAST(NQ_TDict, set.GetTicket().Parameters()).Remove("B");
        KelSys::DebugLogCapture log(0);
        P& p = *set.GetGroupList()[0]->GetParameterList().at(0);
        EXPECT_FALSE(p.SetStringValue(u"Large"));
        EXPECT_TRUE(log.Contains("Cannot set public parameter value B: "));
        // A still holds 0, so the failure at B left the earlier path unwritten as well.
        EXPECT_EQ(Params(set.GetTicket())["A"], NQ_TAny(int32_t{0}));
    }
}

TEST(RestrictedParameter, ApplyOutOfBounds) {
    Restricted3 fixture;
    DV_TPublicParameterRef ref(fixture.ticket, 0, 0);
    KelSys::DebugLogCapture log(0);
    // Four entries allow indexes 0 to 3; 4 and -1 are each refused with one logged line, two in
    // all.
    EXPECT_FALSE(ApplyRestrictedValue(ref, 4));
    EXPECT_FALSE(ApplyRestrictedValue(ref, -1));
    EXPECT_EQ(log.Count(), 2u);
    EXPECT_TRUE(log.Contains("Index out of bounds in set of restricted values"));
}
