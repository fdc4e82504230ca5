// Eight submissions match their own ink selections at once through the shared colour-service
// pool, the first display names among them (run under ThreadSanitizer).
#include "InkFixture.h"
#include "TagwellSim.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace InkTest;

TEST(InkConcurrency, EightSubmissionsMatchAtOnce) {
    // Two groups: C with the spot red, then the spot green alone. All four flags of AllOffered
    // apply.
    const DV_TTicket ticket =
        InkTicket(NQ_TAny(Groups({{TicketInk("C"), TicketInk("LH Theatre Red", "Lindenhof Spot")},
                                  {TicketInk("LH Forest Green", "Lindenhof Spot")}})),
                  AllOffered());
    // The file lists four inks, the last one bookless ("None").
    const NQ_TArray fileInks =
        FileInks({FileInk("Cyan"), FileInk("LH Forest Green", "Lindenhof Spot"),
                  FileInk("LH Theatre Red", "Lindenhof Spot"), FileInk("Die line", "None")});
    constexpr int kThreads = 8;
    constexpr int kRounds = 10;
    // Atomic, because every thread may increment it.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each round builds its own DV_TParameters from the shared const ticket, so the threads
        // share only that ticket and whatever the sets reach inside.
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                DV_TParameters set(ticket);
                UpdateInkSelection(set, fileInks, {});
                // C shows as Cyan with the red merged onto it, the green stays alone, and the
                // unmatched die line is appended unselected.
                if (Shape(set.GetTicket().GetParameterValue(NQ_TString("Inks"))) !=
                    "Cyan,LH Theatre Red|LH Forest Green|Die line-")
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    // Every test in this binary runs through TicketTest::RunWithDemoInstallation, with the
    // command-line arguments passed on.
    return TicketTest::RunWithDemoInstallation(argc, argv);
}
