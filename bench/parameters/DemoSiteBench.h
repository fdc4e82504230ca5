// The demo installation in process (wfsim's library on loopback) for the benchmarks that reach
// its services: made on first use, gone when the program ends.
#pragma once

#include <wfsim/Simulator.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace BenchDemo {

class DemoSite {
public:
    DemoSite() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "dovel-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        mData = pattern;
        ::setenv("NQ_SERVER", "127.0.0.1", 1);
        WorkflowSim::SimulatorOptions options;
        options.siteFolder = std::filesystem::path(DOVEL_SOURCE_DIR) / "site/demo";
        options.dataFolder = mData;
        options.locatorPort = 0;
        options.localDomain = "127.0.0.1";
        mSim = std::make_unique<WorkflowSim::Simulator>(options);
        mSim->Start();
    }
    ~DemoSite() {
        mSim.reset();
        std::error_code error;
        std::filesystem::remove_all(mData, error);
    }
    DemoSite(const DemoSite&) = delete;
    DemoSite& operator=(const DemoSite&) = delete;

private:
    std::filesystem::path mData;
    std::unique_ptr<WorkflowSim::Simulator> mSim;
};

inline DemoSite& TheDemoSite() {
    static DemoSite site;
    return site;
}

}  // namespace BenchDemo
