/*
 * Checks how DV_TProxyPool hands out proxies, along with single proxies, the configuration readers
 * and DV_TProxies, against the simulated installation that main starts once for the whole program.
 * A pool is built from a minimum, a maximum and a host. Get returns a boost::shared_ptr, and
 * dropping the last share gives the proxy back. GetStatistics reports "Pool size", "Pool limit",
 * "Requests" and "Unavailable", which Statistic reads. All tests share one simulator and one
 * process-wide call time limit, so ServiceOutage and RPCTimeOutForScope put both back when their
 * scope ends.
 */
#include "CoreSim.h"
#include "StallingService.h"

#include <core/CFS_TProxy.h>
#include <core/DV_TProxies.h>
#include <core/DV_TProxyPool.h>
#include <core/HIS_TProxy.h>
#include <core/Logon_TProxy.h>
#include <core/TK_TProxy.h>
#include <core/TM_TProxy.h>

#include <KelSys/DebugLog.h>
#include <dbfilter/DB_TFilterSet.h>
#include <NQMWare/NQMWare.h>

#include <latch>
#include <thread>
#include <vector>

namespace {

using namespace CoreTest;

// This is the simulator's domain given as an explicit host, so these pools do not read NQ_SERVER.
const NQ_TString kHost("127.0.0.1");

template <class P>
NQ_TDict Stats(const DV_TProxyPool<P>& pool) {
    return pool.GetStatistics();
}

// With a minimum of 0 the constructor makes no proxy. The first Get connects one, and the limit of
// 1 lets the pool keep it, so the second Get returns the same object and Requests reaches 2.
TEST(ProxyPoolTest, MinimumZeroMakesTheFirstProxyOnTheFirstHandOut) {
    DV_TProxyPool<Logon_TProxy> pool(0, 1, kHost);
    EXPECT_EQ(Statistic(Stats(pool), "Pool size"), 0u);
    Logon_TProxy* first = nullptr;
    {
        auto proxy = pool.Get();
        first = proxy.get();
        EXPECT_EQ(proxy->GetUsers().Entries(), 4u);
    }
    EXPECT_EQ(pool.Get().get(), first);  // kept and handed out again
    const NQ_TDict stats = Stats(pool);
    EXPECT_EQ(Statistic(stats, "Pool size"), 1u);
    EXPECT_EQ(Statistic(stats, "Pool limit"), 1u);
    EXPECT_EQ(Statistic(stats, "Requests"), 2u);
    EXPECT_EQ(Statistic(stats, "Unavailable"), 0u);
}

// A maximum of 0 leaves no room beyond the minimum. While the one pooled proxy is held, the next
// Get makes a temporary that the pool neither keeps nor counts in its size, logs that fact and
// counts it as Unavailable. Requests is 3 because of the final Get.
TEST(ProxyPoolTest, MaximumZeroHandsOutTemporariesBesideTheMinimumProxies) {
    KelSys::DebugLogCapture capture(1);
    DV_TProxyPool<Logon_TProxy> pool(1, 0, kHost);
    auto pooled = pool.Get();
    Logon_TProxy* entry = pooled.get();
    {
        auto temporary = pool.Get();
        EXPECT_NE(temporary.get(), entry);
        // A use_count of 1 shows the pool keeps no share of the temporary, so it is destroyed at
        // the end of this block.
        EXPECT_EQ(temporary.use_count(), 1);  // the pool keeps no share of it
    }
    EXPECT_TRUE(capture.Contains("No proxy available from pool, using a temporary one"));
    pooled.reset();
    EXPECT_EQ(pool.Get().get(), entry);
    const NQ_TDict stats = Stats(pool);
    EXPECT_EQ(Statistic(stats, "Pool size"), 1u);
    EXPECT_EQ(Statistic(stats, "Pool limit"), 0u);
    EXPECT_EQ(Statistic(stats, "Requests"), 3u);
    EXPECT_EQ(Statistic(stats, "Unavailable"), 1u);
}

// All three minimum proxies are made at construction and stay even though the limit is 1. The
// fourth concurrent hold gets a temporary, so the pool size stays at 3.
TEST(ProxyPoolTest, MinimumAboveMaximumKeepsEveryMinimumProxyAndAddsNone) {
    DV_TProxyPool<Logon_TProxy> pool(3, 1, kHost);
    EXPECT_EQ(Statistic(Stats(pool), "Pool size"), 3u);
    std::vector<boost::shared_ptr<Logon_TProxy>> held;
    for (int i = 0; i < 4; ++i) held.push_back(pool.Get());
    const NQ_TDict stats = Stats(pool);
    EXPECT_EQ(Statistic(stats, "Pool size"), 3u);
    EXPECT_EQ(Statistic(stats, "Requests"), 4u);
    EXPECT_EQ(Statistic(stats, "Unavailable"), 1u);
}

// The latch keeps all four Gets outstanding together. With a limit of 3 the pool grows from one
// proxy to three, and the fourth holder receives a temporary that is counted as Unavailable.
TEST(ProxyPoolTest, FourConcurrentTaskManagerHoldersGetThreePooledAndOneTemporary) {
    DV_TProxyPool<TM_TProxy> pool(1, 3, kHost);
    std::latch allHold(4);
    std::vector<TM_TProxy*> got(4, nullptr);
    std::vector<std::thread> holders;
    for (int i = 0; i < 4; ++i) {
        holders.emplace_back([&, i] {
            auto proxy = pool.Get();
            got[i] = proxy.get();
            allHold.arrive_and_wait();  // nobody gives back before all four hold one
        });
    }
    for (auto& holder : holders) holder.join();
    // All six pairs must differ, which shows no two holders shared a proxy.
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) EXPECT_NE(got[i], got[j]);
    }
    const NQ_TDict stats = Stats(pool);
    EXPECT_EQ(Statistic(stats, "Requests"), 4u);
    EXPECT_EQ(Statistic(stats, "Unavailable"), 1u);
    EXPECT_EQ(Statistic(stats, "Pool size"), 3u);
    EXPECT_EQ(Statistic(stats, "Pool limit"), 3u);
}

