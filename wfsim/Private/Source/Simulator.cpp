/*
 * Owns a simulated workflow installation: the site loaded from its folders, the event broker and
 * its service, the logon, CFS and server launcher services, the workflow services, and a
 * ServiceHost for each, plus a separate host for the control service. Start and Stop bring the
 * whole installation up and down under mMutex. Single services can be stopped, started or added
 * while it runs. Dump collects a snapshot of hosts, call counts, service state, sessions, broker
 * statistics and the clock.
 */
#include <wfsim/Simulator.h>

#include <wfsim/SimControlService.h>

#include <KelSys/DebugLog.h>
#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TLocator.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TTime.h>

namespace WorkflowSim {

namespace {
constexpr const char* kCategory = "wfsim";
constexpr const char* kUnit = "wfsim/Private/Source/Simulator";
}  // namespace

Simulator::Simulator(SimulatorOptions options)
    : mOptions(std::move(options)), mSite(Site::Load(mOptions.siteFolder, mOptions.dataFolder)) {
    // The raw pointers mLogon, mCfs and mLauncher are taken before ownership moves into mServices.
    // Moving a unique_ptr does not move the object, so they stay valid while mServices holds it.
    mBrokerService = std::make_unique<EventBrokerService>(mBroker);
    auto logon = std::make_unique<LogonService>(mSite, mOptions.localDomain);
    auto cfs = std::make_unique<CfsService>(mSite);
    auto launcher = std::make_unique<ServerLauncherService>();
    mLogon = logon.get();
    mCfs = cfs.get();
    mLauncher = launcher.get();
    mServices.push_back(std::move(logon));
    mServices.push_back(std::move(cfs));
    mServices.push_back(std::move(launcher));
    // The hosts are made after WorkflowServices::Make, so they cover whatever mServices holds at
    // that point. The broker's host comes first, which makes it the last to stop.
    mWorkflow = WorkflowServices::Make(*this, mServices);
    mHosts.push_back(std::make_unique<ServiceHost>(*mBrokerService));
    for (auto& service : mServices) mHosts.push_back(std::make_unique<ServiceHost>(*service));
    // The control service gets its own host outside mHosts. HostOf therefore never finds it, and
    // StopService cannot stop it.
    mControl = std::make_unique<SimControlService>(*this);
    mControlHost = std::make_unique<ServiceHost>(*mControl);
}

Simulator::~Simulator() {
    try {
        Stop();
    } catch (...) {
        // Destructors never throw.
    }
}

// Start on a running installation does nothing. The data folder is prepared and the locator made
// before any host starts.
void Simulator::Start() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mRunning) return;
    __NQ_INITIALIZATION_FUNCTION_NQMWare__();
    mSite.PrepareDataFolder();
    mLocator = std::make_unique<NQM_TLocator>(mOptions.locatorPort);
    // The services register at this locator, and this process's clients ask it.
    NQM_SetLocatorPort(mLocator->Port());
    mBroker.Start();
    mRunning = true;
    // If any host fails to start, the hosts are stopped in reverse order, the broker is stopped
    // and the locator dropped. The error then passes on to the caller, with mRunning false again.
    try {
        for (auto& host : mHosts) host->Start();
        mControlHost->Start();
    } catch (...) {
        mRunning = false;
        for (auto it = mHosts.rbegin(); it != mHosts.rend(); ++it) (*it)->Stop();
        mBroker.Stop();
        mLocator.reset();
        throw;
    }
    KelSys::DebugLog::Log(
        kCategory, 2, kUnit, __LINE__, "Workflow installation running: site %s, locator port %u",
        mSite.SiteFolder().string().c_str(), static_cast<unsigned>(mLocator->Port()));
}

// Stops in the reverse order of Start: the control host first, then the service hosts from last to
// first so the broker's host goes last, then the broker, and the locator at the end.
void Simulator::Stop() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mRunning) return;
    mRunning = false;
    mControlHost->Stop();
    for (auto it = mHosts.rbegin(); it != mHosts.rend(); ++it) (*it)->Stop();
    mBroker.Stop();
    mLocator.reset();
    KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__, "Workflow installation stopped");
}

// Gives 0 when the installation is not running, since the locator exists only between Start and
// Stop.
uint16_t Simulator::LocatorPort() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLocator ? mLocator->Port() : 0;
}

// A name matching the control service or any existing host is refused; the broker's host is among
// the hosts. A service added while running starts at once; otherwise it starts with the next
// Start.
SimService& Simulator::AddService(std::unique_ptr<SimService> service) {
    std::lock_guard<std::mutex> lock(mMutex);
    const std::string name = service->Name();
    if (name == kControlServiceName) SimService::Throw("service name taken: " + name);
    for (const auto& host : mHosts) {
        if (name == host->Name()) SimService::Throw("service name taken: " + name);
    }
    SimService& added = *service;
    mServices.push_back(std::move(service));
    mHosts.push_back(std::make_unique<ServiceHost>(added));
    if (mRunning) mHosts.back()->Start();
    return added;
}

