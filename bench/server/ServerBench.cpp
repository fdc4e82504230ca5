// The server core against the demo installation hosted in-process: proxy hand-outs from a
// busy pool, logins with and without authentication, and right checks; each beside the bare
// middleware calls it makes (the peer figure of the same run).
//
// The proxy pools are process-wide, so the right checks with a logon pool of 5 run first in a
// child process of their own (writing <out>-logon5.json); this process uses the default 1.
#include <core/DV_TAccessRights.h>
#include <core/DV_TProxies.h>
#include <core/DV_TProxyPool.h>
#include <core/Logon_TProxy.h>
#include <core/TM_TProxy.h>

#include <wfsim/LocalSite.h>

#include <KelSys/DebugLog.h>
#include <nqtypes/nqtypes.h>

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr uint32_t kTMMaximum = 3;
const NQ_TString kHost("127.0.0.1");

uint32_t gLogonMaximum = 1;

// One installation for the whole run.
class Rig {
public:
    Rig() : mSite(MakeSite()) {
        mSite.Sim().Cfs().SetAt(NQ_TString("Resources/Dovel/Server/dv.max.pool.logon"),
                                NQ_TAny(NQ_TUInt32(gLogonMaximum)));
        DV_TProxies::Instance();
    }

private:
    static WorkflowSim::LocalSite MakeSite() {
        ::setenv("NQ_SERVER", WorkflowSim::LocalSite::kDomain, 1);
        return WorkflowSim::LocalSite("bench-server",
                                      std::filesystem::path(DOVEL_SOURCE_DIR) / "site/demo");
    }

    WorkflowSim::LocalSite mSite;
};

void EnsureRig() {
    static Rig rig;
}

std::unique_ptr<DV_TProxyPool<TM_TProxy>> gTMPool;

void MakeTMPool(const benchmark::State&) {
    EnsureRig();
    gTMPool = std::make_unique<DV_TProxyPool<TM_TProxy>>(1, kTMMaximum, kHost);
}

void DropTMPool(const benchmark::State&) {
    gTMPool.reset();
}

// A short TaskManager call while the proxy is held: closing a query that is not open.
void HeldCall(NQM_TClient& client) {
    client.RPC(NQ_TString("QTC"), NQ_TAny(NQ_TInt32(-1)));
}

void BM_ProxyHandOut(benchmark::State& state) {
    int64_t temporaries = 0;
    for (auto _ : state) {
        const boost::shared_ptr<TM_TProxy> proxy = gTMPool->Get();
        if (proxy.use_count() == 1) ++temporaries;  // the pool keeps no share of a temporary
        HeldCall(*proxy);
    }
    state.counters["handouts_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["temporary_share"] =
        benchmark::Counter(static_cast<double>(temporaries) /
                               static_cast<double>(std::max<int64_t>(1, state.iterations())),
                           benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_ProxyHandOut)
    ->Setup(MakeTMPool)
    ->Teardown(DropTMPool)
    ->Threads(kThreads)
    ->UseRealTime()
    ->MinTime(2.0);

// Peer: the same call on a client of each thread's own, without a pool.
void BM_DirectCall(benchmark::State& state) {
    EnsureRig();
    TM_TProxy client(kHost.c_str());
    for (auto _ : state) HeldCall(client);
    state.counters["calls_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DirectCall)->Threads(kThreads)->UseRealTime()->MinTime(2.0);

// A login (and its logout, so that sessions do not pile up); arg 1: authentication on.
void BM_Login(benchmark::State& state) {
    EnsureRig();
    KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelOff);
    DV_TAccessRights rights(state.range(0) != 0);
    const KelNet::InternetAddress peer(0x7F000001, 40000);
    for (auto _ : state) {
        if (rights.Login(peer, u"olaf", u"olaf-demo") != 0) {
            state.SkipWithError("login refused");
            break;
        }
        rights.Logout("bench", peer, u"olaf");
    }
    state.counters["logins_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Login)->Arg(1)->Arg(0)->UseRealTime()->MinTime(2.0);

// Peer: a bare "Logon" on a held connection.
void BM_LogonCall(benchmark::State& state) {
    EnsureRig();
    Logon_TProxy logon(kHost.c_str());
    for (auto _ : state)
        logon.Logon(NQ_TString("olaf@127.0.0.1"), NQ_TString("olaf-demo"), 0x7F000001, 0);
    state.counters["calls_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogonCall)->UseRealTime()->MinTime(2.0);

double Percentile(std::vector<double>& samples, double fraction) {
    if (samples.empty()) return 0;
    const size_t index = std::min(
        samples.size() - 1, static_cast<size_t>(fraction * static_cast<double>(samples.size())));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index),
                     samples.end());
    return samples[index];
}

// A right that takes both LogonServer questions (olaf is no administrator), from 8 threads;
// arg: the logon pool's maximum of this process.
void BM_RightCheck(benchmark::State& state) {
    EnsureRig();
    KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelOff);
    static DV_TAccessRights rights(true);
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool granted = rights.CheckUserRight(u"olaf", DV_TAccessRights::kDeleteOrAbortRight);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        if (!granted) {
            state.SkipWithError("right refused");
            break;
        }
    }
    state.counters["checks_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["p99_us"] =
        benchmark::Counter(Percentile(micros, 0.99), benchmark::Counter::kAvgThreads);
}

// Peer: the two questions on a client of each thread's own.
void BM_RightQuestions(benchmark::State& state) {
    EnsureRig();
    Logon_TProxy logon(kHost.c_str());
    const NQ_TAny probe(NQ_TUserInfo(NQ_TString("olaf"), kHost));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            logon.GetNQAdmins().Contains(probe) ||
            logon.GetGrantedUsers(NQ_TString("tm.tasks.trashhist")).Contains(probe));
    }
    state.counters["checks_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The output file of the child: "<out>-logon5.json" beside "<out>.json".
std::string ChildOutput(const std::string& argument) {
    const std::string prefix = "--benchmark_out=";
    std::string path = argument.substr(prefix.size());
    const std::string suffix = "-logon" + std::to_string(gLogonMaximum);
    const size_t dot = path.rfind(".json");
    if (dot != std::string::npos && dot + 5 == path.size()) {
        path.insert(dot, suffix);
    } else {
        path += suffix;
    }
    return prefix + path;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    const pid_t child = ::fork();
    if (child == 0) {
        gLogonMaximum = 5;
        for (std::string& argument : arguments) {
            if (argument.rfind("--benchmark_out=", 0) == 0) argument = ChildOutput(argument);
        }
        arguments.push_back("--benchmark_filter=BM_RightCheck");
    } else if (child > 0) {
        int status = 0;
        ::waitpid(child, &status, 0);  // one measurement at a time
    }
    benchmark::RegisterBenchmark("BM_RightCheck", BM_RightCheck)
        ->Arg(gLogonMaximum)
        ->Threads(kThreads)
        ->UseRealTime()
        ->MinTime(2.0);
    if (child != 0) {
        benchmark::RegisterBenchmark("BM_RightQuestions", BM_RightQuestions)
            ->Threads(kThreads)
            ->UseRealTime()
            ->MinTime(2.0);
    }

    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    int count = static_cast<int>(pointers.size());
    benchmark::Initialize(&count, pointers.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
