// The parameter set, its groups, the wrapper factory, the value strategies and the check.
#include "ParameterFixture.h"

#include <tickets/DV_TParameterFactory.h>
#include <tickets/DV_TInkSelectionParameter.h>
#include <tickets/DV_TParameters.h>
#include <tickets/DV_TPickListParameters.h>
#include <tickets/DV_TSimpleParameter.h>
#include <tickets/DV_TUnitParameter.h>

#include <KelSys/DebugLog.h>
#include <Varrow/TK_TInkSelectionType.h>
#include <Varrow/TK_TListType.h>
#include <Varrow/TK_TPopupType.h>
#include <Varrow/TK_TSimpleType.h>
#include <Varrow/TK_TUnitType.h>
#include <nqtypes/NQ_TScalar.h>

#include <gtest/gtest.h>

#include <typeinfo>

using namespace ParameterTest;

namespace {

// The helper uses at(), so a group index out of range throws std::out_of_range instead of reading
// past the list.
Vessa::ParameterList& Parameters(DV_TParameters& set, size_t group) {
    return set.GetGroupList().at(group)->GetParameterList();
}

// A popup whose captions A and B map to the values 1 and 2.
NQ_TAny Popup() {
    NQ_TArray captions{NQ_TAny("A"), NQ_TAny("B")};
    return NQ_TAny(
        TK_TPopupType(captions, NQ_TAny(NQ_TArray{NQ_TAny(int32_t{1}), NQ_TAny(int32_t{2})})));
}

}  // namespace

// With no public parameters, the set has nothing to show and still counts as valid.
TEST(ParameterSet, EmptyTicketGivesAnEmptyValidSet) {
    DV_TTicket ticket;
    DV_TParameters set(ticket);
    EXPECT_FALSE(set.ContainsParameters());
    EXPECT_TRUE(set.AreParametersValid());
    NQ_TDict result;
    // When nothing is invalid, the check with false still fills in both arrays, and both are
    // empty.
    CheckPublicParameters(set, result, false);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TArray, result["Valid"]).Size(), 0u);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TArray, result["Invalid"]).Size(), 0u);
}

// Group IDs are the group's position as a string, and group names come from the ticket. A
// parameter without paths is dropped and logged. A parameter's name is its caption when one is
// given, and its name otherwise.
TEST(ParameterSet, GroupsByPositionAndNamesByCaption) {
    DV_TTicket ticket;
    Params(ticket)["X"] = NQ_TAny("x");
    AddGroup(ticket, "Empty");
    const uint32_t second = AddGroup(ticket, "Second");
    AddPublic(ticket, second, {"NoPaths", {}});
    const uint32_t third = AddGroup(ticket, "Third");
    AddPublic(ticket, third, {"Plain", {"X"}});
    AddPublic(ticket, third, {"Named", {"X"}, {}, "Shown"});

    // The capture must exist before the set is built, because building is what logs.
    KelSys::DebugLogCapture log(1);
    DV_TParameters set(ticket);
    ASSERT_EQ(set.GetGroupList().size(), 3u);
    EXPECT_TRUE(set.ContainsParameters());
    const char* ids[] = {"0", "1", "2"};
    const char16_t* names[] = {u"Empty", u"Second", u"Third"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(set.GetGroupList()[i]->GetGroupID(), ids[i]);
        EXPECT_EQ(set.GetGroupList()[i]->GetName(), names[i]);
    }
    EXPECT_TRUE(Parameters(set, 1).empty());
    EXPECT_TRUE(log.Contains("A public parameter in group '1' was ignored."));
    auto& third_list = Parameters(set, 2);
    ASSERT_EQ(third_list.size(), 2u);
    EXPECT_EQ(third_list[0]->GetName(), u"Plain");
    EXPECT_EQ(third_list[1]->GetName(), u"Shown");
    // Equal first paths, equal IDs.
    EXPECT_EQ(third_list[0]->GetParameterID(), "X");
    EXPECT_EQ(third_list[1]->GetParameterID(), "X");
}

