// The service object's file URLs: a working set of 100 files stays in the cache, one of 300
// overflows it and empties it again and again.
#include <app/DV_TSOAPServer.h>

#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TString.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Describes a job container by its folder, both as a local URL and as a plain path string.
DV_TDatabase::JobContainer Container(const fs::path& folder) {
    NQ_TDict description;
    description.Add(NQ_TString("URL"), NQ_TAny(NQ_TURL::LocalToURL(NQ_TString(folder.string()))));
    description.Add(NQ_TString("URLtoLocalString"), NQ_TAny(NQ_TString(folder.string())));
    return DV_TDatabase::JobContainer(description);
}

void BM_GetURLs(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / "dovel-bench-containers";
    auto service = std::make_shared<DV_TSOAPServer>(nullptr, 0);
    // The "production" subfolder is listed before its parent root, and every benchmark file lies
    // under "production".
    service->SetDataFolders({Container(root / "production"), Container(root)});
    std::vector<KelSys::FileSpec> files;
    // The argument sets the working set, 100 or 300 files named "job 0.pdf" upward.
    for (int64_t i = 0; i < state.range(0); ++i) {
        files.emplace_back(root / "production" / ("job " + std::to_string(i) + ".pdf"));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(service->GetURLs(files[next]));
        // Files are requested round-robin: with Arg(300) each file comes again only after 299
        // others.
        next = (next + 1) % files.size();
    }
    // Each iteration counts as one item, a single GetURLs lookup.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetURLs)->Arg(100)->Arg(300);

}  // namespace
