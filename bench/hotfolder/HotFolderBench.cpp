// FTP hot-folder cost: a new-files check over 10,000 files in 100 folders of the in-memory
// server (one login, one listing per folder, the merge), a monitored-files check that fetches
// and removes 1,000 files (a login each for every fetch and removal), and the merge of
// 100,000 entries against 10,000 (it must stay near linear: at most 15 times the time).
// The in-memory server has no outside counterpart, so there is no peer to compare with.
#include "FakeFTPTree.h"
#include "FTPHotFolderProcessor.h"
#include "TestFiles.h"

#include <KelSys/DebugLog.h>
#include <hotfolder/Manager.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

using namespace hftest;
using KelNet::FTPHotFolderItem;
using KelNet::FTPHotFolderProcessor;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Numbered(const char* prefix, int n) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%06d", prefix, n);
    return name;
}

// `folders` folders of `files` files each under "in".
std::shared_ptr<FakeFTPTree> MakeTree(int folders, int files) {
    auto tree = std::make_shared<FakeFTPTree>();
    tree->AddFolder("in");
    for (int f = 0; f < folders; ++f)
        for (int i = 0; i < files; ++i)
            tree->AddFile("in/" + Numbered("folder", f) + "/" + Numbered("file", i) + ".pdf", "x",
                          ListingTime{0, 1, 10, i % 60});
    return tree;
}

class FixedPolicy : public HotFolder::Manager::ItemPolicy {
public:
    explicit FixedPolicy(HotFolder::Manager::ItemAction action) : mAction(action) {}
    HotFolder::Manager::ItemAction FoundItem(const HotFolder::ProcessorItemInfo&) override {
        return mAction;
    }
    HotFolder::Manager::ItemAction FoundItemAsFile(const HotFolder::ProcessorItemInfo&,
                                                   const KelSys::FileSpec&) override {
        return HotFolder::Manager::kFetch;
    }

private:
    HotFolder::Manager::ItemAction mAction;
};

// The first check finds everything new; the later ones merge an unchanged tree.
void BM_HotFolderNewFilesCheck(benchmark::State& state) {
    const int folders = 100, files = 100;
    auto tree = MakeTree(folders, files);
    auto factory = std::make_shared<FakeConnectionFactory>(tree);
    HotFolder::Manager manager;
    FTPHotFolderProcessor processor(manager, factory, "127.0.0.1", "hot", "pw", "in", 21, 60000);
    unsigned t = 1000;
    processor.CheckForNewFiles(t);
    tree->ClearCommands();
    for (auto _ : state) processor.CheckForNewFiles(++t);
    const double checks = static_cast<double>(state.iterations());
    state.counters["files"] = folders * files;
    state.counters["logins_per_check"] = tree->Logins() / checks;
    state.counters["lists_per_check"] = static_cast<double>(tree->Commands("LIST").size()) / checks;
    state.SetItemsProcessed(state.iterations() * folders * files);
}
BENCHMARK(BM_HotFolderNewFilesCheck)->Unit(benchmark::kMillisecond);

// Every file settled: fetched into a local folder and removed (range 0) or only removed
// (range 1). A fresh tree and local folder for each run.
void BM_HotFolderMonitoredCheck(benchmark::State& state) {
    const int folders = 10, files = 100;
    const bool fetch = state.range(0) == 0;
    KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelError);
    double logins = 0;
    // Made and cleared outside the timed part.
    std::shared_ptr<FakeFTPTree> tree;
    std::unique_ptr<testsupport::TempDir> local;
    std::unique_ptr<HotFolder::Manager> manager;
    std::unique_ptr<FTPHotFolderProcessor> processor;
    auto clear = [&] {
        if (tree) logins += tree->Logins();
        processor.reset();
        manager.reset();
        local.reset();
    };
    for (auto _ : state) {
        state.PauseTiming();
        clear();
        tree = MakeTree(folders, files);
        local = std::make_unique<testsupport::TempDir>("hotfolder-bench");
        manager = std::make_unique<HotFolder::Manager>();
        manager->SetItemPolicy(std::make_shared<FixedPolicy>(fetch ? HotFolder::Manager::kFetch
                                                                   : HotFolder::Manager::kTake));
        processor = std::make_unique<FTPHotFolderProcessor>(
            *manager, std::make_shared<FakeConnectionFactory>(tree), "127.0.0.1", "hot", "pw", "in",
            21, 60000);
        processor->SetLocalFolder(KelSys::FileSpec(local->Path(), true));
        processor->CheckForNewFiles(1000);
        tree->ClearCommands();
        state.ResumeTiming();
        processor->ProcessMonitoredFiles(1061);
    }
    if (tree && !tree->Names("in/" + Numbered("folder", 0)).empty())
        state.SkipWithError("files were left on the server");
    clear();
    state.counters["files"] = folders * files;
    state.counters["logins_per_file"] =
        logins / (static_cast<double>(state.iterations()) * folders * files);
    state.SetItemsProcessed(state.iterations() * folders * files);
}
BENCHMARK(BM_HotFolderMonitoredCheck)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("remove_only")
    ->Unit(benchmark::kMillisecond);

// A flat level of `n` entries; every tenth has a new minute in the second listing.
std::vector<FTPHotFolderItem> Level(int n, bool second) {
    std::vector<FTPHotFolderItem> items;
    items.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        std::tm time{};
        time.tm_min = second && i % 10 == 0 ? 1 : 0;
        FTPHotFolderItem item(KelNet::FTPFileInfo(Numbered("file", i), "-rw-r--r--", time));
        item.stableSince = second ? 2000 : 1000;
        items.push_back(std::move(item));
    }
    return items;
}

void BM_MergeListing(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto oldItems = Level(n, false);
    const auto newItems = Level(n, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(FTPHotFolderProcessor::MergeListing(oldItems, newItems));
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MergeListing)
    ->Arg(10000)
    ->Arg(100000)
    ->ArgName("entries")
    ->Unit(benchmark::kMillisecond);

// 100,000 entries against 10,000 in one run; the fastest run of each size counts, so that
// other load on the machine weighs less.
void BM_MergeListingGrowth(benchmark::State& state) {
    // Keep freed memory in the process, so that both sizes reuse it alike.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    const auto smallOld = Level(10000, false);
    const auto smallNew = Level(10000, true);
    const auto largeOld = Level(100000, false);
    const auto largeNew = Level(100000, true);
    double smallSeconds = 1e9, largeSeconds = 1e9;
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(FTPHotFolderProcessor::MergeListing(smallOld, smallNew));
            smallSeconds = std::min(smallSeconds, Seconds(start));
        }
        const auto start = Clock::now();
        benchmark::DoNotOptimize(FTPHotFolderProcessor::MergeListing(largeOld, largeNew));
        largeSeconds = std::min(largeSeconds, Seconds(start));
    }
    const double ratio = largeSeconds / smallSeconds;
    state.counters["best_10k_ms"] = smallSeconds * 1e3;
    state.counters["best_100k_ms"] = largeSeconds * 1e3;
    state.counters["ratio_100k_to_10k"] = ratio;
    state.counters["over_15"] = ratio > 15 ? 1 : 0;
}
BENCHMARK(BM_MergeListingGrowth)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
