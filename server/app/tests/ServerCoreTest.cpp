// The server core's configuration, commands and start-up against the demo installation hosted
// in-process.
#include "CoreSim.h"

#include <app/DV_TServer.h>

#include <core/CFS_TProxy.h>
#include <core/DV_TProxies.h>
#include <core/TK_TProxy.h>
#include <database/DV_TDatabase.h>
#include <database/DV_THistory.h>

#include <VessaSOAPServer/SOAPService.h>

#include <KelSys/DebugLog.h>
#include <KelSys/TextFunctions.h>
#include <NQMWare/NQM_TClient.h>
#include <NQMWare/NQM_TServer.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TScalar.h>
#include <Varrow/TK_TPublicParameter.h>
#include <Varrow/TK_TPublicParameterGroup.h>
#include <Varrow/TK_TSimpleType.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace fs = std::filesystem;

namespace {

using CoreTest::Sim;

::testing::Environment* const gSim = ::testing::AddGlobalTestEnvironment(new CoreTest::CoreSim());

// The lines ReadServerSettings logs for each setting it could not read. Debug level, spool folder,
// RPC timeout, resubscribe pause and both modes fall back without a line, so the count is six.
constexpr const char* kDefaultLines[] = {
    "Failed to retrieve SOAP port from CFS, using default.",
    "Failed to retrieve max number of jobs from CFS, using default.",
    "Failed to retrieve Bonjour broadcasting settting from CFS, using default.",
    "Failed to retrieve authentication requirement settting from CFS, using default.",
    "Failed to retrieve parameter assistant settting from CFS, using default.",
    "Failed to retrieve maximum history results settting from CFS, using default.",
};

// The capture at level 1 records the default lines. An exact count of six proves that every other
// default, for example 60000 ms for the RPC timeout and 02770 and 0660 for the modes, comes
// silently.
TEST(ServerSettings, AnEmptyTreeGivesEveryDefaultWithItsLine) {
    KelSys::DebugLogCapture capture(1);
    const DV_TServerSettings settings = ReadServerSettings(NQ_TTree());
    EXPECT_FALSE(settings.debugLevel.has_value());
    EXPECT_EQ(settings.port, 5182);
    EXPECT_FALSE(settings.spoolFolder.has_value());
    EXPECT_EQ(settings.maxNumberOfJobs, 0u);
    EXPECT_FALSE(settings.bonjourBroadcasting);
    EXPECT_TRUE(settings.requireAuthentication);
    EXPECT_FALSE(settings.parameterAssistant);
    EXPECT_EQ(settings.maxHistoryResults, 5000u);
    EXPECT_EQ(settings.rpcTimeOutMs, 60000u);
    EXPECT_EQ(settings.maxResubscribePauseMs, 30000u);
    EXPECT_EQ(settings.modes.folder, 02770u);
    EXPECT_EQ(settings.modes.file, 0660u);
    for (const char* line : kDefaultLines) EXPECT_TRUE(capture.Contains(line)) << line;
    EXPECT_EQ(capture.Count(), std::size(kDefaultLines));
}

// Each key holds a scalar of the wrong class: Port an Int32 where the full test uses UInt16,
// RequireAuthentication a string, DebugLevel a UInt32, and the timeout an Int32. Each is read as
// absent, and only the port's default line appears.
TEST(ServerSettings, AValueOfAnotherClassCountsAsAbsent) {
    NQ_TTree tree;
    tree.SetAt(NQ_TString("Port"), NQ_TAny(NQ_TInt32(6000)));
    tree.SetAt(NQ_TString("RequireAuthentication"), NQ_TAny(NQ_TString("false")));
    tree.SetAt(NQ_TString("DebugLevel"), NQ_TAny(NQ_TUInt32(4)));
    tree.SetAt(NQ_TString("dv.rpc.timeout"), NQ_TAny(NQ_TInt32(3)));
    KelSys::DebugLogCapture capture(1);
    const DV_TServerSettings settings = ReadServerSettings(tree);
    EXPECT_EQ(settings.port, 5182);
    EXPECT_EQ(settings.rpcTimeOutMs, 60000u);
    EXPECT_TRUE(capture.Contains("Failed to retrieve SOAP port from CFS, using default."));
    EXPECT_TRUE(settings.requireAuthentication);
    EXPECT_FALSE(settings.debugLevel.has_value());
}

// The classes the reader accepts. dv.rpc.timeout is given in seconds, so 3 becomes 3000 ms, while
// the resubscribe pause is already in milliseconds (1500 stays 1500). A full tree logs no line.
TEST(ServerSettings, EveryKeyIsRead) {
    NQ_TTree tree;
    tree.SetAt(NQ_TString("DebugLevel"), NQ_TAny(NQ_TInt32(4)));
    tree.SetAt(NQ_TString("Port"), NQ_TAny(NQ_TUInt16(6001)));
    tree.SetAt(NQ_TString("SpoolFolder"), NQ_TAny(NQ_TURL(NQ_TString("file:///srv/spool"))));
    tree.SetAt(NQ_TString("MaxNumberOfJobs"), NQ_TAny(NQ_TUInt32(300)));
    tree.SetAt(NQ_TString("BonjourBroadcasting"), NQ_TAny(NQ_TBool(true)));
    tree.SetAt(NQ_TString("RequireAuthentication"), NQ_TAny(NQ_TBool(false)));
    tree.SetAt(NQ_TString("ParameterAssistant"), NQ_TAny(NQ_TBool(true)));
    tree.SetAt(NQ_TString("dv.max.history.results"), NQ_TAny(NQ_TUInt32(7)));
    tree.SetAt(NQ_TString("dv.max.resubscribe.pause"), NQ_TAny(NQ_TUInt32(1500)));
    tree.SetAt(NQ_TString("dv.folder.mode"), NQ_TAny(NQ_TUInt32(0750)));
    tree.SetAt(NQ_TString("dv.file.mode"), NQ_TAny(NQ_TUInt32(0640)));
    tree.SetAt(NQ_TString("dv.rpc.timeout"), NQ_TAny(NQ_TUInt32(3)));
    KelSys::DebugLogCapture capture(1);
    const DV_TServerSettings settings = ReadServerSettings(tree);
    EXPECT_EQ(capture.Count(), 0u);
    EXPECT_EQ(settings.debugLevel, 4);
    EXPECT_EQ(settings.port, 6001);
    ASSERT_TRUE(settings.spoolFolder.has_value());
    EXPECT_EQ(settings.spoolFolder->Path(), NQ_TString("/srv/spool"));
    EXPECT_EQ(settings.maxNumberOfJobs, 300u);
    EXPECT_TRUE(settings.bonjourBroadcasting);
    EXPECT_FALSE(settings.requireAuthentication);
    EXPECT_TRUE(settings.parameterAssistant);
    EXPECT_EQ(settings.maxHistoryResults, 7u);
    EXPECT_EQ(settings.rpcTimeOutMs, 3000u);
    EXPECT_EQ(settings.maxResubscribePauseMs, 1500u);
    EXPECT_EQ(settings.modes.folder, 0750u);
    EXPECT_EQ(settings.modes.file, 0640u);
}

// ProcessCommand takes the method name from the request's "M" entry. Parameters, where a command
// has them, go in P1, P2 and so on.
NQ_TDict Command(const char* name) {
    NQ_TDict request;
    request.Add(NQ_TString("M"), NQ_TAny(NQ_TString(name)));
    return request;
}

// The answer must be an array of strings; the texts come back as UTF-8 in array order.
std::vector<std::string> Texts(const NQ_TAny& answer) {
    std::vector<std::string> texts;
    const NQ_TArray& array = NQ_DYNAMIC_CAST(NQ_TArray, answer);
    for (uint32_t i = 0; i < array.Size(); ++i) {
        texts.push_back(NQ_DYNAMIC_CAST(NQ_TString, array[i]).Utf8());
    }
    return texts;
}

// True when the simulated installation's dump lists the name under IgnoredServers.
bool IgnoredByLauncher(const char* name) {
    const NQ_TDict dump = Sim().Dump();
    return NQ_DYNAMIC_CAST(NQ_TList, dump["IgnoredServers"]).Contains(NQ_TAny(NQ_TString(name)));
}

// Each test gets a fresh, unnamed middleware server and a core that was never started, so the core
// has no database and no service object.
class ServerCommandTest : public ::testing::Test {
protected:
    NQM_TServer server{NQ_TString()};
    DV_TServer core;
};

// Only the first letter may differ in case: "help" works, but "STOP" fails in the next test.
TEST_F(ServerCommandTest, HelpListsTheFiveCommands) {
    for (const char* help : {"Help", "help"}) {
        NQ_TAny answer;
        core.ProcessCommand(server, Command(help), answer);
        EXPECT_EQ(Texts(answer),
                  (std::vector<std::string>{
                      "Stop", "GetStatistics",
                      "TestPublicParameters TicketPath [TK_TTicket] [ThrowIfInvalid(bool)]",
                      "GetDataFolderURLs", "Reset"}));
    }
}

// Reset and GetStatistics need the database that an unstarted core lacks, so they fail as unknown
// methods. The exception's data carries the name as asked, even an empty one.
TEST_F(ServerCommandTest, UnknownCommandsAndDatabaseCommandsWithoutDatabaseAreNoSuchMethod) {
    for (const char* name : {"STOP", "SHUTDOWN", "Reset", "GetStatistics", "Frobnicate", ""}) {
        NQ_TAny answer;
        try {
            core.ProcessCommand(server, Command(name), answer);
            ADD_FAILURE() << name << " was answered";
        } catch (const NQ_EException& e) {
            EXPECT_EQ(e.NQ_Message(), NQ_TString("No such method")) << name;
            EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, e.NQ_Data()), NQ_TString(name));
        }
    }
    // A request without "M", or whose "M" is not a string, also throws.
    NQ_TAny answer;
    NQ_TDict noName;
    EXPECT_THROW(core.ProcessCommand(server, noName, answer), NQ_EException);
    NQ_TDict numbered;
    numbered.Add(NQ_TString("M"), NQ_TAny(NQ_TInt32(1)));
    EXPECT_THROW(core.ProcessCommand(server, numbered, answer), NQ_EException);
}

