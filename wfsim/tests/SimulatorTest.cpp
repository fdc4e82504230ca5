/*
 * End-to-end tests that start the simulator in process through SimFixture and call its services
 * over the wire with NQM_TClient. The locator must find every named service. The logon service
 * must return user info or throw typed refusals. Connections that tag themselves with an
 * application name must show up as sessions in the simulator's Dump, and the configuration service
 * must read and write tree paths. Dump must keep per-method call counts across a stop and restart.
 * A service stopped through the control service must be unlocatable and unreachable until it is
 * started again, and the clock must accept freezing, stepping and a faster rate over RPC.
 */
#include "SimFixture.h"

#include <NQMWare/NQMWare.h>

#include <string>
#include <vector>

namespace {

// Builds a positional Logon request: the method under "M", user and password as P1 and P2, P3 to
// P7 filled with "*", and P8 an address dictionary whose Port is zero.
NQ_TDict LogonRequest(const char* name, const char* password) {
    NQ_TDict request;
    request.Add(NQ_TString("M"), Text("Logon"));
    request.Add(NQ_TString("P1"), Text(name));
    request.Add(NQ_TString("P2"), Text(password));
    for (int i = 3; i <= 7; ++i) request.Add(NQ_TString("P" + std::to_string(i)), Text("*"));
    NQ_TDict address;
    address.Add(NQ_TString("Addr"), NQ_TAny(NQ_TUInt32(0x7F000001)));
    address.Add(NQ_TString("Port"), NQ_TAny(NQ_TInt32(0)));
    request.Add(NQ_TString("P8"), NQ_TAny(address));
    return request;
}

// Returns true when the locator answers a Locate call and false on any NQ_EException, so an
// unknown or stopped service gives false instead of failing the test.
bool Locate(const char* service) {
    try {
        NQM_TClient locator;
        locator.Connect(NQ_TString("127.0.0.1"), NQM_LocatorPort());
        locator.SetCallTimeOut(10000);
        locator.RPC(NQ_TString("Locate"), Text(service), NQ_TAny(NQ_TUInt16(0)),
                    NQ_TAny(NQ_TUInt8(2)));
        return true;
    } catch (const NQ_EException&) {
        return false;
    }
}

// Reads the session count for the tagged application name from Dump's Sessions dictionary; a
// missing entry (IsIllegal) counts as zero, so the helper also works before any connection is
// tagged.
uint32_t DovelSessions(WorkflowSim::Simulator& sim) {
    const NQ_TDict dump = sim.Dump();
    const NQ_TDict& sessions = NQ_DYNAMIC_CAST(NQ_TDict, dump["Sessions"]);
    const NQ_TAny& count = sessions["Dovel"];
    return count.IsIllegal() ? 0 : NQ_DYNAMIC_CAST(NQ_TUInt32, count).Value();
}

}  // namespace

TEST_F(SimFixture, EveryServiceIsFoundThroughTheLocator) {
    for (const char* service :
         {"LogonServer", "CFS", "ServerLauncher", "EventBroker", "SimControl"})
        EXPECT_TRUE(Locate(service)) << service;
    // A name the site does not serve must fail, which shows the loop above does not pass for any
    // name at all.
    EXPECT_FALSE(Locate("NoSuchService"));
}

TEST_F(SimFixture, LogonAnswersAndRefusalsArriveAsTheirClasses) {
    auto logon = Client("LogonServer");
    NQ_TAny answer;
    // The logon name carries a host after '@', but the NQ_TUserInfo that comes back holds only the
    // part before it.
    logon->RPC(LogonRequest("olaf@127.0.0.1", "olaf-demo"), answer);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TUserInfo, answer).Name(), NQ_TString("olaf"));
    // An unknown user and a wrong password must arrive as two different exception classes on the
    // client side.
    EXPECT_THROW(logon->RPC(LogonRequest("zoe@127.0.0.1", "x")), NQ_ENoSuchUser);
    EXPECT_THROW(logon->RPC(LogonRequest("olaf@127.0.0.1", "anna-demo")),
                 NQ_EThreadIllegalUserOrPassword);
    const NQ_TAny admins = logon->RPC(NQ_TString("GetNQAdmins"));
    EXPECT_TRUE(NQ_DYNAMIC_CAST(NQ_TList, admins)
                    .Contains(NQ_TAny(NQ_TUserInfo(NQ_TString("anna"), NQ_TString("127.0.0.1")))));
    const NQ_TAny granted = logon->RPC(NQ_TString("GetGrantedUsers"), Text("tm.queues.stopstart"));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TList, granted).Entries(), 3u);
    const NQ_TAny users = logon->RPC(NQ_TString("GetUsers"));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TList, users).Entries(), 4u);
}

