// The demo installation in process (wfsim's library on loopback) for the benchmarks that reach
// its services: made on first use, gone when the program ends.
#pragma once

#include <wfsim/LocalSite.h>

#include <cstdlib>
#include <filesystem>

namespace BenchDemo {

inline WorkflowSim::LocalSite& TheDemoSite() {
    static WorkflowSim::LocalSite site = [] {
        ::setenv("NQ_SERVER", WorkflowSim::LocalSite::kDomain, 1);
        return WorkflowSim::LocalSite("dovel-bench",
                                      std::filesystem::path(DOVEL_SOURCE_DIR) / "site/demo");
    }();
    return site;
}

}  // namespace BenchDemo