// Before Start there is no service object, and the answer is an empty array rather than an error.
TEST_F(ServerCommandTest, WithoutServiceObjectThereAreNoDataFolders) {
    NQ_TAny answer;
    core.ProcessCommand(server, Command("GetDataFolderURLs"), answer);
    EXPECT_TRUE(Texts(answer).empty());
}

// The arguments are the number of attempts and the pause in milliseconds, as the next test's
// constant shows. The simulation runs TaskManager, so it is found. An unknown service throws after
// its three attempts, and the message names it.
TEST_F(ServerCommandTest, WaitForServerGivesUpWithTheServiceName) {
    core.SetWaitForServer(3, 1);
    EXPECT_TRUE(core.WaitForServer(NQ_TString("TaskManager")));
    try {
        core.WaitForServer(NQ_TString("NoSuchServer"));
        ADD_FAILURE() << "an unknown service was found";
    } catch (const NQ_EException& e) {
        EXPECT_EQ(e.NQ_Message(), NQ_TString("NoSuchServer is not running"));
    }
}

TEST_F(ServerCommandTest, AStopRequestEndsTheWaitForAServerAndTheStartWithoutAFailure) {
    // Only the stop can end a pause this long while the test runs.
    constexpr uint32_t kTenMinutesMs = 10 * 60 * 1000;
    // With a ten-minute pause, only RequestStop can end the wait in time. The wait then returns
    // false instead of throwing, and logs that it stopped.
    core.SetWaitForServer(DV_TServer::kWaitAttempts, kTenMinutesMs);
    KelSys::DebugLogCapture capture(0);
    auto waiting = std::async(std::launch::async,
                              [&] { return core.WaitForServer(NQ_TString("NoSuchServer")); });
    // The stop is requested from a separate thread, as the signal thread in the server does.
    std::thread([&] { core.RequestStop(); }).join();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_TRUE(capture.Contains("Waiting for NoSuchServer stopped"));

    // A stop that came before the start: nothing starts, and nothing is to stop.
    core.Start(server);
    // The stop request stays set. Start sees it while waiting for TaskManager and returns without
    // starting, logging, or opening a database.
    EXPECT_FALSE(core.IsStarted());
    EXPECT_TRUE(capture.Contains("Waiting for TaskManager stopped"));
    EXPECT_FALSE(capture.Contains("Starting Dovel Server"));
    EXPECT_EQ(core.GetDatabase(), nullptr);
}

