#pragma once

#include <wfsim/CfsService.h>
#include <wfsim/EventBroker.h>
#include <wfsim/EventBrokerService.h>
#include <wfsim/LogonService.h>
#include <wfsim/ServerLauncherService.h>
#include <wfsim/ServiceHost.h>
#include <wfsim/SimClock.h>
#include <wfsim/WorkflowServices.h>
#include <wfsim/Site.h>

#include <nqtypes/NQ_TDict.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NQM_TLocator;

namespace WorkflowSim {

struct SimulatorOptions {
    std::filesystem::path siteFolder;
    std::filesystem::path dataFolder;
    // 0: a free port (tests).
    uint16_t locatorPort = 0;
    // The LogonServer's local domain: the host text the server qualifies user names with.
    std::string localDomain = "127.0.0.1";
    // The most tasks the TaskManager holds (seeded and launched).
    size_t maxTasks = 10000;
};

// The simulated workflow installation in one object: the locator, the services of the
// site, the event broker, the simulated clock and the control service SimControl. Tests
// host it in-process; the program wfsim wraps it.
class Simulator {
public:
    static constexpr const char* kControlServiceName = "SimControl";

    // Loads the site; throws SiteError.
    explicit Simulator(SimulatorOptions options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Prepares the data folder, opens the locator (and points this process's middleware
    // clients at it), the broker's stream port and every service. Throws SiteError or
    // NQ_EException.
    void Start();
    // Stops every service, the broker and the locator.
    void Stop();
    uint16_t LocatorPort() const;

    // Adds a service; it is started at once when the simulator runs. The name must be new.
    SimService& AddService(std::unique_ptr<SimService> service);
    // False when the service was already in that state; NQ_EException for an unknown name
    // or for SimControl itself. Stopping "EventBroker" also ends every listener's stream;
    // events published meanwhile reach no one.
    bool StopService(const std::string& name);
    bool StartService(const std::string& name);
    bool IsServiceRunning(const std::string& name) const;

    // Publishes an event (it must have a "Type"); answers its sequence number.
    uint64_t Publish(const NQ_TDict& event);
    // What tests see of the installation: services, sessions, ignored servers, broker
    // and clock.
    NQ_TDict Dump() const;

    const Site& GetSite() const { return mSite; }
    const SimulatorOptions& Options() const { return mOptions; }
    SimClock& Clock() { return mClock; }
    EventBroker& Broker() { return mBroker; }
    EventBrokerService& BrokerService() { return *mBrokerService; }
    LogonService& Logon() { return *mLogon; }
    CfsService& Cfs() { return *mCfs; }
    ServerLauncherService& Launcher() { return *mLauncher; }
    TaskManagerService& Tasks() { return *mWorkflow.tasks; }
    TicketService& Tickets() { return *mWorkflow.tickets; }
    HistoryService& History() { return *mWorkflow.history; }
    ElemServerService& Elements() { return *mWorkflow.elements; }
    ContainerService& Containers() { return *mWorkflow.containers; }

private:
    ServiceHost& HostOf(const std::string& name) const;

    SimulatorOptions mOptions;
    Site mSite;
    SimClock mClock;
    EventBroker mBroker;
    std::unique_ptr<EventBrokerService> mBrokerService;
    LogonService* mLogon = nullptr;
    CfsService* mCfs = nullptr;
    ServerLauncherService* mLauncher = nullptr;
    WorkflowServices mWorkflow;

    mutable std::mutex mMutex;
    bool mRunning = false;
    std::unique_ptr<NQM_TLocator> mLocator;
    std::vector<std::unique_ptr<SimService>> mServices;
    // In start order; stopped in reverse.
    std::vector<std::unique_ptr<ServiceHost>> mHosts;
    std::unique_ptr<SimService> mControl;
    std::unique_ptr<ServiceHost> mControlHost;
};

}  // namespace WorkflowSim
