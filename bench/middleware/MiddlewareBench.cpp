// RPC round trips on loopback: a small call and a call carrying a 1 MB dictionary.
#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TClient.h>
#include <NQMWare/NQM_TLocator.h>
#include <NQMWare/NQM_TServer.h>
#include <nqtypes/nqtypes.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

namespace {

constexpr int kBigEntries = 1024;
// Used to count the bytes in BM_OneMegabyteDictCall and BM_PackUnpackOneMegabyteDict.
constexpr std::size_t kBigEntryBytes = 1024;  // 1024 x 1 KiB = 1 MiB of text

// Answers with the request's "P1" entry, so each call returns its own argument.
void Echo(NQM_TServer&, const NQ_TDict& request, NQ_TAny& answer, void*) {
    answer = request["P1"];
}

// One locator, one service and one client for the whole run.
struct Rig {
    // Member order constructs the locator first. Its port is handed to NQM_SetLocatorPort before
    // the server and client are made, so both reach this locator. The server's event loop runs on
    // its own thread.
    Rig() : locator(0) {
        NQM_SetLocatorPort(locator.Port());
        server = std::make_unique<NQM_TServer>(NQ_TString("BenchService"));
        server->SetProcessor(&Echo, nullptr);
        loop = std::thread([this] { server->EventLoop(); });
        client = std::make_unique<NQM_TClient>(NQ_TString(), NQ_TString("BenchService"));
    }
    // The client goes first, then the server is told to stop. The join waits for its loop to
    // return before the members are destroyed.
    ~Rig() {
        client.reset();
        server->Shutdown();
        loop.join();
    }
    NQM_TLocator locator;
    std::unique_ptr<NQM_TServer> server;
    std::thread loop;
    std::unique_ptr<NQM_TClient> client;
};

Rig& TheRig() {
    // Built once on first use and shared by both call benchmarks.
    static Rig rig;
    return rig;
}

// Makes 1,024 entries keyed "key00000" to "key01023". Each value is 1,024 copies of one letter,
// cycling through a to z; for example, i = 27 gives 'b'.
NQ_TDict BigDict() {
    NQ_TDict d;
    for (int i = 0; i < kBigEntries; ++i)
        d[NQ_TString::Format("key%05d", i)] = NQ_TAny(std::string(kBigEntryBytes, 'a' + i % 26));
    return d;
}

void BM_SmallCall(benchmark::State& state) {
    Rig& rig = TheRig();
    const NQ_TAny arg(42);
    // kIsRate divides the iteration count by the elapsed time, giving calls per second.
    for (auto _ : state) benchmark::DoNotOptimize(rig.client->RPC("Echo", arg));
    state.counters["calls_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Real time is used because the work happens on the server thread.
BENCHMARK(BM_SmallCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_OneMegabyteDictCall(benchmark::State& state) {
    Rig& rig = TheRig();
    const NQ_TAny arg(BigDict());
    for (auto _ : state) benchmark::DoNotOptimize(rig.client->RPC("Echo", arg));
    state.counters["calls_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Doubled because the dictionary travels to the server and back.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBigEntries *
                            kBigEntryBytes * 2);
}
BENCHMARK(BM_OneMegabyteDictCall)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PackUnpackOneMegabyteDict(benchmark::State& state) {
    const NQ_TAny value(BigDict());
    // Packs and unpacks without the network, so the bytes are counted once per iteration.
    for (auto _ : state) benchmark::DoNotOptimize(NQ_UnpackValue(NQ_PackValue(value)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBigEntries *
                            kBigEntryBytes);
}
BENCHMARK(BM_PackUnpackOneMegabyteDict)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
