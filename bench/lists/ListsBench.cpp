// Folder lists of URL parameters: ListFolderEntries over 10,000 entries spread over four
// levels (depth 3) below a temp folder, beside a plain std::filesystem walk of the same tree
// (recursive_directory_iterator, no links followed, the same name expression) as the peer.
// Goal: at most 50 ms per listing.
#include <tickets/DV_TLookupParameters.h>

#include <KelSys/DebugLog.h>
#include <nqtypes/NQ_TURL.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// 10 folders per level down to level 3, each holding files: 10 + 100 + 1,000 folders, and
// files filling the count up to 10,000 entries.
constexpr int kFanOut = 10;
// The total of created folders and files; the file loop fills up to this number.
constexpr int kEntries = 10000;

class Tree {
public:
    // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates that folder. A
    // failure aborts, since neither benchmark can run without the tree.
    Tree() {
        std::string pattern = (fs::temp_directory_path() / "dovel-bench-lists-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        mRoot = pattern;
        std::vector<fs::path> folders = {mRoot};
        int entries = 0;
        // Each of the three passes adds folders F0 to F9 under every folder gathered so far,
        // counts each one as an entry, and then appends them to the list.
        for (int level = 0; level < 3; ++level) {
            std::vector<fs::path> next;
            for (const fs::path& folder : folders) {
                for (int i = 0; i < kFanOut; ++i) {
                    next.push_back(folder / std::string("F").append(std::to_string(i)));
                    fs::create_directory(next.back());
                    ++entries;
                }
            }
            folders.insert(folders.end(), next.begin(), next.end());
        }
        // Files are spread round robin over the gathered folders until entries reaches kEntries.
        // Odd i gives .icc and even i gives .txt; for example, i = 0 writes file0.txt into the
        // root and i = 1 writes file1.icc into the next folder.
        for (int i = 0; entries < kEntries; ++i, ++entries) {
            const fs::path& folder = folders[static_cast<std::size_t>(i) % folders.size()];
            std::ofstream(folder / ("file" + std::to_string(i) + (i % 2 ? ".icc" : ".txt"))) << "x";
        }
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~Tree() {
        std::error_code error;
        fs::remove_all(mRoot, error);
    }
    const fs::path& Root() const { return mRoot; }

private:
    fs::path mRoot;
};

// Built on first use, so both benchmarks list the same tree, and removed when the program ends.
const Tree& SharedTree() {
    static const Tree tree;
    return tree;
}

void BM_ListFolderEntriesDepth3(benchmark::State& state) {
    // The warning level keeps lower-level logging out of the timed listing.
    KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelWarning);
    const NQ_TURL folder = NQ_TURL::LocalToURL(NQ_TString(SharedTree().Root().string()));
    const boost::wregex expression = MakeEntryExpression(NQ_TString(".*\\.icc"));
    std::size_t listed = 0;
    for (auto _ : state) {
        std::vector<Vessa::uni16string> list;
        ListFolderEntries(folder, 1, expression, list, false, 3, {});
        // Only the last iteration's count is reported.
        listed = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["listed"] = static_cast<double>(listed);
    state.counters["entries"] = kEntries;
}

void BM_PeerRecursiveDirectoryIterator(benchmark::State& state) {
    const fs::path root = SharedTree().Root();
    const boost::wregex expression = MakeEntryExpression(NQ_TString(".*\\.icc"));
    std::size_t listed = 0;
    for (auto _ : state) {
        std::vector<std::u16string> list;
        for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
            // depth() is 0 for entries directly below root, and anything deeper than 3 is skipped.
            if (it.depth() > 3) continue;
            // Only regular files that are not links are counted; folders never are.
            if (!it->is_regular_file() || it->is_symlink()) continue;
            const std::wstring name = it->path().filename().wstring();
            if (boost::regex_match(name, expression)) {
                // Paths are stored relative to root.
                list.push_back(fs::relative(it->path(), root).u16string());
            }
        }
        listed = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["listed"] = static_cast<double>(listed);
}

}  // namespace

BENCHMARK(BM_ListFolderEntriesDepth3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerRecursiveDirectoryIterator)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