// A ticket path in the demo installation that the core can load.
constexpr const char* kShortRun = "DigitalPrint/Short Run";

// P1 carries the ticket path.
NQ_TDict TestParameters(const char* path) {
    NQ_TDict request = Command("TestPublicParameters");
    request.Add(NQ_TString("P1"), NQ_TAny(NQ_TString(path)));
    return request;
}

// The demo ticket with one more public parameter whose path leads nowhere.
TK_TTicket BrokenShortRun() {
    // Loads the demo ticket through the ticket proxy. It adds a parameter, whose path
    // "Missing/Key" names no key, to the ticket's first parameter group.
    TK_TTicket ticket = TK_TProxy().Load(NQ_TString(kShortRun));
    TK_TPublicParameter broken;
    broken.SetName(NQ_TString("Broken"));
    broken.SetCaption(NQ_TString("Broken caption"));
    broken.Paths().Append(NQ_TAny(NQ_TString("Missing/Key")));
    broken.Types().Append(NQ_TAny(TK_TSimpleType(4)));
    auto& group = NQ_DYNAMIC_CAST(TK_TPublicParameterGroup, ticket.PublicParameters()[0]);
    group.PublicParameters().Append(NQ_TAny(broken));
    return ticket;
}

// With only P1, the core loads the ticket itself. Every public parameter of the demo is valid and
// is listed by name.
TEST_F(ServerCommandTest, TestPublicParametersChecksTheLoadedTicket) {
    NQ_TAny answer;
    core.ProcessCommand(server, TestParameters(kShortRun), answer);
    const NQ_TDict& result = NQ_DYNAMIC_CAST(NQ_TDict, answer);
    const std::vector<std::string> valid = Texts(result["Valid"]);
    EXPECT_TRUE(Texts(result["Invalid"]).empty());
    for (const char* name : {"Copies", "Print priority", "Paper tray"}) {
        EXPECT_NE(std::find(valid.begin(), valid.end(), name), valid.end()) << name;
    }
}

