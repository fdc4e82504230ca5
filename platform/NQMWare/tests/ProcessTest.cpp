/*
 * Runs a service as a child process through ChildService and checks what a client sees when it is
 * killed or started again, and that a service process can host the locator itself. The fixture
 * starts a locator on a free port, publishes that port, and makes an empty temporary log file that
 * the child gets with --log. Tests read its line count as the number of Launch commands that
 * reached the service. TearDown removes the file and clears the port override.
 */
#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TClient.h>
#include <NQMWare/NQM_TLocator.h>
#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace {

// Gives 0 both for an empty file and for one that cannot be opened, since the first getline fails.
int CountLines(const std::string& path) {
    std::ifstream in(path);
    int n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
}

class NQMWareProcess : public ::testing::Test {
protected:
    void SetUp() override {
        mLocator = std::make_unique<NQM_TLocator>(0);
        NQM_SetLocatorPort(mLocator->Port());
        std::string tmpl = (std::filesystem::temp_directory_path() / "nqmlogXXXXXX").string();
        // mkstemp fills in the XXXXXX in place; the descriptor is closed at once and only the name
        // is kept.
        const int fd = mkstemp(tmpl.data());
        ASSERT_GE(fd, 0);
        close(fd);
        mLog = tmpl;
    }
    void TearDown() override {
        std::remove(mLog.c_str());
        NQM_SetLocatorPort(0);
    }
    std::vector<std::string> Args() const {
        return {"--name", "TaskManager", "--locator-port", std::to_string(mLocator->Port()),
                "--log",  mLog};
    }
    std::unique_ptr<NQM_TLocator> mLocator;
    std::string mLog;
};

TEST_F(NQMWareProcess, CallInFlightWhenServiceDiesFailsOnceAndIsNotRepeated) {
    ChildService service;
    ASSERT_TRUE(service.Start(Args()));
    NQM_TClient c(NQ_TString(), "TaskManager");
    auto call = std::async(std::launch::async, [&] {
        return c.RPC("Launch", NQ_TAny("task-1"), NQ_TAny(static_cast<uint32_t>(20000)));
    });
    // Waits up to 500 × 10 ms, 5 s, for the child to log the launch, so the kill below lands while
    // the call is still open.
    for (int i = 0; i < 500 && CountLines(mLog) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(CountLines(mLog), 1);
    service.Kill();
    // The open call must end within 10 s, and with an exception rather than an answer.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_THROW(call.get(), NQ_EException);

    // Restarted, the service answers the same client; the launch was not sent again.
    ChildService again;
    ASSERT_TRUE(again.Start(Args()));
    // The same client object reaches the new process, its endpoint moves to the new port, and the
    // log still holds one line, so the failed Launch was not sent again.
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, c.RPC("Echo", NQ_TAny("hello"))), "hello");
    EXPECT_EQ(c.EndpointPort(), again.Port());
    EXPECT_EQ(CountLines(mLog), 1);
}

TEST_F(NQMWareProcess, KilledServiceLeavesTheLocatorAndClientsFailCleanly) {
    ChildService service;
    ASSERT_TRUE(service.Start(Args()));
    NQM_TClient c(NQ_TString(), "TaskManager");
    EXPECT_TRUE(NQ_DYNAMIC_CAST(NQ_TBool, c.RPC("Launch", NQ_TAny("a"))).Value());
    service.Kill();
    bool gone = false;
    // Gives the locator up to 300 × 10 ms, 3 s, to drop the killed service.
    for (int i = 0; i < 300 && !gone; ++i) {
        gone = !mLocator->Services().Contains("TaskManager");
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
    EXPECT_THROW(c.RPC("Launch", NQ_TAny("b")), NQ_EException);
    EXPECT_EQ(CountLines(mLog), 1);
}

TEST(NQMWareHostedLocator, ServiceProcessCanHostTheLocator) {
    ChildService host;
    // With --host-locator and port 0 the child's locator takes a free port, read back through
    // LocatorPort.
    ASSERT_TRUE(host.Start({"--name", "WFMgr", "--host-locator", "--locator-port", "0"}));
    NQM_SetLocatorPort(host.LocatorPort());
    NQM_TClient c(NQ_TString(), "WFMgr");
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, c.RPC("Echo", NQ_TAny(11))).Value(), 11);
    // The remote exception keeps its own class across the process boundary.
    EXPECT_THROW(c.RPC("Throw"), TK_ENoSuchTicket);
    NQM_SetLocatorPort(0);
}

}  // namespace
