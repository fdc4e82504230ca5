#pragma once

#include <wfsim/SimService.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace WorkflowSim {

// Serves one SimService as a named middleware server on its own event-loop thread. While
// stopped, the server's port is closed and its name is gone from the locator, so calls
// fail as for an unreachable service. The service object and its state stay.
class ServiceHost {
public:
    explicit ServiceHost(SimService& service);
    ~ServiceHost();
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    // False when already running. Throws NQ_EException when the port cannot be bound.
    bool Start();
    // False when already stopped. Every client connection is closed.
    bool Stop();
    bool IsRunning() const;

    SimService& Service() { return mService; }
    const char* Name() const { return mService.Name(); }

    // Requests received by method name, across stops and starts (failed ones included). At
    // most kMaxCountedMethods names are kept; further names count under "*".
    static constexpr size_t kMaxCountedMethods = 256;
    std::map<std::string, uint64_t> CallCounts() const;

private:
    class Server;

    void CountCall(const NQ_TDict& request);

    SimService& mService;
    mutable std::mutex mMutex;
    std::unique_ptr<Server> mServer;
    std::thread mLoop;
    // The same service under its alias name, when it has one.
    std::unique_ptr<Server> mAliasServer;
    std::thread mAliasLoop;
    uint32_t mGeneration = 0;
    mutable std::mutex mCallsMutex;
    std::map<std::string, uint64_t> mCalls;
};

}  // namespace WorkflowSim