// Each case builds a fresh ticket and checks which wrapper class the set made. A null wrapper
// means the parameter is expected to be dropped and logged.
TEST(ParameterSet, WrapperPerTypeClass) {
    struct Case {
        const char* what;
        NQ_TAny type;
        bool restricted;
        const std::type_info* wrapper;  // null: skipped
    };
    const Case cases[] = {
        {"no type", NQ_TAny(), false, &typeid(DV_TSimpleParameter)},
        {"simple", NQ_TAny(TK_TSimpleType(TK_TSimpleType::kText)), false,
         &typeid(DV_TSimpleParameter)},
        {"popup", Popup(), false, &typeid(DV_TPopupParameter)},
        {"unit", NQ_TAny(TK_TUnitType(0)), false, &typeid(DV_TUnitParameter)},
        {"list type, not yet wrapped", NQ_TAny(TK_TListType()), false, nullptr},
        {"ink selection", NQ_TAny(TK_TInkSelectionType()), false,
         &typeid(DV_TInkSelectionParameter)},
        {"restricted wins over the list type", NQ_TAny(TK_TListType()), true,
         &typeid(DV_TRestrictedParameter)},
        {"restricted wins over a unit", NQ_TAny(TK_TUnitType(0)), true,
         &typeid(DV_TRestrictedParameter)},
    };
    // A restricted list, when the case has one, holds a single value 1 named "one", and it wins
    // over any type.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DV_TTicket ticket;
        Params(ticket)["V"] = NQ_TAny(int32_t{1});
        NQ_TArray restricted;
        if (c.restricted) restricted.Append(Restricted("one", {NQ_TAny(int32_t{1})}));
        AddPublic(ticket, AddGroup(ticket, "G"), {"P", {"V"}, c.type, "", restricted});
        KelSys::DebugLogCapture log(1);
        DV_TParameters set(ticket);
        auto& list = Parameters(set, 0);
        if (!c.wrapper) {
            EXPECT_TRUE(list.empty());
            EXPECT_TRUE(log.Contains("A public parameter in group '0' was ignored."));
            continue;
        }
        ASSERT_EQ(list.size(), 1u);
        const auto& wrapper = *list[0];
        // typeid on the dereferenced polymorphic object gives its dynamic class.
        EXPECT_EQ(typeid(wrapper), *c.wrapper);
    }
}

// A path that fails while the set is being built drops that parameter, logs it and records it
// among the skipped parameters. The check then lists it as invalid, using its caption.
TEST(ParameterSet, BrokenPathIsSkippedRecordedAndListed) {
    DV_TTicket ticket;
    Params(ticket)["Good"] = NQ_TAny(int32_t{3});
    const uint32_t g = AddGroup(ticket, "G");
    // "Missing/Key" cannot be walked, so this parameter is skipped whatever its type.
    AddPublic(ticket, g, {"Broken", {"Missing/Key"}, NQ_TAny(TK_TUnitType(0)), "Broken caption"});
    AddPublic(ticket, g, {"Good", {"Good"}});

    KelSys::DebugLogCapture log(1);
    DV_TParameters set(ticket);
    ASSERT_EQ(Parameters(set, 0).size(), 1u);
    EXPECT_TRUE(log.Contains("Public parameter invalid - Broken: "));
    EXPECT_TRUE(log.Contains("A public parameter in group '0' was ignored."));
    ASSERT_EQ(set.GetSkippedParameters().size(), 1u);

    NQ_TDict result;
    CheckPublicParameters(set, result, false);
    const auto& valid = NQ_DYNAMIC_CAST(NQ_TArray, result["Valid"]);
    const auto& invalid = NQ_DYNAMIC_CAST(NQ_TArray, result["Invalid"]);
    ASSERT_EQ(valid.Size(), 1u);
    EXPECT_STREQ(NQ_DYNAMIC_CAST(NQ_TString, valid[0]).c_str(), "Good");
    ASSERT_EQ(invalid.Size(), 1u);
    const std::string entry = NQ_DYNAMIC_CAST(NQ_TString, invalid[0]).c_str();
    const std::string reason = set.GetSkippedParameters()[0].reason.what();
    EXPECT_FALSE(reason.empty());
    // The invalid entry has the form "caption (reason)", for example "Broken caption (" + reason +
    // ")".
    EXPECT_EQ(entry, "Broken caption (" + reason + ")");

    NQ_TDict untouched;
    // With true, the check throws and leaves the result dictionary empty.
    EXPECT_THROW(CheckPublicParameters(set, untouched, true), NQ_EException);
    EXPECT_EQ(untouched.Entries(), 0u);
}

