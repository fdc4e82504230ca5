/*
 * Brings the Dovel server up and down inside the middleware server process and answers its
 * commands. Start waits through the service locator for TaskManager and ElemServer and reads the
 * configuration tree into DV_TServerSettings. It then sweeps leftover place holders and builds the
 * database, its boot thread, the history, the access rights, the SOAP front and an optional
 * Bonjour registration; Stop dismantles these in roughly reverse order. RequestStop, callable from
 * any thread, sets a flag under mDatabaseMutex that the locator waits, the database load and the
 * Reset command all consult. ProcessCommand dispatches on the request's "M" entry.
 */
#include <app/DV_TServer.h>

#include <core/CFS_TProxy.h>
#include <core/DV_TAccessRights.h>
#include <core/DV_TProxies.h>
#include <core/TK_TProxy.h>
#include <database/DV_TDatabase.h>
#include <tickets/DV_TParameters.h>
#include <tickets/DV_TTicket.h>

#include <VessaSOAPServer/JobFolderModes.h>
#include <VessaSOAPServer/SOAPOperation.h>
#include <VessaSOAPServer/SOAPServer.h>
#include <VessaSOAPServer/SOAPService.h>
#include <VessaSOAPServer/SOAPAccessRights.h>

#include <Fsmend/Fsmend.h>
#include <KelSys/DebugLog.h>
#include <KelSys/TextFunctions.h>
#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TClient.h>
#include <Zeroreg/Bonjour.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TScalar.h>

#include <chrono>
#include <string>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "dv_tserver";
#define DV_LOG(level, ...) KelSys::DebugLog::Log(kCategory, level, kUnit, __LINE__, __VA_ARGS__)

constexpr const char* kConfigurationPath = "Resources/Dovel/Server";
constexpr const char* kServerName = "DovelServer";
constexpr const char* kServiceType = "_Vessa._tcp";

// NQ_DYNAMIC_CAST throws when the key is absent or holds another class, so value is assigned only
// on success and otherwise keeps its default.
template <typename Class, typename Value>
bool ReadSetting(const NQ_TTree& tree, const NQ_TString& key, Value& value) {
    try {
        value = NQ_DYNAMIC_CAST(Class, tree[key]).Value();
        return true;
    } catch (const NQ_EException&) {
        return false;
    }
}

// The boot thread's work: the event listener, loading queues and jobs, the event thread.
int BootDatabase(void* argument) {
    auto* database = static_cast<DV_TDatabase*>(argument);
    if (database == nullptr) return 0;
    // Exceptions are logged and swallowed, so a failed load ends the thread with 0 instead of
    // escaping it.
    try {
        database->InstallEventListener();
    } catch (const NQ_EException& e) {
        DV_LOG(0, "Loading the database failed: %s", e.NQ_Message().c_str());
    } catch (const std::exception& e) {
        DV_LOG(0, "Loading the database failed: %s", e.what());
    }
    return 0;
}

NQ_TAny One() {
    return NQ_TAny(NQ_TInt32(1));
}

}  // namespace

bool ReadUInt16Setting(const NQ_TTree& tree, const NQ_TString& key, uint16_t& value) {
    return ReadSetting<NQ_TUInt16>(tree, key, value);
}

bool ReadInt32Setting(const NQ_TTree& tree, const NQ_TString& key, int32_t& value) {
    return ReadSetting<NQ_TInt32>(tree, key, value);
}

bool ReadUInt32Setting(const NQ_TTree& tree, const NQ_TString& key, uint32_t& value) {
    return ReadSetting<NQ_TUInt32>(tree, key, value);
}

bool ReadURLSetting(const NQ_TTree& tree, const NQ_TString& key, NQ_TURL& value) {
    try {
        value = NQ_DYNAMIC_CAST(NQ_TURL, tree[key]);
        return true;
    } catch (const NQ_EException&) {
        return false;
    }
}

bool ReadBoolSetting(const NQ_TTree& tree, const NQ_TString& key, bool& value) {
    return ReadSetting<NQ_TBool>(tree, key, value);
}

