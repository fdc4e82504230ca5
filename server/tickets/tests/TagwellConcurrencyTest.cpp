// Eight threads translate whole values both ways while the table is reset again and again
// (run under ThreadSanitizer).
#include "TagwellSim.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

using TicketTest::U;

TEST(TagwellConcurrency, EightTranslatorsAndResetsInALoop) {
    const std::u16string stored = U("Match the <ProofA3/>; fold as in <Brochure/> on <Gone/>");
    const std::u16string shown =
        U("Match the [A3 contract proof]; fold as in [Brochure layout] on <Gone/>");
    constexpr int kThreads = 8;
    constexpr int kResets = 40;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> translations{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each round fetches the current table, so a thread may still use a table a reset has
        // replaced; its translations must still be right.
        threads.emplace_back([&] {
            while (!stop.load()) {
                try {
                    const auto table = DV_TTagwell::Instance();
                    if (table->TranslateValue(stored) != shown) ++wrong;
                    if (table->BackTranslateValue(shown) != stored) ++wrong;
                } catch (const NQ_EException&) {
                    ++wrong;
                }
                ++translations;
            }
        });
    }
    for (int i = 0; i < kResets; ++i) {
        DV_TTagwell::Reset();
        // Let translations run against each new table before the next reset.
        const uint64_t seen = translations.load();
        // Waits for more than kThreads further translations, so translations run against each new
        // table before the next reset.
        EXPECT_TRUE(CoreTest::Eventually([&] { return translations.load() > seen + kThreads; }));
    }
    // Threads finish their current round after stop is set; joining them before reading the
    // counter makes it final.
    stop = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    // The test runs against the demo installation.
    return TicketTest::RunWithDemoInstallation(argc, argv);
}