// The set was valid when built. Breaking a path afterwards makes it invalid, and the check then
// lists the parameter by name.
TEST(ParameterSet, LaterFailureMakesTheSetInvalidAndIsListed) {
    DV_TTicket ticket;
    NQ_TDict inner;
    inner["K"] = NQ_TAny(int32_t{1});
    Params(ticket)["D"] = NQ_TAny(inner);
    Params(ticket)["E"] = NQ_TAny(int32_t{2});
    const uint32_t g = AddGroup(ticket, "G");
    AddPublic(ticket, g, {"Deep", {"D/K"}});
    AddPublic(ticket, g, {"Other", {"E"}});
    DV_TParameters set(ticket);
    ASSERT_TRUE(set.AreParametersValid());
    // The dictionary the path walks through disappears.
    Params(set.GetTicket())["D"] = NQ_TAny(int32_t{5});
    EXPECT_FALSE(set.AreParametersValid());
    NQ_TDict result;
    CheckPublicParameters(set, result, false);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TArray, result["Valid"]).Size(), 1u);
    ASSERT_EQ(NQ_DYNAMIC_CAST(NQ_TArray, result["Invalid"]).Size(), 1u);
    const std::string entry =
        NQ_DYNAMIC_CAST(NQ_TString, NQ_DYNAMIC_CAST(NQ_TArray, result["Invalid"])[0]).c_str();
    // With no caption given, the entry starts with the name "Deep".
    EXPECT_EQ(entry.rfind("Deep (", 0), 0u);
    EXPECT_EQ(entry.back(), ')');
}

// The set works on its own copy, so a change to it leaves the source ticket at "old".
TEST(ParameterSet, ChangesReachTheSetsTicketOnly) {
    DV_TTicket ticket = OneParameter(NQ_TAny("old"), NQ_TAny());
    DV_TParameters set(ticket);
    ASSERT_TRUE(Parameters(set, 0)[0]->SetStringValue(u"new"));
    EXPECT_EQ(Params(set.GetTicket())["V"], NQ_TAny("new"));
    EXPECT_EQ(Params(ticket)["V"], NQ_TAny("old"));
}

// An illegal value matches no class, is not an integer, gives an undefined edit type and an empty
// string, and refuses writes. The message is logged once, even though several calls are made.
TEST(ParameterSet, IllegalValueLoggedOnceAndNoClassMatches) {
    DV_TTicket ticket = OneParameter(NQ_TAny::MakeIllegal(), NQ_TAny());
    DV_TParameters set(ticket);
    auto* p = dynamic_cast<DV_TParameter*>(Parameters(set, 0).at(0).get());
    ASSERT_NE(p, nullptr);
    KelSys::DebugLogCapture log(1);
    EXPECT_FALSE(p->IsValueOfClass("NQ_TString"));
    EXPECT_FALSE(p->IsIntegerValue());
    EXPECT_EQ(p->GetType(), Vessa::VessaParametersParameter::UndefinedEdit);
    size_t lines = 0;
    for (const auto& e : log.GetEntries()) {
        if (e.text == "Public parameters's value is ILLEGAL: V") ++lines;
    }
    EXPECT_EQ(lines, 1u);
    EXPECT_EQ(p->GetStringValue(), u"");
    EXPECT_FALSE(p->SetStringValue(u"x"));
}