DV_TServerSettings ReadServerSettings(const NQ_TTree& tree) {
    DV_TServerSettings settings;
    // DebugLevel stays unset when absent, and Start then leaves the server's level alone; the keys
    // after it log a level-1 line and keep the struct's default.
    int32_t debugLevel = 0;
    if (ReadInt32Setting(tree, NQ_TString("DebugLevel"), debugLevel)) {
        settings.debugLevel = debugLevel;
    }
    if (!ReadUInt16Setting(tree, NQ_TString("Port"), settings.port)) {
        DV_LOG(1, "Failed to retrieve SOAP port from CFS, using default.");
    }
    NQ_TURL spool;
    if (ReadURLSetting(tree, NQ_TString("SpoolFolder"), spool)) settings.spoolFolder = spool;
    if (!ReadUInt32Setting(tree, NQ_TString("MaxNumberOfJobs"), settings.maxNumberOfJobs)) {
        DV_LOG(1, "Failed to retrieve max number of jobs from CFS, using default.");
    }
    if (!ReadBoolSetting(tree, NQ_TString("BonjourBroadcasting"), settings.bonjourBroadcasting)) {
        DV_LOG(1, "Failed to retrieve Bonjour broadcasting settting from CFS, using default.");
    }
    if (!ReadBoolSetting(tree, NQ_TString("RequireAuthentication"),
                         settings.requireAuthentication)) {
        DV_LOG(1,
               "Failed to retrieve authentication requirement settting from CFS, using default.");
    }
    if (!ReadBoolSetting(tree, NQ_TString("ParameterAssistant"), settings.parameterAssistant)) {
        DV_LOG(1, "Failed to retrieve parameter assistant settting from CFS, using default.");
    }
    if (!ReadUInt32Setting(tree, NQ_TString("dv.max.history.results"),
                           settings.maxHistoryResults)) {
        DV_LOG(1, "Failed to retrieve maximum history results settting from CFS, using default.");
    }
    settings.rpcTimeOutMs = ReadRPCTimeOut(tree);
    // The resubscribe pause and the two modes fall back silently, without a log line.
    ReadUInt32Setting(tree, NQ_TString("dv.max.resubscribe.pause"), settings.maxResubscribePauseMs);
    uint32_t mode = 0;
    if (ReadUInt32Setting(tree, NQ_TString("dv.folder.mode"), mode)) {
        // Folders keep permission bits plus the set-user-ID, set-group-ID and sticky bits, files
        // only permission bits: 0102775 becomes 02775 for a folder, and 04755 becomes 0755 for a
        // file.
        settings.modes.folder = static_cast<mode_t>(mode & 07777);
    }
    if (ReadUInt32Setting(tree, NQ_TString("dv.file.mode"), mode)) {
        settings.modes.file = static_cast<mode_t>(mode & 0777);
    }
    return settings;
}

bool LocateServer(NQM_TClient& locator, const NQ_TString& service) {
    // Any failure of the call, of whatever type, counts as not located.
    try {
        locator.RPC(NQ_TString("Locate"), NQ_TAny(service), NQ_TAny(NQ_TUInt16(0)),
                    NQ_TAny(NQ_TUInt8(2)));
        return true;
    } catch (...) {
        return false;
    }
}

std::unique_ptr<NQM_TClient> ConnectLocator(const NQ_TString& host) {
    NQ_TString locatorHost = host;
    // An empty host falls back to NQ_SERVER, and to an empty name when that variable is unset;
    // Connect may throw, which WaitForServer treats as a locator that is not yet up.
    if (locatorHost.Empty()) locatorHost = NQ_TString(getenv_utf8("NQ_SERVER").value_or(""));
    auto client = std::make_unique<NQM_TClient>();
    // Asking the locator is part of connecting, and keeps connecting's time limit.
    client->SetCallTimeOut(NQM_kConnectTimeoutMs);
    client->Connect(locatorHost, NQM_LocatorPort());
    return client;
}

DV_TServer::DV_TServer() = default;

// The resets run whether or not Stop did anything, releasing the registration, the SOAP front and
// the boot thread before the database they point to.
DV_TServer::~DV_TServer() {
    Stop();
    mRegistration.reset();
    mServiceObject.reset();
    mBootThread.reset();
    mDatabase.reset();
}