// Takes no lock itself, because every caller already holds mMutex. The control service is refused
// by name before the search.
ServiceHost& Simulator::HostOf(const std::string& name) const {
    if (name == kControlServiceName) SimService::Throw("SimControl cannot be stopped or started");
    for (const auto& host : mHosts) {
        if (name == host->Name()) return *host;
    }
    NQ_THROW(NQ_EException(NQ_TString("No such service: " + name), NQ_TAny(NQ_TString(name))));
}

bool Simulator::StopService(const std::string& name) {
    std::lock_guard<std::mutex> lock(mMutex);
    // changed is true only when the host actually went from running to stopped, so the broker is
    // stopped once.
    const bool changed = HostOf(name).Stop();
    // The broker's listeners lose their streams with it, as when the broker goes away.
    if (changed && name == EventBrokerService::kServiceName) mBroker.Stop();
    return changed;
}

bool Simulator::StartService(const std::string& name) {
    std::lock_guard<std::mutex> lock(mMutex);
    // An unknown name is reported before the not-running check.
    ServiceHost& host = HostOf(name);
    if (!mRunning) SimService::Throw("the installation is not running");
    // The broker is started again only when its host was stopped, so starting a running broker
    // host leaves the broker alone.
    if (!host.IsRunning() && name == EventBrokerService::kServiceName) mBroker.Start();
    return host.Start();
}

bool Simulator::IsServiceRunning(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return HostOf(name).IsRunning();
}

// Takes no lock. The broker service is made in the constructor and lives as long as the simulator.
uint64_t Simulator::Publish(const NQ_TDict& event) {
    return mBrokerService->Publish(event);
}

// Only the hosts and services are read under mMutex. Sessions, ignored servers, broker statistics
// and the clock are read afterwards without it, so the parts of the snapshot are not taken at one
// instant.
NQ_TDict Simulator::Dump() const {
    NQ_TDict dump;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        NQ_TDict services;
        for (const auto& host : mHosts)
            services.Add(NQ_TString(host->Name()), NQ_TAny(NQ_TBool(host->IsRunning())));
        dump.Add(NQ_TString("Services"), NQ_TAny(std::move(services)));
        NQ_TDict calls;
        for (const auto& host : mHosts) {
            NQ_TDict methods;
            for (const auto& [method, count] : host->CallCounts())
                methods.Add(NQ_TString(method), NQ_TAny(NQ_TUInt64(count)));
            calls.Add(NQ_TString(host->Name()), NQ_TAny(std::move(methods)));
        }
        dump.Add(NQ_TString("Calls"), NQ_TAny(std::move(calls)));
        NQ_TDict state;
        for (const auto& service : mServices) service->DumpState(state);
        dump.Add(NQ_TString("State"), NQ_TAny(std::move(state)));
    }
    NQ_TDict sessions;
    for (const auto& [application, count] : mLogon->SessionCounts())
        sessions.Add(NQ_TString(application), NQ_TAny(NQ_TUInt32(count)));
    dump.Add(NQ_TString("Sessions"), NQ_TAny(std::move(sessions)));
    NQ_TList ignored;
    for (const auto& server : mLauncher->IgnoredServers())
        ignored.Append(NQ_TAny(NQ_TString(server)));
    dump.Add(NQ_TString("IgnoredServers"), NQ_TAny(std::move(ignored)));
    const EventBroker::Stats stats = mBroker.GetStats();
    NQ_TDict broker;
    broker.Add(NQ_TString("Listeners"),
               NQ_TAny(NQ_TUInt32(static_cast<uint32_t>(stats.listeners))));
    broker.Add(NQ_TString("Published"), NQ_TAny(NQ_TUInt64(stats.published)));
    broker.Add(NQ_TString("Disconnected"), NQ_TAny(NQ_TUInt64(stats.disconnected)));
    broker.Add(NQ_TString("Backlog"), NQ_TAny(NQ_TUInt64(stats.backlogEvents)));
    dump.Add(NQ_TString("Broker"), NQ_TAny(std::move(broker)));
    const int64_t now = mClock.NowMicros();
    NQ_TDict clock;
    // The clock time is split into seconds and microseconds the same way as SimService::TimeOf.
    clock.Add(NQ_TString("Time"), NQ_TAny(NQ_TTime(now / 1000000, now % 1000000)));
    clock.Add(NQ_TString("Rate"), NQ_TAny(NQ_TDouble(mClock.Rate())));
    dump.Add(NQ_TString("Clock"), NQ_TAny(std::move(clock)));
    dump.Add(NQ_TString("LocalDomain"), NQ_TAny(NQ_TString(mOptions.localDomain)));
    return dump;
}

}  // namespace WorkflowSim