// A parameter with several paths reads from the first and writes to all of them. If any path is
// invalid, nothing is written.
TEST(ParameterStrategy, WritesEveryPathOrNone) {
    DV_TTicket ticket;
    Params(ticket)["A"] = NQ_TAny("a");
    Params(ticket)["B"] = NQ_TAny("b");
    AddPublic(ticket, AddGroup(ticket, "G"), {"P", {"A", "B"}});
    DV_TParameters set(ticket);
    auto& p = *Parameters(set, 0).at(0);
    EXPECT_EQ(p.GetStringValue(), u"a");
    ASSERT_TRUE(p.SetStringValue(u"n"));
    EXPECT_EQ(Params(set.GetTicket())["A"], NQ_TAny("n"));
    EXPECT_EQ(Params(set.GetTicket())["B"], NQ_TAny("n"));

    DV_TTicket broken;
    Params(broken)["A"] = NQ_TAny("a");
    Params(broken)["B"] = NQ_TAny("b");
    // The invalid "X/Y" sits between two good paths, yet A and B both keep their old values.
    AddPublic(broken, AddGroup(broken, "G"), {"P", {"A", "X/Y", "B"}});
    DV_TParameters brokenSet(broken);
    auto& q = *Parameters(brokenSet, 0).at(0);
    KelSys::DebugLogCapture log(2);
    EXPECT_FALSE(q.SetStringValue(u"n"));
    EXPECT_TRUE(log.Contains("Invalid option in public parameter: X/Y"));
    EXPECT_EQ(Params(brokenSet.GetTicket())["A"], NQ_TAny("a"));
    EXPECT_EQ(Params(brokenSet.GetTicket())["B"], NQ_TAny("b"));
}

// A value with no declared type uses the fallback simple type, a single shared object. With no
// restricted values declared, the restricted index reads -1, and setting "0" fails, logs, and
// leaves the index at -1.
TEST(ParameterStrategy, FallbackTypeAndRestrictedIndex) {
    DV_TTicket ticket = OneParameter(NQ_TAny("v"), NQ_TAny());
    DV_TPublicParameterRef ref(ticket, 0, 0);
    DV_TParameterPublicValue value(ref);
    const auto* type = dynamic_cast<const TK_TSimpleType*>(value.GetTypeInfo());
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->Kind(), 0);
    EXPECT_EQ(&FallbackTypeInfo(), value.GetTypeInfo());

    DV_TRestrictedParameterValue restricted(ref);
    EXPECT_EQ(restricted.GetValue(), NQ_TAny(int32_t{-1}));
    KelSys::DebugLogCapture log(1);
    EXPECT_FALSE(restricted.SetValue(NQ_TAny("0")));
    EXPECT_TRUE(log.Contains("Public parameter has an illegal value: P\n"));
    EXPECT_EQ(restricted.GetValue(), NQ_TAny(int32_t{-1}));
}

// A submission replaces the whole ticket through its base class: a public value read before
// must be looked up again in the new content, not through the storage of the old one.
TEST(ParameterStrategy, PublicValueFollowsAReplacedTicket) {
    // The public value holds a reference to the ticket, not to its storage, so it reads whatever
    // the ticket holds at that moment.
    DV_TTicket ticket = OneParameter(NQ_TAny("old"), NQ_TAny());
    DV_TPublicParameterRef ref(ticket, 0, 0);
    DV_TParameterPublicValue value(ref);
    EXPECT_EQ(value.GetValue(), NQ_TAny("old"));

    const uint64_t before = ticket.GetPathGeneration();
    const DV_TTicket replacement = OneParameter(NQ_TAny("new"), NQ_TAny());
    // Copy-assigning through the base class changes the path generation, which makes the value
    // look its path up again and find "new".
    static_cast<TK_TTicket&>(ticket) = static_cast<const TK_TTicket&>(replacement);
    ASSERT_NE(ticket.GetPathGeneration(), before);
    EXPECT_EQ(value.GetValue(), NQ_TAny("new"));

    const uint64_t copied = ticket.GetPathGeneration();
    // Move-assigning from a temporary also changes the generation, and the next read finds
    // "moved".
    static_cast<TK_TTicket&>(ticket) = TK_TTicket(OneParameter(NQ_TAny("moved"), NQ_TAny()));
    ASSERT_NE(ticket.GetPathGeneration(), copied);
    EXPECT_EQ(value.GetValue(), NQ_TAny("moved"));
}

// A value built over a bare element writes straight into that element, checked against the
// fallback type.
TEST(ParameterStrategy, ListValueWritesThrough) {
    NQ_TAny element("old");
    DV_TParameterValue value(&element, &FallbackTypeInfo());
    EXPECT_TRUE(value.SetValue(NQ_TAny(int32_t{4})));
    EXPECT_EQ(element, NQ_TAny(int32_t{4}));
}
