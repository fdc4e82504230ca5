#pragma once

#include <wfsim/Simulator.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace WorkflowSim {

// An installation hosted in-process for tests and benchmarks: a folder of its own under the
// system's temporary folder (the data folder and, where the caller makes one, an edited site
// copy), the simulator on 127.0.0.1 with a free locator port, started; the folder goes with
// the object.
class LocalSite {
public:
    static constexpr const char* kDomain = "127.0.0.1";
    // Answers the site folder to serve; it may write one inside `root` first.
    using SiteMaker = std::function<std::filesystem::path(const std::filesystem::path& root)>;

    // `prefix` names the folder. Throws std::system_error when the folder cannot be made, and
    // what the simulator throws when the site does not load or start.
    LocalSite(const std::string& prefix, const SiteMaker& makeSite);
    LocalSite(const std::string& prefix, const std::filesystem::path& siteFolder);
    ~LocalSite();
    LocalSite(const LocalSite&) = delete;
    LocalSite& operator=(const LocalSite&) = delete;

    Simulator& Sim() { return *mSim; }

private:
    std::filesystem::path mRoot;
    std::unique_ptr<Simulator> mSim;
};

}  // namespace WorkflowSim
