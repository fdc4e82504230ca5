// Parameter sets made and rendered on several threads at once from one shared ticket, as the
// SOAP workers do: the one-time parts (fallback type, queue-parameters expression, display
// units) and the shared source ticket are only read.
#include "ParameterFixture.h"

#include <tickets/DV_TParameters.h>
#include <tickets/DV_TUnitParameter.h>

#include <Varrow/TK_TPopupType.h>
#include <Varrow/TK_TSimpleType.h>
#include <Varrow/TK_TUnitType.h>
#include <nqtypes/NQ_TScalar.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace ParameterTest;

namespace {

// Eight threads each build and render 40 sets, so 320 sets are made from the one shared ticket
// while the other threads are reading it.
constexpr int kThreads = 8;
constexpr int kRounds = 40;

// Builds one group "G" with five public parameters in this order: Text (simple type 10), Number
// (no declared type), Length (unit type 8), Pick (a popup whose captions A and B map to 1 and 2),
// and Choice, which reads the Number path but has one restricted value "R" holding 9.
DV_TTicket SharedTicket() {
    DV_TTicket t;
    const uint32_t g = AddGroup(t, "G");
    Params(t)["Text"] = NQ_TAny("<?xml version=\"1.0\"?>\n<QueueParameters a=\"1\"/>");
    Params(t)["Number"] = NQ_TAny(int32_t{3});
    Params(t)["Length"] = NQ_TAny(150.0);
    Params(t)["Pick"] = NQ_TAny(int32_t{2});
    AddPublic(t, g, {"Text", {"Text"}, NQ_TAny(TK_TSimpleType(10))});
    AddPublic(t, g, {"Number", {"Number"}});
    AddPublic(t, g, {"Length", {"Length"}, NQ_TAny(TK_TUnitType(8))});
    AddPublic(
        t, g,
        {"Pick",
         {"Pick"},
         NQ_TAny(TK_TPopupType(NQ_TArray{NQ_TAny("A"), NQ_TAny("B")},
                               NQ_TAny(NQ_TArray{NQ_TAny(int32_t{1}), NQ_TAny(int32_t{2})})))});
    NQ_TArray restricted;
    restricted.Append(Restricted("R", {NQ_TAny(int32_t{9})}));
    AddPublic(t, g, {"Choice", {"Number"}, NQ_TAny(), "", restricted});
    return t;
}

// Flattens a set into a list of strings. For each parameter it pushes one character for the type
// ('0' plus the type number, so type 10 gives ':'), then the string value, then every possible
// value. Two sets then compare with a single equality.
std::vector<std::u16string> Render(DV_TParameters& set) {
    std::vector<std::u16string> texts;
    for (auto& group : set.GetGroupList()) {
        for (auto& p : group->GetParameterList()) {
            texts.push_back(std::u16string(1, static_cast<char16_t>(u'0' + p->GetType())));
            texts.push_back(p->GetStringValue());
            std::vector<std::u16string> possible;
            p->GetPossibleStringValues(possible);
            texts.insert(texts.end(), possible.begin(), possible.end());
        }
    }
    return texts;
}

}  // namespace

TEST(ParameterConcurrency, SetsPerThreadFromOneTicket) {
    InitializeParameterUnits();
    const DV_TTicket shared = SharedTicket();
    std::vector<std::vector<std::u16string>> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The lambda captures i by value and the rest by reference. Each thread writes only
        // results[i], so no element of results is touched by two threads.
        threads.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round) {
                // A fresh set is copied from the const shared ticket in every round, so results[i]
                // always holds the rendering of an unchanged set.
                DV_TParameters set(shared);
                results[i] = Render(set);
                // Changes stay in this thread's set.
                set.GetGroupList()[0]->GetParameterList()[1]->SetStringValue(u"7");
                set.GetGroupList()[0]->GetParameterList()[4]->SetStringValue(u"R");
            }
        });
    }
    for (auto& t : threads) t.join();
    // The reference is rendered only after every thread has joined, so the comparison also shows
    // that the shared ticket came through unchanged.
    DV_TParameters reference(shared);
    const auto expected = Render(reference);
    // The five parameters give ten type-and-value entries, so the remaining three entries are
    // possible values.
    ASSERT_EQ(expected.size(), 13u);
    EXPECT_EQ(expected[0], u"\x3a");  // '0' + 10: embedded queue parameters
    for (const auto& r : results) EXPECT_EQ(r, expected);
}