bool DV_TServer::WaitForServer(const NQ_TString& service) {
    // The first attempt checks the stop flag without pausing, and each later one pauses first: 20
    // attempts at 1000 ms wait about 19 s plus connection time before throwing.
    for (int attempt = 1; attempt <= mWaitAttempts; ++attempt) {
        const bool stopped = attempt == 1 ? StopRequested() : !PauseUnlessStopped(mWaitPauseMs);
        if (stopped) break;
        try {
            std::unique_ptr<NQM_TClient> locator = ConnectLocator(NQ_TString());
            if (LocateServer(*locator, service)) return true;
        } catch (const NQ_EException&) {
            // The locator itself is not up yet: one more attempt.
        }
    }
    // Checked again so that a stop arriving during the last attempt returns false instead of
    // throwing.
    if (StopRequested()) {
        DV_LOG(0, "Waiting for %s stopped", service.c_str());
        return false;
    }
    NQ_THROW(NQ_EException(service + NQ_TString(" is not running")));
}

bool DV_TServer::PauseUnlessStopped(uint32_t ms) {
    std::unique_lock<std::mutex> lock(mDatabaseMutex);
    // wait_for with a predicate returns true when the flag is set, early or at the timeout, so
    // this is false exactly when a stop was requested; a pause of 0 only checks the flag.
    return !mStopCondition.wait_for(lock, std::chrono::milliseconds(ms),
                                    [this] { return mStopRequested; });
}

bool DV_TServer::StopRequested() {
    std::lock_guard<std::mutex> lock(mDatabaseMutex);
    return mStopRequested;
}

bool DV_TServer::IgnoreServer() {
    try {
        NQM_TClient launcher(GetServerHost(), NQ_TString("ServerLauncher"), 0,
                             NQM_TClient::kLocateByName);
        // The ServerLauncher's answer is returned as is; any middleware failure, including a
        // non-boolean answer, is logged and gives false.
        launcher.SetCallTimeOut(GetRPCTimeOut());
        return NQ_DYNAMIC_CAST(NQ_TBool, launcher.RPC(NQ_TString("IgnoreServer"),
                                                      NQ_TAny(NQ_TString(kServerName))))
            .Value();
    } catch (const NQ_EException&) {
        DV_LOG(1, "Failed to reconfigure ServerLauncher");
        return false;
    }
}

void DV_TServer::Start(NQM_TServer& server) {
    DV_LOG(0, "Waiting for TaskManager to start servicing...");
    // A stop during either wait returns before mStarted is set, so Stop then does nothing.
    if (!WaitForServer(NQ_TString("TaskManager"))) return;
    DV_LOG(0, "Waiting for ElemServer to start servicing...");
    if (!WaitForServer(NQ_TString("ElemServer"))) return;
    DV_LOG(0, "Starting Dovel Server");
    // Set before anything is built, so an exception further down still lets Stop and the
    // destructor dismantle what exists.
    mStarted = true;

    DV_LOG(0, "Retrieving configuration from CFS...");
    NQ_TTree tree;
    // Without CFS or the tree, the empty tree gives every default, each logged by
    // ReadServerSettings.
    try {
        CFS_TProxy cfs;
        tree = NQ_DYNAMIC_CAST(NQ_TTree, cfs[NQ_TString(kConfigurationPath)]);
    } catch (const NQ_EException&) {
        // Every key takes its default.
    }
    const DV_TServerSettings settings = ReadServerSettings(tree);
    // Before anything else calls a sibling service with it, the pools above all.
    SetRPCTimeOut(settings.rpcTimeOutMs);
    if (settings.debugLevel && *settings.debugLevel > 0) server.SetDebugLevel(*settings.debugLevel);
    // The job service's per-job folders follow the same modes as the place holders.
    Vessa::SetJobFolderModes(settings.modes.folder, settings.modes.file);

    // Runs before the database and the SOAP front exist, so no place holder can be in use and
    // every tagged folder is removed without an age test; the temporary sweeper's thread ends with
    // the block.
    if (settings.spoolFolder) {
        DV_LOG(2, "Removing orphans from upload folder...");
        // Not started: the sweep only needs the folder functions.
        const KelSys::FileSpec upload = MakeFolderSpec(*settings.spoolFolder, false);
        if (upload.IsValid()) {
            DV_TSOAPServer sweeper(nullptr, 0, settings.modes);
            sweeper.RemoveOrphanFolders(upload, false);
        }
    }

    DV_LOG(0, "Initializing proxies...");
    DV_TProxies::Instance();

    auto database = std::make_unique<DV_TDatabase>(settings.maxNumberOfJobs, settings.spoolFolder);
    {
        std::lock_guard<std::mutex> lock(mDatabaseMutex);
        // Published under the mutex so that RequestStop on another thread either sees no database
        // or forwards the stop to this one.
        mDatabase = std::move(database);
        // A stop that came after the waits: the boot gives up at once.
        if (mStopRequested) mDatabase->RequestStop();
    }
    mDatabase->SetResubscribePauses(DV_TDatabase::kFirstResubscribePauseMs,
                                    settings.maxResubscribePauseMs);

    DV_LOG(0, "Setting up Vessa database...");
    // The boot thread gets a raw pointer; Stop joins it before releasing the database.
    mBootThread = std::make_unique<NQ_TThread>(BootDatabase, mDatabase.get());
    mBootThread->Start();

    mHistory =
        std::make_unique<DV_THistory>(settings.parameterAssistant, settings.maxHistoryResults);
    Vessa::InstallVessaDatabase(mDatabase.get(), mHistory.get());

    DV_LOG(0, "Setting up user access rights...");
    Vessa::SetAccessRights(new DV_TAccessRights(settings.requireAuthentication));

    DV_LOG(0, "Binding SOAP server on port %d...", static_cast<int>(settings.port));
    auto serviceObject =
        std::make_shared<DV_TSOAPServer>(mDatabase.get(), settings.port, settings.modes);
    // Registered as receiver before the first read, so a container change after the read still
    // triggers another; reading first could lose a change made in between.
    mDatabase->AddReceiver(serviceObject);
    serviceObject->ReadDatabaseFolders();
    mServiceObject = serviceObject;

    Vessa::InstallSOAPServer(mServiceObject.get());
    DV_LOG(0, "Accepting SOAP connections on port %d...", static_cast<int>(settings.port));
    mServiceObject->StartAccepting();
    // A port that cannot be bound leaves the front silent: start-up fails instead.
    if (!mServiceObject->IsRunning()) {
        NQ_THROW(NQ_EException(NQ_TString("Cannot accept SOAP connections on port ") +
                               NQ_TString(std::to_string(settings.port))));
    }

    if (settings.bonjourBroadcasting) {
        DV_LOG(0, "Registering Bonjour service...");
        mRegistration = std::make_unique<Bonjour::Service>(kServiceType, settings.port, "", "");
        mRegistration->Register();
    }
    DV_LOG(0, "Dovel Server is running");
}

