#pragma once

#include <wfsim/LocalSite.h>

#include <NQMWare/NQM_TClient.h>
#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

// An in-process installation of the demo site on a free locator port.
class SimFixture : public ::testing::Test {
protected:
    void SetUp() override {
        mSite = std::make_unique<WorkflowSim::LocalSite>(
            "wfsim-sim", siteFolder.empty() ? DemoSite() : siteFolder);
        sim = &mSite->Sim();
    }
    void TearDown() override {
        sim = nullptr;
        mSite.reset();
    }

    static std::filesystem::path DemoSite() {
        return std::filesystem::path(DOVEL_SOURCE_DIR_FALLBACK) / "site/demo";
    }

    static std::unique_ptr<NQM_TClient> Client(const char* service) {
        auto client = std::make_unique<NQM_TClient>(NQ_TString("127.0.0.1"), NQ_TString(service));
        client->SetCallTimeOut(10000);
        return client;
    }

    // Polls until the condition holds or the time is up.
    static bool Eventually(const std::function<bool()>& condition, int ms = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return condition();
    }

    WorkflowSim::Simulator* sim = nullptr;
    // The site served; the demo site when left empty (set it before SetUp).
    std::filesystem::path siteFolder;

private:
    std::unique_ptr<WorkflowSim::LocalSite> mSite;
};

inline NQ_TAny Text(const char* text) {
    return NQ_TAny(NQ_TString(text));
}
