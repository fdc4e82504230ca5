#pragma once

#include <wfsim/SimService.h>

#include <mutex>
#include <set>
#include <string>

namespace WorkflowSim {

// The ServerLauncher: there is nothing to launch here; it records which servers it was
// told to leave down.
class ServerLauncherService : public SimService {
public:
    static constexpr size_t kMaxIgnored = 1024;

    const char* Name() const override { return "ServerLauncher"; }
    void Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) override;

    std::set<std::string> IgnoredServers() const;

private:
    mutable std::mutex mMutex;
    std::set<std::string> mIgnored;
};

}  // namespace WorkflowSim