// Proxies are handed out by their position in the pool, not by the order in which they were
// returned. The first proxy comes back before the third, even though the third was released last.
TEST(ProxyPoolTest, TheFirstFreeProxyInCreationOrderIsHandedOut) {
    DV_TProxyPool<Logon_TProxy> pool(0, 3, kHost);
    auto a = pool.Get();
    auto b = pool.Get();
    auto c = pool.Get();
    Logon_TProxy* first = a.get();
    Logon_TProxy* third = c.get();
    a.reset();
    c.reset();  // the last given back
    auto next = pool.Get();
    EXPECT_EQ(next.get(), first);
    EXPECT_EQ(pool.Get().get(), third);
    EXPECT_EQ(Statistic(Stats(pool), "Pool size"), 3u);
}

// With the TicketServer stopped, a pool that has room counts the request but adds no entry,
// because connecting failed. Its Unavailable stays 0, since room existed.
TEST(ProxyPoolTest, AFailedConnectionCountsTheRequestAndAddsNoEntry) {
    ServiceOutage outage("TicketServer");
    DV_TProxyPool<TK_TProxy> growing(0, 1, kHost);
    EXPECT_THROW(growing.Get(), NQ_EException);
    NQ_TDict stats = Stats(growing);
    EXPECT_EQ(Statistic(stats, "Requests"), 1u);
    EXPECT_EQ(Statistic(stats, "Pool size"), 0u);
    EXPECT_EQ(Statistic(stats, "Unavailable"), 0u);

    // A pool with no room counts the hand-out as Unavailable before its temporary fails to
    // connect.
    DV_TProxyPool<TK_TProxy> full(0, 0, kHost);
    EXPECT_THROW(full.Get(), NQ_EException);
    stats = Stats(full);
    EXPECT_EQ(Statistic(stats, "Requests"), 1u);
    EXPECT_EQ(Statistic(stats, "Unavailable"), 1u);
    EXPECT_EQ(Statistic(stats, "Pool size"), 0u);

    // A minimum of 1 must connect in the constructor, so the constructor throws.
    EXPECT_THROW(DV_TProxyPool<TK_TProxy>(1, 1, kHost), NQ_EException);
}

// A pooled proxy whose calls failed during an outage is not dropped. Once the service is back, the
// same object answers and is handed out again.
TEST(ProxyPoolTest, APooledProxyWorksAgainOnceItsServiceIsBack) {
    DV_TProxyPool<Logon_TProxy> pool(1, 1, kHost);
    auto proxy = pool.Get();
    Logon_TProxy* entry = proxy.get();
    EXPECT_EQ(proxy->GetNQAdmins().Entries(), 1u);
    {
        ServiceOutage outage("LogonServer");
        EXPECT_THROW(proxy->GetNQAdmins(), NQ_EException);
    }
    EXPECT_EQ(proxy->GetNQAdmins().Entries(), 1u);
    proxy.reset();
    EXPECT_EQ(pool.Get().get(), entry);
    EXPECT_EQ(Statistic(Stats(pool), "Pool size"), 1u);
}

