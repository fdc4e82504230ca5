// The demo installation hosted in-process, from a copy of its site whose task file a test edits.
#pragma once

#include <wfsim/LocalSite.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace DatabaseTest {

// Started once per test program, its clock stopped; the copy goes with it.
class DemoSiteEnvironment : public ::testing::Environment {
public:
    using TaskFileEdit = std::function<void(nlohmann::json& tasks)>;

    // The prefix is passed to LocalSite unchanged; the edit is applied to the parsed tasks.json of
    // the copied site before the callback returns the copy's path.
    DemoSiteEnvironment(std::string folderPrefix, TaskFileEdit edit)
        : mPrefix(std::move(folderPrefix)), mEdit(std::move(edit)) {}

    void SetUp() override {
        ::setenv("NQ_SERVER", WorkflowSim::LocalSite::kDomain, 1);
        const char* source = std::getenv("DOVEL_SOURCE_DIR");
        // If the variable is missing, the assertion returns from SetUp before any site is built.
        ASSERT_NE(source, nullptr) << "run through ctest (DOVEL_SOURCE_DIR)";
        ::setenv("NQ_DAT_LOCALE", (std::string(source) + "/site/demo/locale").c_str(), 1);
        // The callback copies the demo site into a "site" folder under the root that LocalSite
        // passes in. It rewrites the copy's task file through mEdit and returns the folder's path.
        sSite = std::make_unique<WorkflowSim::LocalSite>(
            mPrefix, [&](const std::filesystem::path& root) {
                const auto site = root / "site";
                std::filesystem::copy(std::filesystem::path(source) / "site/demo", site,
                                      std::filesystem::copy_options::recursive);
                nlohmann::json tasks;
                std::ifstream(site / "tasks.json") >> tasks;
                mEdit(tasks);
                // The original tasks.json is truncated and replaced by the edited JSON, indented
                // with one space per level.
                std::ofstream(site / "tasks.json") << tasks.dump(1);
                return site;
            });
        // A rate of zero keeps the simulated clock still.
        sSite->Sim().Clock().SetRate(0);
    }
    void TearDown() override { sSite.reset(); }
    static WorkflowSim::Simulator& Sim() { return sSite->Sim(); }

private:
    std::string mPrefix;
    TaskFileEdit mEdit;
    // Static, so that tests reach the one site of the program through Sim() without holding the
    // environment.
    static inline std::unique_ptr<WorkflowSim::LocalSite> sSite;
};

}  // namespace DatabaseTest