TEST_F(ServerCommandTest, TestPublicParametersListsOrThrowsTheBrokenOneOfAGivenTicket) {
    NQ_TAny loaded;
    core.ProcessCommand(server, TestParameters(kShortRun), loaded);
    // The valid count of the loaded demo ticket is the baseline for the changed copy.
    const size_t validCount = Texts(NQ_DYNAMIC_CAST(NQ_TDict, loaded)["Valid"]).size();

    // P1 names no ticket: the given one is tested.
    NQ_TDict request = TestParameters("NoSuch/Ticket");
    // Given a ticket in P2, the core tests that one and does not look up P1. This is why an
    // unknown path does not throw here.
    request.Add(NQ_TString("P2"), NQ_TAny(BrokenShortRun()));
    NQ_TAny answer;
    core.ProcessCommand(server, request, answer);
    const NQ_TDict& result = NQ_DYNAMIC_CAST(NQ_TDict, answer);
    // The same valid count and exactly one invalid entry show that the added parameter is the only
    // difference.
    EXPECT_EQ(Texts(result["Valid"]).size(), validCount);
    const std::vector<std::string> invalid = Texts(result["Invalid"]);
    ASSERT_EQ(invalid.size(), 1u);
    // An rfind at position 0 checks for a prefix: the entry starts with the caption followed by "
    // (".
    EXPECT_EQ(invalid[0].rfind("Broken caption (", 0), 0u) << invalid[0];

    // With ThrowIfInvalid false, the broken parameter is still listed, not thrown.
    request.Add(NQ_TString("P3"), NQ_TAny(NQ_TBool(false)));
    core.ProcessCommand(server, request, answer);
    EXPECT_EQ(Texts(NQ_DYNAMIC_CAST(NQ_TDict, answer)["Invalid"]).size(), 1u);

    // With ThrowIfInvalid true, the same broken parameter ends the command with an exception.
    request.Add(NQ_TString("P3"), NQ_TAny(NQ_TBool(true)));
    EXPECT_THROW(core.ProcessCommand(server, request, answer), NQ_EException);
}