void DV_TServer::Stop() {
    if (!mStarted) return;
    mStarted = false;
    DV_LOG(0, "Stopping Dovel Server");
    // Loading gives up at its next page or row, so the join does not wait for the boot.
    if (mDatabase) mDatabase->RequestStop();
    mBootThread.reset();
    DV_LOG(0, "Stopping SOAP server...");
    // No request may still run once contexts and the service object go.
    if (mServiceObject) mServiceObject->StopAccepting();
    // dynamic_cast yields null when the installed rights are not DV_TAccessRights, and then no
    // sessions are cleared.
    if (auto* rights = dynamic_cast<DV_TAccessRights*>(&Vessa::GetAccessRights())) {
        rights->ClearSessions();
    }
    Vessa::UninstallSOAPServer();
    mServiceObject.reset();
    mRegistration.reset();
    DV_LOG(0, "Stopping Vessa database...");
    if (mDatabase) mDatabase->UninstallEventListener();
    Vessa::UninstallVessaDatabase();
    std::unique_ptr<DV_TDatabase> database;
    {
        std::lock_guard<std::mutex> lock(mDatabaseMutex);
        database = std::move(mDatabase);
    }
    database.reset();
    DV_LOG(0, "Dovel Server has been stopped");
}

void DV_TServer::RequestStop() {
    {
        std::lock_guard<std::mutex> lock(mDatabaseMutex);
        mStopRequested = true;
        // Forwarded while holding the mutex so Stop cannot take the database meanwhile; the notify
        // follows the unlock and wakes any PauseUnlessStopped.
        if (mDatabase) mDatabase->RequestStop();
    }
    mStopCondition.notify_all();
}

void DV_TServer::CommandProcessor(NQM_TServer& server, const NQ_TDict& request, NQ_TAny& answer,
                                  void* user) {
    // user must be the DV_TServer registered with the callback.
    static_cast<DV_TServer*>(user)->ProcessCommand(server, request, answer);
}

