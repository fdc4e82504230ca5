// Resource values from the workflow manager of the demo installation, hosted in-process.
#include "CoreSim.h"

#include <tickets/DV_TTicket.h>

#include <core/DV_TProxies.h>
#include <core/TK_TProxy.h>
#include <core/WM_TProxy.h>

#include <KelSys/DebugLog.h>
#include <Varrow/TK_TPublicParameter.h>
#include <Varrow/TK_TPublicParameterGroup.h>

#include <string>
#include <vector>

namespace {

using namespace CoreTest;

// Asks the tickets proxy to load the ticket at path and casts the answer to a ticket.
TK_TTicket Load(const char* path) {
    TK_TProxy tickets;
    return NQ_DYNAMIC_CAST(TK_TTicket, tickets.RPC(NQ_TString("Load"), NQ_TAny(path)));
}

// A ticket named `name` whose one public parameter has the given paths.
TK_TTicket TicketWithPaths(const char* name, std::initializer_list<const char*> paths) {
    // One group G holding one parameter P, whose paths are listed in the given order.
    TK_TTicket ticket;
    ticket.SetName(name);
    TK_TPublicParameter parameter;
    parameter.SetName("P");
    for (const char* path : paths) parameter.Paths().Append(NQ_TAny(path));
    TK_TPublicParameterGroup group(NQ_TString("G"));
    group.PublicParameters().Append(NQ_TAny(parameter));
    ticket.PublicParameters().Append(NQ_TAny(group));
    return ticket;
}

// The level-0 lines of the tickets unit.
std::vector<std::string> TicketErrors(const KelSys::DebugLogCapture& capture) {
    std::vector<std::string> lines;
    for (const auto& entry : capture.GetEntries())
        if (entry.level == 0 && entry.unit.find("dv_tticket") != std::string::npos)
            lines.push_back(entry.text);
    return lines;
}

// Builds the ticket, expecting exactly one level-0 line of the tickets unit, starting so.
DV_TTicket BuildWithOneError(const TK_TTicket& source, const std::string& start) {
    // The capture starts before the ticket is built, so lines logged during construction are
    // caught.
    KelSys::DebugLogCapture capture(KelSys::DebugLog::kLevelError);
    DV_TTicket ticket(source);
    const std::vector<std::string> errors = TicketErrors(capture);
    EXPECT_EQ(errors.size(), 1u);
    // rfind with position 0 returns 0 only when the line begins with start.
    for (const std::string& error : errors) EXPECT_EQ(error.rfind(start, 0), 0u) << error;
    return ticket;
}

std::string ReadFailure(DV_TTicket& ticket, const char* path) {
    try {
        ticket.GetParameterValue(path);
    } catch (const NQ_EException& e) {
        // Returns the message of the exception thrown by the read, or "no failure" when nothing
        // was thrown.
        return e.NQ_Message().Utf8();
    }
    return "no failure";
}

TEST(ResourceValues, TheContractProofReadsItsProofPrinterQueue) {
    const TK_TTicket source = Load("Proofing/Contract Proof");
    ASSERT_TRUE(HasResourceParameters(source));
    const uint64_t before = Calls("WFMgr", "CalcPPValues");
    KelSys::DebugLogCapture capture(KelSys::DebugLog::kLevelError);
    DV_TTicket ticket(source);
    // Building the ticket asks the workflow manager exactly once.
    EXPECT_EQ(Calls("WFMgr", "CalcPPValues"), before + 1);
    EXPECT_EQ(ticket.GetParameterValue("QMRTResource[ProofPrinter]/Queue"),
              NQ_TAny("Proofer 2 (24 inch)"));
    EXPECT_EQ(ticket.GetResourceValues().Entries(), 1u);
    EXPECT_TRUE(TicketErrors(capture).empty());
    // Compared as a plain ticket it still equals the source, so the fetched values are held apart
    // from the ticket data.
    EXPECT_TRUE(static_cast<const TK_TTicket&>(ticket) == source);

    // Copies carry the values and never ask again.
    DV_TTicket copy(ticket);
    EXPECT_EQ(copy.GetParameterValue("QMRTResource[ProofPrinter]/Queue"),
              NQ_TAny("Proofer 2 (24 inch)"));
    // The copy reads the same value while the call count stays at one.
    EXPECT_EQ(Calls("WFMgr", "CalcPPValues"), before + 1);
}

TEST(ResourceValues, AnUnknownResourcePathIsLoggedWithTheTicketAndFailsToRead) {
    const TK_TTicket source = TicketWithPaths(
        "Odd %s ticket", {"QMRTResource[ProofPrinter]/Media", "QMRTResource[Nope]/Queue"});
    DV_TTicket ticket = BuildWithOneError(source,
                                          "Error with public parameter in workflow ticket \"Odd %s "
                                          "ticket\": QMRTResource[Nope]/Queue\n");
    EXPECT_EQ(ReadFailure(ticket, "QMRTResource[Nope]/Queue"), "Invalid workflow parameter");
    // The failing path does not stop the other path from being read.
    EXPECT_EQ(ticket.GetParameterValue("QMRTResource[ProofPrinter]/Media"),
              NQ_TAny("Semimatte 250"));
}

TEST(ResourceValues, AStoppedWorkflowManagerLeavesTheTicketWithoutValues) {
    const TK_TTicket source = Load("Proofing/Contract Proof");
    // The warm ticket shows the manager answering before the outage.
    DV_TTicket warm(source);
    ASSERT_EQ(warm.GetResourceValues().Entries(), 1u);
    // Once the pooled proxy's call fails; once the pool must connect a new proxy, and fails.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        boost::shared_ptr<WM_TProxy> held;
        if (round == 1) held = DV_TProxies::Instance().GetWMProxy();
        // The outage lasts until the end of this round.
        ServiceOutage outage("WFMgr");
        DV_TTicket ticket = BuildWithOneError(
            source, "Error with public parameters in workflow ticket \"Contract Proof\": ");
        EXPECT_EQ(ticket.GetResourceValues().Entries(), 0u);
        EXPECT_EQ(ReadFailure(ticket, "QMRTResource[ProofPrinter]/Queue"),
                  "Invalid workflow parameter");
        // Ordinary parameters still read while resource values are missing.
        EXPECT_EQ(ticket.GetParameterValue("Paper"), NQ_TAny("semimatte"));
    }
    // Once the outage ends, a new ticket gets its value again.
    DV_TTicket after(source);
    EXPECT_EQ(after.GetResourceValues().Entries(), 1u);
}