// The sibling-service call time limit for the scope.
class RPCTimeOutForScope {
public:
    // Only proxies made while this object lives take the changed limit. Proxies read the limit
    // when they are made, as the test at 527 checks.
    explicit RPCTimeOutForScope(uint32_t ms) : mBefore(GetRPCTimeOut()) { SetRPCTimeOut(ms); }
    ~RPCTimeOutForScope() { SetRPCTimeOut(mBefore); }
    RPCTimeOutForScope(const RPCTimeOutForScope&) = delete;
    RPCTimeOutForScope& operator=(const RPCTimeOutForScope&) = delete;

private:
    uint32_t mBefore;
};

// A proxy of the stalling service, made as the server's proxies are.
class StallProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "StallProxy";
    explicit StallProxy(const char* host) {
        ConnectProxy(*this, host, testsupport::StallingService::kName);
    }
};

// With a 200 ms limit, the stalled "Hang" call times out and the proxy disconnects. The same pool
// entry then reconnects for its next call, so the service counts two connections.
TEST(ProxyPoolTest, APooledProxyWhoseCallTimedOutAnswersItsNextCallOnANewConnection) {
    RPCTimeOutForScope limit(200);
    testsupport::StallingService service;
    DV_TProxyPool<StallProxy> pool(1, 1, kHost);
    boost::shared_ptr<StallProxy> proxy = pool.Get();
    StallProxy* entry = proxy.get();
    EXPECT_EQ(proxy->GetCallTimeOut(), 200u);
    EXPECT_THROW(proxy->RPC(NQ_TString("Hang")), NQ_EException);
    EXPECT_FALSE(proxy->IsConnected());
    proxy.reset();
    // The stalled answer is released only after the connection was dropped, so it cannot arrive as
    // the reply to "Echo".
    service.Release();  // its answer goes to the dropped connection

    proxy = pool.Get();
    EXPECT_EQ(proxy.get(), entry);
    // The limit is lifted so the "Echo" check cannot time out.
    proxy->SetCallTimeOut(NQM_kNoTimeLimit);
    const NQ_TAny answer = proxy->RPC(NQ_TString("Echo"), NQ_TAny(NQ_TString("fresh")));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, answer), NQ_TString("fresh"));
    EXPECT_EQ(service.Connections(), 2);
    EXPECT_EQ(Statistic(Stats(pool), "Pool size"), 1u);
}

// An empty host takes NQ_SERVER, which CoreSim set to kDomain. Proxies connect in their
// constructor, so making one during an outage throws.
TEST(ProxyTest, AProxyConnectsWhenMadeAndFailsWhenItsServiceIsDown) {
    Logon_TProxy explicitHost("127.0.0.1");
    EXPECT_EQ(explicitHost.Host(), kHost);
    Logon_TProxy fromEnvironment("");
    EXPECT_EQ(fromEnvironment.Host(), NQ_TString(kDomain));
    EXPECT_TRUE(fromEnvironment.IsConnected());
    ServiceOutage outage("LogonServer");
    EXPECT_THROW(Logon_TProxy(""), NQ_EException);
}

TEST(ProxyTest, CfsAnswersTheServerTree) {
    CFS_TProxy cfs("");
    const NQ_TAny answer = cfs[NQ_TString("Resources/Dovel/Server")];
    const NQ_TTree& tree = NQ_DYNAMIC_CAST(NQ_TTree, answer);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TUInt16, tree[NQ_TString("Port")]).Value(), 5182);
    // A path the CFS does not hold throws instead of answering an empty value.
    EXPECT_THROW(cfs[NQ_TString("Resources/NoSuchTree")], NQ_EException);
}

// QueryHolder writes the query handle directly. The destructor sends "QC" only for a handle other
// than kNoQueryHandle, and the call counter shows whether it did.
TEST(ProxyTest, AHistoryProxyClosesItsOpenQueryWhenDestroyed) {
    struct QueryHolder : HIS_TProxy {
        explicit QueryHolder(int32_t handle) : HIS_TProxy("") { mQueryHandle = handle; }
    };
    const uint64_t before = Calls("HistoryServer", "QC");
    { QueryHolder idle(kNoQueryHandle); }
    EXPECT_EQ(Calls("HistoryServer", "QC"), before);
    { QueryHolder open(7); }
    EXPECT_EQ(Calls("HistoryServer", "QC"), before + 1);
    // A service gone meanwhile: the destructor still returns.
    auto orphan = std::make_unique<QueryHolder>(8);
    ServiceOutage outage("HistoryServer");
    EXPECT_NO_THROW(orphan.reset());
}

