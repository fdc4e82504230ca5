/*
 * Runs a SimService behind one or two middleware servers, each with its own event-loop thread.
 * Start creates them, and Stop shuts them down and reports every still-open connection to the
 * service as closed. Each server built gets a new generation number, which forms the high half of
 * the connection IDs passed to the service, so IDs from one start never repeat in the next.
 * CountCall tallies commands per method name under mCallsMutex rather than mMutex, so counting
 * never waits on Start or Stop.
 */
#include <wfsim/ServiceHost.h>

#include <KelSys/DebugLog.h>
#include <NQMWare/NQM_TServer.h>
#include <nqtypes/NQ_EException.h>

#include <exception>
#include <set>

namespace WorkflowSim {

namespace {
constexpr const char* kCategory = "wfsim";
constexpr const char* kUnit = "wfsim/Private/Source/ServiceHost";
// The count of every method beyond kMaxCountedMethods names.
constexpr const char* kOtherMethods = "*";
}  // namespace

// The middleware server of one start of a service: hands every command to the service,
// with a connection ID that is unique across the service's starts.
class ServiceHost::Server : public NQM_TServer {
public:
    Server(ServiceHost& host, const char* name, uint32_t generation)
        : NQM_TServer(NQ_TString(name)),
          mHost(host),
          mService(host.mService),
          mGeneration(generation) {
        SetTimeOut(-1);
    }

    void Process(const NQ_TDict& request, NQ_TAny& answer) override {
        const ConnectionId connection = Id(CurrentConnection());
        // Calls are counted before dispatch, so failed commands are counted too.
        mHost.CountCall(request);
        try {
            mService.Handle(request, answer, connection);
        } catch (const NQ_EException&) {
            // Middleware exceptions pass through unchanged; other standard exceptions are turned
            // into an NQ_EException carrying their message.
            throw;
        } catch (const std::exception& e) {
            NQ_THROW(NQ_EException(NQ_TString(std::string("Service failure: ") + e.what())));
        }
    }

    void ConnectionAdded(uint32_t connection) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen.insert(connection);
    }

    void ConnectionDropped(uint32_t connection) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Only connections still in mOpen are reported, so a drop that comes after CloseAll is
            // not reported twice.
            if (mOpen.erase(connection) == 0) return;
        }
        mService.ConnectionClosed(Id(connection));
    }

    // Tells the service that every connection still open is gone.
    void CloseAll() {
        std::set<uint32_t> open;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            open.swap(mOpen);
        }
        for (uint32_t connection : open) mService.ConnectionClosed(Id(connection));
    }

private:
    ConnectionId Id(uint32_t connection) const {
        // Example: generation 3 and connection 7 give 0x0000000300000007.
        return (static_cast<ConnectionId>(mGeneration) << 32) | connection;
    }

    ServiceHost& mHost;
    SimService& mService;
    const uint32_t mGeneration;
    std::mutex mMutex;
    std::set<uint32_t> mOpen;
};

ServiceHost::ServiceHost(SimService& service) : mService(service) {}

ServiceHost::~ServiceHost() {
    try {
        Stop();
    } catch (...) {
        // Destructors never throw; Stop only fails on a broken middleware.
    }
}

bool ServiceHost::Start() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mServer) return false;
    // The alias server takes the next generation, so its connection IDs never collide with those
    // of the main server.
    mServer = std::make_unique<Server>(*this, mService.Name(), ++mGeneration);
    Server* server = mServer.get();
    mLoop = std::thread([server] { server->EventLoop(); });
    if (const char* alias = mService.AliasName()) {
        mAliasServer = std::make_unique<Server>(*this, alias, ++mGeneration);
        Server* aliasServer = mAliasServer.get();
        mAliasLoop = std::thread([aliasServer] { aliasServer->EventLoop(); });
    }
    KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__, "Service %s started on port %u",
                          mService.Name(), static_cast<unsigned>(server->Port()));
    return true;
}

bool ServiceHost::Stop() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mServer) return false;
    // The loop is joined before CloseAll, so no command on this server is still running while the
    // service learns its connections are closed.
    mServer->Shutdown();
    if (mLoop.joinable()) mLoop.join();
    mServer->CloseAll();
    mServer.reset();
    if (mAliasServer) {
        mAliasServer->Shutdown();
        if (mAliasLoop.joinable()) mAliasLoop.join();
        mAliasServer->CloseAll();
        mAliasServer.reset();
    }
    KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__, "Service %s stopped", mService.Name());
    return true;
}

void ServiceHost::CountCall(const NQ_TDict& request) {
    const auto* method = request["M"].TryCast<NQ_TString>();
    const std::string name = method != nullptr ? method->Utf8() : std::string();
    std::lock_guard<std::mutex> lock(mCallsMutex);
    // Once kMaxCountedMethods names are held, only known names keep their own count and new ones
    // are counted under "*". That entry then takes a slot of its own.
    const bool counted = mCalls.size() < kMaxCountedMethods || mCalls.count(name) != 0;
    ++mCalls[counted ? name : std::string(kOtherMethods)];
}

std::map<std::string, uint64_t> ServiceHost::CallCounts() const {
    std::lock_guard<std::mutex> lock(mCallsMutex);
    return mCalls;
}

bool ServiceHost::IsRunning() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<bool>(mServer);
}

}  // namespace WorkflowSim
