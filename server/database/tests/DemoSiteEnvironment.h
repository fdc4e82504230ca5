// The demo installation hosted in-process, from a copy of its site whose task file a test edits.
#pragma once

#include <wfsim/Simulator.h>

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

    DemoSiteEnvironment(std::string folderPrefix, TaskFileEdit edit)
        : mPrefix(std::move(folderPrefix)), mEdit(std::move(edit)) {}

    void SetUp() override {
        constexpr const char* kDomain = "127.0.0.1";
        ::setenv("NQ_SERVER", kDomain, 1);
        const char* source = std::getenv("DOVEL_SOURCE_DIR");
        ASSERT_NE(source, nullptr) << "run through ctest (DOVEL_SOURCE_DIR)";
        ::setenv("NQ_DAT_LOCALE", (std::string(source) + "/site/demo/locale").c_str(), 1);
        std::string pattern =
            (std::filesystem::temp_directory_path() / (mPrefix + "-XXXXXX")).string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        mRoot = pattern;
        const auto site = mRoot / "site";
        std::filesystem::copy(std::filesystem::path(source) / "site/demo", site,
                              std::filesystem::copy_options::recursive);
        nlohmann::json tasks;
        std::ifstream(site / "tasks.json") >> tasks;
        mEdit(tasks);
        std::ofstream(site / "tasks.json") << tasks.dump(1);
        std::filesystem::create_directories(mRoot / "data");
        WorkflowSim::SimulatorOptions options;
        options.siteFolder = site;
        options.dataFolder = mRoot / "data";
        options.locatorPort = 0;
        options.localDomain = kDomain;
        sSim = std::make_unique<WorkflowSim::Simulator>(options);
        sSim->Start();
        sSim->Clock().SetRate(0);
    }
    void TearDown() override {
        sSim.reset();
        std::error_code error;
        std::filesystem::remove_all(mRoot, error);
    }
    static WorkflowSim::Simulator& Sim() { return *sSim; }

private:
    std::string mPrefix;
    TaskFileEdit mEdit;
    std::filesystem::path mRoot;
    static inline std::unique_ptr<WorkflowSim::Simulator> sSim;
};

}  // namespace DatabaseTest