void DV_TServer::ProcessCommand(NQM_TServer& server, const NQ_TDict& request, NQ_TAny& answer) {
    // A request without a string "M" throws from the cast before any command runs.
    const NQ_TString command = NQ_DYNAMIC_CAST(NQ_TString, request["M"]);
    DV_LOG(2, "Executing command: %s", command.c_str());

    if (command == "Shutdown" || command == "ShutDown" || command == "Stop" || command == "stop") {
        DV_LOG(0, "Stopping");
        // What waits for the installation gives up now, not once the loop has ended.
        RequestStop();
        DV_LOG(2, "Telling ServerLauncher not to relaunch DovelServer");
        IgnoreServer();
        server.Shutdown();
        answer = One();
        return;
    }
    // Reset and GetStatistics are recognised only while a database exists; otherwise they fall
    // through to "No such method".
    if (command == "Reset" && mDatabase) {
        // As a client's refresh: events that come meanwhile wait and apply after the reload,
        // which would otherwise replace them with what it read before. A stop that came while
        // the command waited for the database makes it give way.
        if (!StopRequested()) {
            Vessa::DatabaseAccessGuard access(mDatabase.get());
            // The second check covers a stop that arrived while the guard waited; either way the
            // command answers 1.
            if (!StopRequested()) mDatabase->Refresh(Vessa::Database::kRefreshReload, nullptr);
        }
        answer = One();
        return;
    }
    if (command == "GetStatistics" && mDatabase) {
        NQ_TDict database;
        mDatabase->GetStatistics(database);
        NQ_TDict statistics;
        statistics.Add(NQ_TString("Database"), NQ_TAny(database));
        statistics.Add(NQ_TString("SOAPAccessCount"),
                       NQ_TAny(NQ_TUInt32(Vessa::gSOAPAccessCounter.load())));
        statistics.Add(NQ_TString("Proxies"), NQ_TAny(DV_TProxies::Instance().GetStatistics()));
        answer = NQ_TAny(statistics);
        return;
    }
    if (command == "TestPublicParameters") {
        answer = NQ_TAny(TestPublicParameters(request));
        return;
    }
    if (command == "GetDataFolderURLs") {
        NQ_TArray folders;
        // Before Start has built the SOAP front, the answer is an empty array.
        if (mServiceObject) {
            for (const KelSys::FileSpecURL& folder : mServiceObject->GetDataFolders()) {
                folders.Append(NQ_TAny(NQ_TString(KelSys::ToUTF8(folder.GetFullPath()))));
            }
        }
        answer = NQ_TAny(folders);
        return;
    }
    if (command == "Help" || command == "help") {
        NQ_TArray help;
        for (const char* text :
             {"Stop", "GetStatistics",
              "TestPublicParameters TicketPath [TK_TTicket] [ThrowIfInvalid(bool)]",
              "GetDataFolderURLs", "Reset"}) {
            help.Append(NQ_TAny(NQ_TString(text)));
        }
        answer = NQ_TAny(help);
        return;
    }
    // Any other command, including other capitalisation such as "RESET", throws with the command
    // attached.
    NQ_THROW(NQ_EException(NQ_TString("No such method"), NQ_TAny(command)));
}

NQ_TDict DV_TServer::TestPublicParameters(const NQ_TDict& request) {
    // "P1" must be a string even when "P2" supplies the ticket, since this cast runs first.
    const NQ_TString path = NQ_DYNAMIC_CAST(NQ_TString, request["P1"]);
    TK_TTicket loaded;
    const NQ_TAny* given = request.Find("P2");
    // An absent or empty "P2" loads the ticket from the path through TK_TProxy; an absent or empty
    // "P3" leaves throwIfInvalid false.
    if (given != nullptr && !given->IsEmpty()) {
        loaded = NQ_DYNAMIC_CAST(TK_TTicket, *given);
    } else {
        TK_TProxy proxy;
        loaded = proxy.Load(path);
    }
    bool throwIfInvalid = false;
    const NQ_TAny* flag = request.Find("P3");
    if (flag != nullptr && !flag->IsEmpty()) {
        throwIfInvalid = NQ_DYNAMIC_CAST(NQ_TBool, *flag).Value();
    }
    const DV_TTicket ticket(loaded);
    DV_TParameters parameters(ticket);
    NQ_TDict result;
    CheckPublicParameters(parameters, result, throwIfInvalid);
    return result;
}