TEST(ProxyTest, ATaskQueryIsClosedOnItsOwnConnectionOnly) {
    const NQ_TArray newestFirst{NQ_TAny(NQ_TInt16(1))};
    TM_TProxy tm("");
    ASSERT_GT(tm.QTO(DB_TFilterSet(), newestFirst), 0);
    const uint64_t before = Calls("TaskManager", "QTC");
    tm.QTC();
    EXPECT_EQ(Calls("TaskManager", "QTC"), before + 1);

    // The connection went (as after a timed-out call), and the query with it: closing it
    // makes no new connection and sends nothing.
    ASSERT_GT(tm.QTO(DB_TFilterSet(), newestFirst), 0);
    // After the disconnect, QTC only forgets the handle. The QTC call count must stay at before +
    // 1.
    tm.Disconnect();
    EXPECT_NO_THROW(tm.QTC());
    EXPECT_EQ(tm.GetQueryHandle(), kNoQueryHandle);
    EXPECT_FALSE(tm.IsConnected());
    EXPECT_EQ(Calls("TaskManager", "QTC"), before + 1);
}

// Only unsigned 32-bit values are taken. The signed 2, the text "4" and the absent "cms" key all
// yield the default of 9.
TEST(ConfigurationTest, PoolSettingsAreUnsignedNumbersOrTheirDefaults) {
    NQ_TTree tree;
    tree.SetAt(NQ_TString("dv.max.pool.tm"), NQ_TAny(NQ_TUInt32(7)));
    tree.SetAt(NQ_TString("dv.min.pool.tm"), NQ_TAny(NQ_TInt32(2)));
    tree.SetAt(NQ_TString("dv.max.pool.wm"), NQ_TAny(NQ_TString("4")));
    struct Case {
        const char* key;
        uint32_t expected;
    };
    for (const Case& c : {Case{"dv.max.pool.tm", 7}, Case{"dv.min.pool.tm", 9},
                          Case{"dv.max.pool.wm", 9}, Case{"dv.max.pool.cms", 9}}) {
        EXPECT_EQ(ReadPoolSetting(tree, NQ_TString(c.key), 9), c.expected) << c.key;
    }
    // An empty tree yields the given default.
    EXPECT_EQ(ReadPoolSetting(NQ_TTree(), NQ_TString("dv.max.pool.tm"), 3), 3u);
}

// The limit is given in whole seconds and returned in milliseconds. 4294967 × 1000 = 4294967000
// still fits in uint32_t, but 4294968 × 1000 would exceed 4294967295, so it means no limit, as
// zero does. Signed or text values fall back to 60000.
TEST(ConfigurationTest, TheCallTimeLimitIsWholeSecondsOrItsDefault) {
    struct Case {
        const char* name;
        NQ_TAny value;  // illegal: absent
        uint32_t expectedMs;
    };
    const Case cases[] = {
        {"absent", NQ_TAny::Illegal, 60000},
        {"signed", NQ_TAny(NQ_TInt32(3)), 60000},
        {"text", NQ_TAny(NQ_TString("3")), 60000},
        {"zero", NQ_TAny(NQ_TUInt32(0)), NQM_kNoTimeLimit},
        {"three", NQ_TAny(NQ_TUInt32(3)), 3000},
        {"largest", NQ_TAny(NQ_TUInt32(4294967)), 4294967000u},
        {"beyond", NQ_TAny(NQ_TUInt32(4294968)), NQM_kNoTimeLimit},
    };
    for (const Case& c : cases) {
        NQ_TTree tree;
        if (!c.value.IsIllegal()) tree.SetAt(NQ_TString("dv.rpc.timeout"), c.value);
        EXPECT_EQ(ReadRPCTimeOut(tree), c.expectedMs) << c.name;
    }
}

