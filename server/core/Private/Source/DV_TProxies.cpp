/*
 * Builds one process-wide set of eight connection pools, one per PoolKind, each sized by a minimum
 * and maximum read from a configuration tree, with built-in defaults. Instance() creates the set
 * on first use: it takes the normalized server host from NQ_SERVER, fetches the tree through
 * CFS_TProxy and builds every pool with that host. GetStatistics gathers each pool's figures under
 * its statistics name. The free helpers read unsigned settings from the tree, falling back to a
 * default when the lookup throws, and turn the RPC timeout setting from seconds into milliseconds.
 */
#include <core/DV_TProxies.h>

#include <core/CFS_TProxy.h>

#include <Fsmend/Fsmend.h>
#include <KelSys/DebugLog.h>
#include <NQMWare/NQMWare.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "dv_tproxies";
// ReadServerConfiguration asks the configuration service for this path, and the answer must be a
// tree.
constexpr const char* kConfigurationPath = "Resources/Dovel/Server";
constexpr const char* kRPCTimeOutKey = "dv.rpc.timeout";
constexpr uint32_t kMsPerSecond = 1000;

// A pool's configuration name, defaults and statistics name.
struct PoolKind {
    const char* name;
    // Used when the tree has no usable dv.max.pool.<name> value, so the task manager pool allows 3
    // unless it is configured otherwise.
    uint32_t maximum;
    uint32_t minimum;
    const char* statisticsName;
};

// With the defaults, the logon, tm and ticket pools keep at least one connection, and the other
// five may shrink to none.
constexpr PoolKind kCMSPool{"cms", 1, 0, "CMS"};
constexpr PoolKind kHistoryPool{"history", 1, 0, "HistoryServer"};
constexpr PoolKind kJobPool{"job", 1, 0, "JobServer"};
constexpr PoolKind kLogonPool{"logon", 1, 1, "LogonServer"};
constexpr PoolKind kTMPool{"tm", 3, 1, "TaskManager"};
constexpr PoolKind kTicketPool{"ticket", 3, 1, "TicketServer"};
constexpr PoolKind kTodoPool{"todo", 1, 0, "TodoServer"};
constexpr PoolKind kWMPool{"wm", 2, 0, "WorkflowManager"};

// The key is "dv.max.pool." followed by the kind's name, for example "dv.max.pool.tm". A missing
// or mistyped value yields kind.maximum, which is 3 for tm.
uint32_t Maximum(const NQ_TTree& tree, const PoolKind& kind) {
    return ReadPoolSetting(tree, NQ_TString(std::string("dv.max.pool.") + kind.name), kind.maximum);
}

uint32_t Minimum(const NQ_TTree& tree, const PoolKind& kind) {
    return ReadPoolSetting(tree, NQ_TString(std::string("dv.min.pool.") + kind.name), kind.minimum);
}

// gInstanceMutex serializes the first construction, and gInstancePointer lets every later call
// skip the lock.
std::mutex gInstanceMutex;
std::unique_ptr<DV_TProxies> gInstance;  // destroyed at exit
// Set only after gInstance holds a fully built object, with release ordering that the acquire load
// in Instance() pairs with.
std::atomic<DV_TProxies*> gInstancePointer{nullptr};

// Guards gServerHost, which is computed on the first call and then kept for the life of the
// process.
std::mutex gHostMutex;
std::optional<NQ_TString> gServerHost;

}  // namespace

DV_TProxies::DV_TProxies(const NQ_TString& host, const NQ_TTree& tree)
    : mCMS(Minimum(tree, kCMSPool), Maximum(tree, kCMSPool), host),
      mHistory(Minimum(tree, kHistoryPool), Maximum(tree, kHistoryPool), host),
      mJob(Minimum(tree, kJobPool), Maximum(tree, kJobPool), host),
      mLogon(Minimum(tree, kLogonPool), Maximum(tree, kLogonPool), host),
      mTM(Minimum(tree, kTMPool), Maximum(tree, kTMPool), host),
      mTicket(Minimum(tree, kTicketPool), Maximum(tree, kTicketPool), host),
      mTodo(Minimum(tree, kTodoPool), Maximum(tree, kTodoPool), host),
      mWM(Minimum(tree, kWMPool), Maximum(tree, kWMPool), host) {
    // Reached only after every pool was constructed without throwing.
    KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "Connected to %s", host.c_str());
}