TEST(ResourceValues, ATicketWithoutResourcePathsSendsNoRequest) {
    const TK_TTicket source = Load("DigitalPrint/Short Run");
    ASSERT_FALSE(HasResourceParameters(source));
    const uint64_t before = Calls("WFMgr", "CalcPPValues");
    DV_TTicket ticket(source);
    // Building sends no CalcPPValues request at all.
    EXPECT_EQ(Calls("WFMgr", "CalcPPValues"), before);
    EXPECT_EQ(ticket.GetResourceValues().Entries(), 0u);
}

TEST(ResourceValues, CalcPPValuesAnswersValuesAndFailures) {
    auto proxy = DV_TProxies::Instance().GetWMProxy();
    // The answer holds the values by path at 0 and the failures by path at 1; an unknown path
    // yields an exception there.
    const NQ_TArray answer = proxy->CalcPPValues(
        TicketWithPaths("T", {"QMRTResource[Platesetter]/Resolution", "QMRTResource[X]/Y"}));
    ASSERT_EQ(answer.Size(), 2u);
    const NQ_TDict& values = NQ_DYNAMIC_CAST(NQ_TDict, answer[0]);
    EXPECT_EQ(values["QMRTResource[Platesetter]/Resolution"], NQ_TAny(int32_t{2400}));
    const NQ_TDict& failures = NQ_DYNAMIC_CAST(NQ_TDict, answer[1]);
    EXPECT_TRUE(failures["QMRTResource[X]/Y"].Is<NQ_EException>());
    // A DV_TTicket goes as a plain ticket.
    DV_TTicket ticket;
    EXPECT_NO_THROW(proxy->CalcPPValues(ticket));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new CoreTest::CoreSim());
    return RUN_ALL_TESTS();
}
