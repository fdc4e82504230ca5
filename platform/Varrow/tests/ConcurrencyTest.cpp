// Tickets used on several threads at once, each thread with its own tickets:
// loading, packing, unpacking and writing share no state that races.
#include <Varrow/TK_TTicketFolder.h>
#include <Varrow/Varrow.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 3;

TEST(VarrowConcurrency, ThreadsLoadPackAndWriteTheirOwnTickets) {
    const char* dir = std::getenv("DOVEL_SOURCE_DIR");
    const std::filesystem::path root =
        std::filesystem::path(dir ? dir : ".") / "site" / "demo" / "tickets";
    const TK_TTicketFolder folder(root);
    std::atomic<int> failures{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            try {
                for (int round = 0; round < kRounds; ++round) {
                    for (const NQ_TString& type : folder.TaskTypes()) {
                        for (const NQ_TAny& a : folder.TicketAttributes(type)) {
                            const auto& name = NQ_DYNAMIC_CAST(
                                NQ_TString, NQ_DYNAMIC_CAST(NQ_TDict, a)[NQ_TString("Name")]);
                            const TK_TTicketFile f = folder.Load(type + NQ_TString("/") + name);
                            if (TK_TTicket::Unpack(f.ticket.Pack()) != f.ticket) ++failures;
                            if (TK_TTicketFile::Parse(f.ToText()).ticket != f.ticket) ++failures;
                            ++done;
                        }
                    }
                }
            } catch (const NQ_EException&) {
                ++failures;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(done.load(), kThreads * kRounds * 6);
}

}  // namespace
