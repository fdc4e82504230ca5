// The smart-name table against the demo installation's CFS and locale folder.
#include "TagwellSim.h"

#include <core/TK_TProxy.h>
#include <tickets/DV_TTicket.h>

#include <KelSys/DebugLog.h>

namespace {

using CoreTest::Calls;
using CoreTest::ServiceOutage;
using TicketTest::U;

// Each name in the list must translate to its display text and back again.
TEST(Tagwell, TheDemoNamesTranslateBothWays) {
    const auto table = DV_TTagwell::Instance();
    const std::pair<const char*, const char*> names[] = {
        {"ProofA3", "A3 contract proof"},   {"PlatesCTP", "CTP plate set"},
        {"Brochure", "Brochure layout"},    {"HouseProfiles", "Lindenhof colour profiles"},
        {"OlafPreflight", "OlafPreflight"},  // no localisation key: shown as itself
    };
    for (const auto& [stored, display] : names) {
        EXPECT_EQ(table->Translate(U(stored)), U(display)) << stored;
        EXPECT_EQ(table->BackTranslate(U(display)), U(stored)) << stored;
    }
    // One display text for two names: the one written last.
    EXPECT_EQ(table->Translate(U("Coated")), U("Coated (FOGRA39)"));
    // Both names give the same display text, but reverse lookup can return only one of them.
    EXPECT_EQ(table->Translate(U("FOGRA39")), U("Coated (FOGRA39)"));
    // "Coated" is lost on the way back, so BackTranslate is not a full inverse when display texts
    // collide.
    EXPECT_EQ(table->BackTranslate(U("Coated (FOGRA39)")), U("FOGRA39"));
}

TEST(Tagwell, TheDemoValueRoundTrips) {
    TK_TProxy tickets;
    // The ticket is loaded through the ticket service's "Load" RPC, and its parameters are read
    // from the result.
    DV_TTicket ticket(NQ_DYNAMIC_CAST(
        TK_TTicket, tickets.RPC(NQ_TString("Load"), NQ_TAny("DigitalPrint/Short Run"))));
    const std::u16string stored =
        NQ_DYNAMIC_CAST(NQ_TString, ticket.GetParameterValue("Remark")).U16();
    EXPECT_EQ(stored, U("Match the <ProofA3/>; fold as in <Brochure/>"));
    const auto table = DV_TTagwell::Instance();
    // Each <Name/> tag becomes [display text]: "<ProofA3/>" turns into "[A3 contract proof]".
    const std::u16string shown = table->TranslateValue(stored);
    EXPECT_EQ(shown, U("Match the [A3 contract proof]; fold as in [Brochure layout]"));
    EXPECT_EQ(table->BackTranslateValue(shown), stored);
    // A value with brackets that name no template comes back as it was.
    const std::u16string fileName =
        NQ_DYNAMIC_CAST(NQ_TString, ticket.GetParameterValue("FileName")).U16();
    // Text in brackets that matches no display name must survive the forward and backward
    // translation unchanged.
    EXPECT_EQ(table->BackTranslateValue(table->TranslateValue(fileName)), fileName);
}

// An unknown single name translates to an empty string, while unknown parts of a value pass
// through as they are.
TEST(Tagwell, UnknownNamesAnswerEmptyAndSurviveInValues) {
    const auto table = DV_TTagwell::Instance();
    // Warnings are collected so the unknown-name warnings can be counted below.
    KelSys::DebugLogCapture capture(KelSys::DebugLog::kLevelWarning);
    EXPECT_EQ(table->Translate(U("Gone")), std::u16string());
    EXPECT_EQ(table->BackTranslate(U("Nowhere")), std::u16string());
    EXPECT_EQ(table->TranslateValue(U("<Gone/> and <ProofA3/>")),
              U("<Gone/> and [A3 contract proof]"));
    EXPECT_EQ(table->BackTranslateValue(U("[Nowhere] and [CTP plate set]")),
              U("[Nowhere] and <PlatesCTP/>"));
    int unrecognized = 0;
    for (const auto& entry : capture.GetEntries()) {
        // Only the warnings for "Gone", from Translate and from TranslateValue, carry this prefix;
        // the unknown display text "Nowhere" produces no such warning.
        if (entry.text.rfind("Unrecognized smart name: ", 0) == 0) {
            ++unrecognized;
            EXPECT_EQ(entry.text, "Unrecognized smart name: Gone");
            EXPECT_EQ(entry.level, 1);
        }
    }
    EXPECT_EQ(unrecognized, 2);
    // Empty values come back empty in both directions.
    EXPECT_EQ(table->TranslateValue(std::u16string()), std::u16string());
    EXPECT_EQ(table->BackTranslateValue(std::u16string()), std::u16string());
}

TEST(Tagwell, ResetRebuildsWithoutAskingForTheTreeNameAgain) {
    const auto before = DV_TTagwell::Instance();
    const uint64_t treeNames = Calls("CFS", "ServerTreeName");
    const uint64_t definitions = Calls("CFS", "[]");
    // As long as nothing is reset, Instance returns the same table and makes no further definition
    // reads.
    EXPECT_EQ(DV_TTagwell::Instance(), before);  // kept while nothing changes
    EXPECT_EQ(Calls("CFS", "[]"), definitions);
    DV_TTagwell::Reset();
    const auto after = DV_TTagwell::Instance();
    EXPECT_NE(after, before);
    // The rebuild reuses the tree name it already has and only reads the definitions again.
    EXPECT_EQ(Calls("CFS", "ServerTreeName"), treeNames);
    EXPECT_EQ(Calls("CFS", "[]"), definitions + 3);  // one definition per group
    // The old table still serves its holder.
    EXPECT_EQ(before->Translate(U("ProofA3")), U("A3 contract proof"));
    EXPECT_EQ(after->Translate(U("ProofA3")), U("A3 contract proof"));
}

// A build that fails is not cached, so every Instance call during the outage throws, and the first
// call after it builds a table.
TEST(Tagwell, AFailedRebuildKeepsNoTableAndTheNextUseBuildsOne) {
    DV_TTagwell::Instance();
    DV_TTagwell::Reset();
    {
        ServiceOutage outage("CFS");
        EXPECT_THROW(DV_TTagwell::Instance(), NQ_EException);
        EXPECT_THROW(DV_TTagwell::Instance(), NQ_EException);
    }
    EXPECT_EQ(DV_TTagwell::Instance()->Translate(U("Brochure")), U("Brochure layout"));
}

}  // namespace

// Points the locale path at the demo files when DOVEL_SOURCE_DIR is set, and registers the
// in-process installation before the tests run.
int main(int argc, char** argv) {
    return TicketTest::RunWithDemoInstallation(argc, argv);
}
