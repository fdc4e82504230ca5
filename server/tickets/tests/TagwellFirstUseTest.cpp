// The first use of the smart-name table in a process, with the configuration service down:
// that use fails, and the next one asks for the tree name and succeeds.
#include "TagwellSim.h"

namespace {

using CoreTest::Calls;
using TicketTest::U;

TEST(TagwellFirstUse, FailsWhileCFSIsDownAndSucceedsAfter) {
    ASSERT_EQ(Calls("CFS", "ServerTreeName"), 0u);
    {
        CoreTest::ServiceOutage outage("CFS");
        EXPECT_THROW(DV_TTagwell::Instance(), NQ_EException);
    }
    const auto table = DV_TTagwell::Instance();
    EXPECT_EQ(Calls("CFS", "ServerTreeName"), 1u);
    EXPECT_EQ(table->Translate(U("PlatesCTP")), U("CTP plate set"));
}

}  // namespace

int main(int argc, char** argv) {
    return TicketTest::RunWithDemoInstallation(argc, argv);
}