TEST_F(SimFixture, DovelSessionsFollowLogonsAndDisconnects) {
    NQ_TDict address;
    address.Add(NQ_TString("Addr"), NQ_TAny(NQ_TUInt32(0x7F000001)));
    address.Add(NQ_TString("Port"), NQ_TAny(NQ_TInt32(0)));
    auto first = Client("LogonServer");
    auto second = Client("LogonServer");
    // Both connections tag themselves with the same application name, so sessions are counted per
    // connection, not per name.
    for (auto* client : {first.get(), second.get()}) {
        const NQ_TAny tagged =
            client->RPC(NQ_TString("SetApplicationName"), Text("Dovel"), NQ_TAny(address));
        EXPECT_TRUE(NQ_DYNAMIC_CAST(NQ_TBool, tagged).Value());
    }
    EXPECT_EQ(DovelSessions(*sim), 2u);
    first.reset();
    // A dropped client is noticed asynchronously, so the count is polled with Eventually rather
    // than read once.
    EXPECT_TRUE(Eventually([&] { return DovelSessions(*sim) == 1; }));
    second.reset();
    EXPECT_TRUE(Eventually([&] { return DovelSessions(*sim) == 0; }));
}

TEST_F(SimFixture, CfsServesTheConfigurationOverTheWire) {
    auto cfs = Client("CFS");
    const NQ_TAny tree =
        cfs->RPC(NQ_TString("[]"), Text("Resources/Dovel/Server"), NQ_TAny(NQ_TBool(false)));
    const NQ_TTree& server = NQ_DYNAMIC_CAST(NQ_TTree, tree);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TUInt16, server[NQ_TString("Port")]).Value(), 5182);
    const NQ_TURL spool = NQ_DYNAMIC_CAST(NQ_TURL, server[NQ_TString("SpoolFolder")]);

    // Moves the spool folder to a sibling named spool2 and reads the subtree again, which shows
    // that SetAt writes through to later reads.
    const NQ_TURL moved = spool.Parent().Child(NQ_TString("spool2"));
    cfs->RPC(NQ_TString("SetAt"), Text("Resources/Dovel/Server/SpoolFolder"), NQ_TAny(moved));
    const NQ_TAny again =
        cfs->RPC(NQ_TString("[]"), Text("Resources/Dovel/Server"), NQ_TAny(NQ_TBool(false)));
    EXPECT_TRUE(NQ_DYNAMIC_CAST(
                    NQ_TURL, NQ_DYNAMIC_CAST(NQ_TTree, again)[NQ_TString("SpoolFolder")]) == moved);

    const NQ_TAny types = cfs->RPC(NQ_TString("Retrieve"), Text("Tasks/Instances"));
    EXPECT_TRUE(NQ_DYNAMIC_CAST(NQ_TTree, types).Contains(NQ_TString("Imposition")));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, cfs->RPC(NQ_TString("ServerTreeName"))),
              NQ_TString("Lindenhof"));
    EXPECT_STREQ(cfs->RPC(NQ_TString("GetRootDirectory"), Text("Presets")).ClassName(), "NQ_TURL");
    // Only root names defined by the site resolve; any other name throws.
    EXPECT_THROW(cfs->RPC(NQ_TString("GetRootDirectory"), Text("Elsewhere")), NQ_EException);
}

TEST_F(SimFixture, DumpCountsRequestsByMethodAcrossRestarts) {
    auto logon = Client("LogonServer");
    auto calls = [&](const char* method) -> uint64_t {
        const NQ_TDict dump = sim->Dump();
        const NQ_TDict& services = NQ_DYNAMIC_CAST(NQ_TDict, dump["Calls"]);
        const NQ_TAny& count = NQ_DYNAMIC_CAST(NQ_TDict, services["LogonServer"])[method];
        return count.IsIllegal() ? 0 : NQ_DYNAMIC_CAST(NQ_TUInt64, count).Value();
    };
    logon->RPC(NQ_TString("GetNQAdmins"));
    // A refused logon still counts as one Logon call.
    EXPECT_THROW(logon->RPC(LogonRequest("zoe", "x")), NQ_ENoSuchUser);
    // The counters survive the restart, so the GetNQAdmins calls before and after it add up to 2.
    sim->StopService("LogonServer");
    sim->StartService("LogonServer");
    logon->RPC(NQ_TString("GetNQAdmins"));
    EXPECT_EQ(calls("GetNQAdmins"), 2u);
    EXPECT_EQ(calls("Logon"), 1u);
    // A method that was never called has no entry, and the helper reads that as zero.
    EXPECT_EQ(calls("GetGrantedUsers"), 0u);
}