TEST(ProxyTest, EveryProxyTakesTheCallTimeLimitSetWhenItIsMade) {
    // This assumes every earlier test restored the process-wide limit to its default of 60000.
    EXPECT_EQ(GetRPCTimeOut(), 60000u);
    EXPECT_EQ(CFS_TProxy("").GetCallTimeOut(), 60000u);
    RPCTimeOutForScope limit(3000);
    EXPECT_EQ(CFS_TProxy("").GetCallTimeOut(), 3000u);
    DV_TProxyPool<TK_TProxy> pool(0, 1, kHost);
    // Proxies made by a pool also take the limit that is in force when they are made.
    EXPECT_EQ(pool.Get()->GetCallTimeOut(), 3000u);
}

// The demo CFS tree sets dv.max.pool.tm to 3. With the CFS down, the reader answers an empty tree
// instead of throwing.
TEST(ConfigurationTest, TheServerTreeComesFromCfsOrIsEmpty) {
    const NQ_TTree tree = ReadServerConfiguration();
    EXPECT_EQ(ReadPoolSetting(tree, NQ_TString("dv.max.pool.tm"), 0), 3u);
    EXPECT_TRUE(tree.Contains(NQ_TString("RequireAuthentication")));
    ServiceOutage outage("CFS");
    EXPECT_TRUE(ReadServerConfiguration().Empty());
}

// DV_TProxies builds one pool for each of the eight services. The TaskManager limit of 2 comes
// from the tree, and its one request comes from GetTMProxy. The mistyped ticket minimum falls back
// to its default, and the two WorkflowManager proxies are made at construction. The other sizes
// and limits are the defaults DV_TProxies fills in.
TEST(ProxiesTest, PoolsFollowTheTreeAndReportUnderTheirNames) {
    NQ_TTree tree;
    tree.SetAt(NQ_TString("dv.max.pool.tm"), NQ_TAny(NQ_TUInt32(2)));
    tree.SetAt(NQ_TString("dv.min.pool.ticket"), NQ_TAny(NQ_TInt32(0)));  // mistyped: default
    tree.SetAt(NQ_TString("dv.min.pool.wm"), NQ_TAny(NQ_TUInt32(2)));
    KelSys::DebugLogCapture capture(0);
    DV_TProxies proxies(kHost, tree);
    EXPECT_TRUE(capture.Contains("Connected to 127.0.0.1"));
    auto tm = proxies.GetTMProxy();
    EXPECT_EQ(tm->Service(), NQ_TString("TaskManager"));

    const NQ_TDict stats = proxies.GetStatistics();
    EXPECT_EQ(stats.Entries(), 8u);
    struct Expected {
        const char* name;
        uint32_t size;
        uint32_t limit;
        uint32_t requests;
    };
    for (const Expected& e :
         {Expected{"CMS", 0, 1, 0}, Expected{"HistoryServer", 0, 1, 0},
          Expected{"JobServer", 0, 1, 0}, Expected{"LogonServer", 1, 1, 0},
          Expected{"TaskManager", 1, 2, 1}, Expected{"TicketServer", 1, 3, 0},
          Expected{"TodoServer", 0, 1, 0}, Expected{"WorkflowManager", 2, 2, 0}}) {
        const NQ_TDict& pool = NQ_DYNAMIC_CAST(NQ_TDict, stats[e.name]);
        EXPECT_EQ(Statistic(pool, "Pool size"), e.size) << e.name;
        EXPECT_EQ(Statistic(pool, "Pool limit"), e.limit) << e.name;
        EXPECT_EQ(Statistic(pool, "Requests"), e.requests) << e.name;
    }
}

// The TaskManager pool's minimum proxy cannot connect, so the whole build throws.
TEST(ProxiesTest, AMinimumThatCannotConnectFailsTheBuild) {
    ServiceOutage outage("TaskManager");
    EXPECT_THROW(DV_TProxies(kHost, NQ_TTree()), NQ_EException);
}

// The first read of NQ_SERVER is cached, so changing the variable later has no effect. The
// variable is set back so that nothing later reads "elsewhere.invalid".
TEST(ProxiesTest, TheServerHostIsReadOnce) {
    EXPECT_EQ(GetServerHost(), NQ_TString(kDomain));
    ::setenv("NQ_SERVER", "elsewhere.invalid", 1);
    EXPECT_EQ(GetServerHost(), NQ_TString(kDomain));
    ::setenv("NQ_SERVER", kDomain, 1);
}

}  // namespace

// The default CoreSim sets NQ_SERVER to kDomain, which the empty-host tests rely on.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new CoreTest::CoreSim());
    return RUN_ALL_TESTS();
}
