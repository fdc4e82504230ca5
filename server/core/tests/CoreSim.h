// The demo installation hosted in-process on a free locator port, one for the whole test
// program, with NQ_SERVER set to its domain before anything reads it.
#pragma once

#include <wfsim/Simulator.h>

#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace CoreTest {

inline constexpr const char* kDomain = "127.0.0.1";

class CoreSim : public ::testing::Environment {
public:
    // `domain`: the LogonServer's local domain; with `setServer` NQ_SERVER names it, else
    // NQ_SERVER is removed from the environment.
    explicit CoreSim(std::string domain = kDomain, bool setServer = true)
        : mDomain(std::move(domain)), mSetServer(setServer) {}

    void SetUp() override {
        if (mSetServer) {
            ::setenv("NQ_SERVER", mDomain.c_str(), 1);
        } else {
            ::unsetenv("NQ_SERVER");
        }
        std::string pattern =
            (std::filesystem::temp_directory_path() / "dovelcore-sim-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        mData = pattern;
        const char* source = std::getenv("DOVEL_SOURCE_DIR");
        ASSERT_NE(source, nullptr) << "run through ctest (DOVEL_SOURCE_DIR)";
        WorkflowSim::SimulatorOptions options;
        options.siteFolder = std::filesystem::path(source) / "site/demo";
        options.dataFolder = mData;
        options.locatorPort = 0;
        options.localDomain = mDomain;
        sSim = std::make_unique<WorkflowSim::Simulator>(options);
        sSim->Start();
    }

    void TearDown() override {
        sSim.reset();
        std::error_code error;
        std::filesystem::remove_all(mData, error);
    }

    static WorkflowSim::Simulator& Sim() { return *sSim; }

private:
    std::string mDomain;
    bool mSetServer;
    std::filesystem::path mData;
    static inline std::unique_ptr<WorkflowSim::Simulator> sSim;
};

inline WorkflowSim::Simulator& Sim() {
    return CoreSim::Sim();
}

// Polls until the condition holds; a hang guard, not a timing assumption.
inline bool Eventually(const std::function<bool()>& condition, int ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Open LogonServer sessions tagged "Dovel".
inline uint32_t DovelSessions() {
    const NQ_TDict dump = Sim().Dump();
    const NQ_TAny& count = NQ_DYNAMIC_CAST(NQ_TDict, dump["Sessions"])["Dovel"];
    return count.IsIllegal() ? 0 : NQ_DYNAMIC_CAST(NQ_TUInt32, count).Value();
}

// Requests a service has received by method, since the simulator started.
inline uint64_t Calls(const char* service, const char* method) {
    const NQ_TDict dump = Sim().Dump();
    const NQ_TDict& calls = NQ_DYNAMIC_CAST(NQ_TDict, dump["Calls"]);
    const NQ_TAny& count = NQ_DYNAMIC_CAST(NQ_TDict, calls[service])[method];
    return count.IsIllegal() ? 0 : NQ_DYNAMIC_CAST(NQ_TUInt64, count).Value();
}

inline uint32_t Statistic(const NQ_TDict& statistics, const char* name) {
    return NQ_DYNAMIC_CAST(NQ_TUInt32, statistics[name]).Value();
}

// Stops a service for the scope; starts it again when the scope ends.
class ServiceOutage {
public:
    explicit ServiceOutage(const char* service) : mService(service) { Sim().StopService(mService); }
    ~ServiceOutage() { Sim().StartService(mService); }
    ServiceOutage(const ServiceOutage&) = delete;
    ServiceOutage& operator=(const ServiceOutage&) = delete;

private:
    std::string mService;
};

}  // namespace CoreTest