TEST_F(SimFixture, IgnoreServerIsRecorded) {
    auto launcher = Client("ServerLauncher");
    const NQ_TAny answer = launcher->RPC(NQ_TString("IgnoreServer"), Text("DovelServer"));
    EXPECT_TRUE(NQ_DYNAMIC_CAST(NQ_TBool, answer).Value());
    const NQ_TDict dump = sim->Dump();
    EXPECT_TRUE(NQ_DYNAMIC_CAST(NQ_TList, dump["IgnoredServers"]).Contains(Text("DovelServer")));
}

TEST_F(SimFixture, AStoppedServiceIsUnreachableUntilStartedAgain) {
    auto control = Client("SimControl");
    auto logon = Client("LogonServer");
    // The client connects with this call, so the call after the stop runs on a connection that was
    // already open.
    logon->RPC(LogonRequest("anna", "anna-demo"));

    const NQ_TAny stopped = control->RPC(NQ_TString("StopService"), Text("LogonServer"));
    EXPECT_TRUE(NQ_DYNAMIC_CAST(NQ_TBool, stopped).Value());
    EXPECT_FALSE(Locate("LogonServer"));
    // Only a failure other than the two refusal classes counts as unreachable; a refusal would
    // mean the stopped service still answered.
    try {
        logon->RPC(LogonRequest("anna", "anna-demo"));
        ADD_FAILURE() << "a stopped LogonServer answered";
    } catch (const NQ_ENoSuchUser&) {
        ADD_FAILURE() << "refused instead of unreachable";
    } catch (const NQ_EThreadIllegalUserOrPassword&) {
        ADD_FAILURE() << "refused instead of unreachable";
    } catch (const NQ_EException&) {
    }
    // While the service is stopped, a new client cannot even connect.
    EXPECT_THROW(Client("LogonServer"), NQ_EException);
    const NQ_TDict dump = NQ_DYNAMIC_CAST(NQ_TDict, control->RPC(NQ_TString("Dump")));
    EXPECT_FALSE(
        NQ_DYNAMIC_CAST(NQ_TBool, NQ_DYNAMIC_CAST(NQ_TDict, dump["Services"])["LogonServer"])
            .Value());

    const NQ_TAny started = control->RPC(NQ_TString("StartService"), Text("LogonServer"));
    EXPECT_TRUE(NQ_DYNAMIC_CAST(NQ_TBool, started).Value());
    // The service may take a moment to register again after the start, so locating it is polled.
    EXPECT_TRUE(Eventually([] { return Locate("LogonServer"); }));
    // The same client reconnects on its next call.
    NQ_TAny answer;
    // The call goes through the old client object, with no new connect by hand.
    logon->RPC(LogonRequest("anna", "anna-demo"), answer);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TUserInfo, answer).Name(), NQ_TString("anna"));

    // The control service refuses to stop itself, and it refuses names it does not know.
    EXPECT_THROW(control->RPC(NQ_TString("StopService"), Text("SimControl")), NQ_EException);
    EXPECT_THROW(control->RPC(NQ_TString("StopService"), Text("Nothing")), NQ_EException);
}

TEST_F(SimFixture, ClockCanBeSteppedAndRunFast) {
    auto control = Client("SimControl");
    // With the clock frozen, the step below is the only change of time between the two readings.
    control->RPC(NQ_TString("SetClockRate"), NQ_TAny(NQ_TDouble(0.0)));
    const NQ_TTime before = NQ_DYNAMIC_CAST(NQ_TTime, control->RPC(NQ_TString("GetTime")));
    const NQ_TTime after =
        NQ_DYNAMIC_CAST(NQ_TTime, control->RPC(NQ_TString("StepClock"), NQ_TAny(NQ_TInt32(90000))));
    // 90000 ms is exactly 90 s between the two readings.
    EXPECT_EQ(after.Seconds() - before.Seconds(), 90);
    EXPECT_THROW(control->RPC(NQ_TString("SetClockRate"), NQ_TAny(NQ_TDouble(-2.0))),
                 NQ_EException);
    EXPECT_THROW(control->RPC(NQ_TString("StepClock"), NQ_TAny(NQ_TInt32(-1))), NQ_EException);
    // An integer rate is accepted as well and reads back as 100.0.
    control->RPC(NQ_TString("SetClockRate"), NQ_TAny(NQ_TInt32(100)));
    EXPECT_DOUBLE_EQ(sim->Clock().Rate(), 100.0);
}