// An unknown path without P2, a missing P1, and a P2 that is not a ticket all throw.
TEST_F(ServerCommandTest, TestPublicParametersOfAnUnknownPathOrWithoutPathThrows) {
    NQ_TAny answer;
    EXPECT_THROW(core.ProcessCommand(server, TestParameters("NoSuch/Ticket"), answer),
                 NQ_EException);
    EXPECT_THROW(core.ProcessCommand(server, Command("TestPublicParameters"), answer),
                 NQ_EException);
    NQ_TDict notATicket = TestParameters(kShortRun);
    notATicket.Add(NQ_TString("P2"), NQ_TAny(NQ_TString("ticket")));
    EXPECT_THROW(core.ProcessCommand(server, notATicket, answer), NQ_EException);
}

// The commands over the middleware, as nqcmd sends them; a stop ends the event loop.
TEST(ServerCommandOverMiddleware, StopAnswersOneTellsTheLauncherAndEndsTheLoop) {
    // A real event loop on its own thread, with the core as its processor. The client reaches it
    // by the server's name.
    DV_TServer core;
    NQM_TServer server(NQ_TString("DovelServer"));
    server.SetProcessor(DV_TServer::CommandProcessor, &core);
    server.SetTimeOut(-1);
    // With no timeout, only the Stop command ends the loop; without it, the join below would never
    // return.
    std::thread loop([&] { server.EventLoop(); });

    {
        NQM_TClient client(NQ_TString("127.0.0.1"), NQ_TString("DovelServer"));
        // Help's five entries come back over the wire as well.
        EXPECT_EQ(Texts(client.RPC(Command("Help"))).size(), 5u);
        try {
            // Over the middleware, the unknown method arrives as an exception whose message
            // contains the same text.
            client.RPC(Command("STOP"));
            ADD_FAILURE() << "STOP was answered";
        } catch (const NQ_EException& e) {
            EXPECT_NE(e.NQ_Message().Utf8().find("No such method"), std::string::npos);
        }
        const NQ_TAny answer = client.RPC(Command("Stop"));
        // Stop answers 1 and ends the loop. The client is destroyed before the join.
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, answer).Value(), 1);
    }
    loop.join();
    // Stop also told the launcher, which now lists this server as ignored.
    EXPECT_TRUE(IgnoredByLauncher("DovelServer"));
}