DV_TProxies& DV_TProxies::Instance() {
    // Fast path: once the pointer is published, callers return without locking. Otherwise the
    // mutex is taken and gInstance is checked again, so two threads racing on first use build only
    // one instance.
    if (DV_TProxies* instance = gInstancePointer.load(std::memory_order_acquire)) return *instance;
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    if (!gInstance) {
        // Built outside the global until it is whole, so a failure keeps nothing.
        auto built = std::make_unique<DV_TProxies>(GetServerHost(), ReadServerConfiguration());
        gInstance = std::move(built);
        // Published after the move, so a thread whose acquire load sees a non-null pointer also
        // sees the complete object.
        gInstancePointer.store(gInstance.get(), std::memory_order_release);
    }
    return *gInstance;
}

// Keys are the PoolKind statistics names, for example "TaskManager" for mTM. Each value is
// whatever that pool's GetStatistics answers.
NQ_TDict DV_TProxies::GetStatistics() const {
    NQ_TDict statistics;
    statistics[kCMSPool.statisticsName] = mCMS.GetStatistics();
    statistics[kHistoryPool.statisticsName] = mHistory.GetStatistics();
    statistics[kJobPool.statisticsName] = mJob.GetStatistics();
    statistics[kLogonPool.statisticsName] = mLogon.GetStatistics();
    statistics[kTMPool.statisticsName] = mTM.GetStatistics();
    statistics[kTicketPool.statisticsName] = mTicket.GetStatistics();
    statistics[kTodoPool.statisticsName] = mTodo.GetStatistics();
    statistics[kWMPool.statisticsName] = mWM.GetStatistics();
    return statistics;
}

// Lowercases ASCII A–Z only and drops one trailing dot, so "Host.Name." becomes "host.name" and
// "a.." becomes "a.". All other bytes, including UTF-8 sequences, pass unchanged, and an empty
// host stays empty.
NQ_TString NormalizeHost(const NQ_TString& host) {
    std::string text = host.Utf8();
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!text.empty() && text.back() == '.') text.pop_back();
    return NQ_TString(text);
}

// NQ_SERVER is read only on the first call, so later changes to the variable are not seen. An
// unset variable gives the empty host.
NQ_TString GetServerHost() {
    std::lock_guard<std::mutex> lock(gHostMutex);
    if (!gServerHost)
        gServerHost = NormalizeHost(NQ_TString(getenv_utf8("NQ_SERVER").value_or(std::string())));
    return *gServerHost;
}

// An NQ_EException from the proxy, the lookup or the cast of a non-tree answer yields an empty
// tree instead of reaching Instance().
NQ_TTree ReadServerConfiguration() {
    try {
        CFS_TProxy cfs("");
        const NQ_TAny answer = cfs[NQ_TString(kConfigurationPath)];
        return NQ_DYNAMIC_CAST(NQ_TTree, answer);
    } catch (const NQ_EException&) {
        return NQ_TTree();
    }
}

// Only a value that casts to NQ_TUInt32 counts. Any NQ_EException during the lookup or the cast
// gives defaultValue.
uint32_t ReadPoolSetting(const NQ_TTree& tree, const NQ_TString& key, uint32_t defaultValue) {
    try {
        return NQ_DYNAMIC_CAST(NQ_TUInt32, tree[key]).Value();
    } catch (const NQ_EException&) {
        return defaultValue;
    }
}

// Reads dv.rpc.timeout in seconds, defaulting to kDefaultRPCTimeOutSeconds, and answers
// milliseconds: 30 gives 30000 and 0 gives NQM_kNoTimeLimit. Since seconds ≤ (N−1)/1000 implies
// seconds·1000 ≤ N−1, every finite answer stays strictly below NQM_kNoTimeLimit.
uint32_t ReadRPCTimeOut(const NQ_TTree& tree) {
    const uint32_t seconds =
        ReadPoolSetting(tree, NQ_TString(kRPCTimeOutKey), kDefaultRPCTimeOutSeconds);
    // So many seconds that the ms would not fit are no limit either.
    if (seconds == 0 || seconds > (NQM_kNoTimeLimit - 1) / kMsPerSecond) return NQM_kNoTimeLimit;
    return seconds * kMsPerSecond;
}
