// FTP client speed: GetFile and PutFile of 256 MiB against vsftpd on loopback (passive), with
// curl moving the same file through the same server in the same run; and the listing parser
// on 100,000 and 1,000,000 lines.
#include "FTPPeers.h"

#include <KelNet/FTPConnection.h>
#include <KelNet/FTPListParser.h>
#include <KelSys/DebugLog.h>
#include <KelSys/FileSpec.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

using namespace ftptest;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTransferSize = 256u << 20;
// Below this share of curl's speed the run is flagged.
constexpr double kFlagRatio = 0.2;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts delivered progress notifications.
class CountingNotifier : public KelNet::FTPNotifier {
public:
    void Notify(KelNet::FTPConnection*, int event, const KelNet::ProgressInfo&) override {
        if (event == KelNet::kFTPEventSendProgress || event == KelNet::kFTPEventReceiveProgress)
            ++progress;
    }
    std::size_t progress = 0;
};

// One vsftpd with a 256 MiB file for every transfer benchmark.
struct Site {
    Site() {
        std::string block = Pattern(1 << 20);
        std::ofstream out(peer.Root() / "big.bin", std::ios::binary);
        for (std::size_t i = 0; i < kTransferSize / block.size(); ++i) out << block;
        out.close();
        std::ofstream(local / "up.bin", std::ios::binary)
            << std::ifstream(peer.Root() / "big.bin", std::ios::binary).rdbuf();
    }
    std::string Url(const std::string& name) const {
        return "ftp://anonymous:@127.0.0.1:" + std::to_string(peer.Port()) + "/" + name;
    }
    VsftpdPeer peer;
    TempDir local;
};

Site& TheSite() {
    static Site site;
    return site;
}

// curl with the given arguments; its run time in seconds (negative when it failed).
double Curl(const std::vector<std::string>& args) {
    testsupport::ChildOptions options;
    options.argv = {"curl", "--silent", "--show-error", "--ftp-pasv", "--disable-epsv"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    const auto start = Clock::now();
    testsupport::ChildProcess curl(options);
    const int status = curl.Wait(std::chrono::minutes(10));
    const double seconds = Seconds(start);
    return status == 0 ? seconds : -1.0;
}

void Report(benchmark::State& state, double ours, double curl, std::size_t notifications) {
    const double bytes =
        static_cast<double>(kTransferSize) * static_cast<double>(state.iterations());
    const double ourSpeed = bytes / ours / 1e6;
    const double curlSpeed = curl > 0 ? bytes / curl / 1e6 : 0.0;
    state.counters["MBps"] = ourSpeed;
    state.counters["curl_MBps"] = curlSpeed;
    state.counters["ratio_to_curl"] = curlSpeed > 0 ? ourSpeed / curlSpeed : 0.0;
    state.counters["below_0_2"] = curlSpeed > 0 && ourSpeed / curlSpeed < kFlagRatio ? 1 : 0;
    state.counters["progress_events_per_s"] = static_cast<double>(notifications) / ours;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// One transfer of ours and the same by curl per iteration; ours is the iteration's time.
void MeasureTransfer(benchmark::State& state,
                     const std::function<void(KelNet::FTPConnection&)>& transfer,
                     const std::vector<std::string>& curlArgs, const fs::path& result) {
    KelSys::DebugLog::LogToNowhere();
    Site& site = TheSite();
    double ours = 0, curl = 0;
    std::size_t notifications = 0;
    for (auto _ : state) {
        CountingNotifier notifier;
        KelNet::FTPConnection connection(&notifier, kTestTimeoutMs);
        connection.Connect(site.peer.Address(), site.peer.User(), site.peer.Password(), "",
                           kTestTimeoutMs);
        const auto start = Clock::now();
        transfer(connection);
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        ours += seconds;
        notifications += notifier.progress;
        connection.Disconnect();
        const double c = Curl(curlArgs);
        curl = c < 0 || curl < 0 ? -1.0 : curl + c;
        if (fs::file_size(result) != kTransferSize) state.SkipWithError("short transfer");
    }
    Report(state, ours, curl, notifications);
}

void BM_FTPGetFile(benchmark::State& state) {
    Site& site = TheSite();
    MeasureTransfer(
        state,
        [&](KelNet::FTPConnection& connection) {
            connection.GetFile("big.bin", KelSys::FileSpec(site.local / "got.bin"));
        },
        {"-o", (site.local / "curl.bin").string(), site.Url("big.bin")}, site.local / "got.bin");
}
BENCHMARK(BM_FTPGetFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FTPPutFile(benchmark::State& state) {
    Site& site = TheSite();
    MeasureTransfer(
        state,
        [&](KelNet::FTPConnection& connection) {
            std::string remote = "put.bin";
            connection.PutFile(KelSys::FileSpec(site.local / "up.bin"), remote, false);
        },
        {"-T", (site.local / "up.bin").string(), site.Url("curl-put.bin")},
        site.peer.Root() / "put.bin");
}
BENCHMARK(BM_FTPPutFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

std::string UnixListing(std::size_t lines) {
    std::string text;
    text.reserve(lines * 64);
    for (std::size_t i = 0; i < lines; ++i)
        text += "-rw-r--r--   1 owner    group       " + std::to_string(1000 + i % 9000) +
                " Jan 15 10:30 file " + std::to_string(i) + ".txt\n";
    return text;
}

std::string DosListing(std::size_t lines) {
    std::string text;
    text.reserve(lines * 64);
    for (std::size_t i = 0; i < lines; ++i)
        text += "01-15-18  10:30PM                 " + std::to_string(1000 + i % 9000) + " file " +
                std::to_string(i) + ".txt\n";
    return text;
}

void BM_ParseListing(benchmark::State& state) {
    const std::size_t lines = static_cast<std::size_t>(state.range(0));
    const std::string text = state.range(1) == 0 ? UnixListing(lines) : DosListing(lines);
    for (auto _ : state) {
        auto entries = KelNet::ParseFTPListing(text);
        benchmark::DoNotOptimize(entries);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseListing)
    ->ArgsProduct({{100000, 1000000}, {0, 1}})
    ->ArgNames({"lines", "dos"})
    ->Unit(benchmark::kMillisecond);

// 1,000,000 lines against 100,000 in one run: the growth must stay near linear (at most 15
// times the time). The fastest of the runs of each size counts, so that other load on the
// machine weighs less.
void BM_ParseListingGrowth(benchmark::State& state) {
    // The allocator keeps what it got from the system, so that the 1,000,000-line runs reuse
    // memory as the 100,000-line runs do (a large block is otherwise mapped anew for every
    // run, and first-touch page faults then weigh on one size only).
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    const std::string small = UnixListing(100000);
    const std::string large = UnixListing(1000000);
    double smallSeconds = 1e9, largeSeconds = 1e9;
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(KelNet::ParseFTPListing(small));
            smallSeconds = std::min(smallSeconds, Seconds(start));
        }
        const auto start = Clock::now();
        benchmark::DoNotOptimize(KelNet::ParseFTPListing(large));
        largeSeconds = std::min(largeSeconds, Seconds(start));
    }
    const double ratio = largeSeconds / smallSeconds;
    state.counters["best_100k_ms"] = smallSeconds * 1e3;
    state.counters["best_1M_ms"] = largeSeconds * 1e3;
    state.counters["ratio_1M_to_100k"] = ratio;
    state.counters["over_15"] = ratio > 15 ? 1 : 0;
}
BENCHMARK(BM_ParseListingGrowth)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