// Start-up and stop against the demo installation, on a free port.
TEST(ServerStartUp, StartsInOrderServesItsFoldersAndStopsOnce) {
    {
        // Port 0 lets the SOAP server bind a free port, and the timeout is 7 seconds. The proxy's
        // scope ends before the configuration is read back.
        CFS_TProxy cfs;
        cfs.SetAt(NQ_TString("Resources/Dovel/Server/Port"), NQ_TAny(NQ_TUInt16(0)));
        cfs.SetAt(NQ_TString("Resources/Dovel/Server/dv.rpc.timeout"), NQ_TAny(NQ_TUInt32(7)));
    }
    // The spool folder comes from the configuration. "orphan" holds a .notask file and "kept" does
    // not, and start-up removes only the first.
    const NQ_TTree configuration = ReadServerConfiguration();
    const NQ_TURL spoolURL = NQ_DYNAMIC_CAST(NQ_TURL, configuration[NQ_TString("SpoolFolder")]);
    const fs::path spool = spoolURL.LocalName().Utf8();
    fs::create_directories(spool / "orphan");
    std::ofstream(spool / "orphan/.notask");
    fs::create_directories(spool / "kept");

    // Level 2 is needed to capture the start-up lines.
    KelSys::DebugLogCapture capture(2);
    NQM_TServer server{NQ_TString()};
    {
        DV_TServer core;
        core.Start(server);
        EXPECT_TRUE(core.IsStarted());

        std::vector<std::string> texts;
        for (const auto& entry : capture.GetEntries()) {
            if (entry.unit == "dv_tserver") texts.push_back(entry.text);
        }
        const std::vector<std::string> expected = {
            "Waiting for TaskManager to start servicing...",
            "Waiting for ElemServer to start servicing...",
            "Starting Dovel Server",
            "Retrieving configuration from CFS...",
            "Removing orphans from upload folder...",
            "Initializing proxies...",
            "Setting up Vessa database...",
            "Setting up user access rights...",
            "Binding SOAP server on port 0...",
            "Accepting SOAP connections on port 0...",
            "Dovel Server is running",
        };
        // The expected lines must appear in this order. Other lines may come between them, so the
        // check walks a subsequence.
        std::size_t next = 0;
        for (const std::string& text : texts) {
            if (next < expected.size() && text == expected[next]) ++next;
        }
        // The message names the first line not found; min keeps the index in range when next
        // reached the end.
        EXPECT_EQ(next, expected.size())
            << "missing or out of order: " << expected[std::min(next, expected.size() - 1)];

        EXPECT_FALSE(fs::exists(spool / "orphan"));
        EXPECT_TRUE(fs::exists(spool / "kept"));

        // Every sibling-service client made from now on takes the configured time limit.
        EXPECT_EQ(GetRPCTimeOut(), 7000u);
        // The 7 seconds became 7000 ms, both globally and in a proxy made after the start.
        EXPECT_EQ(TK_TProxy().GetCallTimeOut(), 7000u);

        // The parameter assistant, with the demo's "ParameterAssistant" and maximum.
        const auto* history = dynamic_cast<DV_THistory*>(Vessa::GetInstalledAccessor());
        ASSERT_NE(history, nullptr);
        EXPECT_TRUE(history->IsParameterAssistantOn());
        EXPECT_EQ(history->GetMaxHistoryResults(), 5000u);

        auto service = core.GetServiceObject();
        ASSERT_TRUE(service);
        EXPECT_TRUE(service->IsRunning());
        EXPECT_NE(service->GetListeningAddress().GetHostPort(), 0);

        NQ_TAny answer;
        core.ProcessCommand(server, Command("GetDataFolderURLs"), answer);
        const auto folders = Texts(answer);
        // The database's containers, in its order.
        const auto containers = core.GetDatabase()->GetJobContainers();
        ASSERT_EQ(folders.size(), containers.size());
        for (std::size_t i = 0; i < folders.size(); ++i) {
            EXPECT_EQ(folders[i], KelSys::ToUTF8(containers[i].location.GetFullPath()));
        }

        core.ProcessCommand(server, Command("GetStatistics"), answer);
        const NQ_TDict& statistics = NQ_DYNAMIC_CAST(NQ_TDict, answer);
        EXPECT_TRUE(statistics.Contains(NQ_TString("Database")));
        EXPECT_TRUE(statistics.Contains(NQ_TString("SOAPAccessCount")));
        // Start initializes eight proxies, and the statistics report each of them.
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TDict, statistics[NQ_TString("Proxies")]).Entries(), 8u);

        core.ProcessCommand(server, Command("Reset"), answer);
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, answer).Value(), 1);

        // A place holder made in the spool folder carries the same .notask marker as the orphan.
        const KelSys::FileSpec holder =
            service->CreateSubmitJobPlaceHolder(KelSys::FileSpec(spool, true));
        ASSERT_TRUE(holder.IsValid());
        EXPECT_TRUE(fs::exists(holder.GetPath() / ".notask"));

        // A stop on its way, asked from another thread (a signal's): a command's reload gives
        // way and reads nothing.
        std::thread([&] { core.RequestStop(); }).join();
        // After a stop request, Reset still answers 1, but it skips the reload and logs none of
        // its lines.
        capture.Clear();
        core.ProcessCommand(server, Command("Reset"), answer);
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, answer).Value(), 1);
        EXPECT_FALSE(capture.Contains("Booting..."));
        EXPECT_FALSE(capture.Contains("Loading done"));

        capture.Clear();
        // The first Stop logs and stops the SOAP service. A second Stop finds nothing to stop and
        // logs nothing.
        core.Stop();
        EXPECT_FALSE(core.IsStarted());
        EXPECT_TRUE(capture.Contains("Stopping SOAP server..."));
        EXPECT_TRUE(capture.Contains("Dovel Server has been stopped"));
        EXPECT_FALSE(service->IsRunning());
        capture.Clear();
        core.Stop();
        EXPECT_EQ(capture.Count(), 0u);
    }
    // Start set the RPC timeout for the whole process, so it is reset for the tests that follow.
    SetRPCTimeOut(kDefaultRPCTimeOutMs);
}

}  // namespace
