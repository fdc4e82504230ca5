// The FTP hot folder's worker thread over the in-memory server: no check overlaps a running
// worker, IsFetching, failures on the worker, and a destructor that waits for the worker.
#include "FakeFTPTree.h"
#include "HotFolderTestSupport.h"

#include "FTPTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace hftest;
using KelNet::FTPHotFolderProcessor;
namespace fs = std::filesystem;

namespace {

// Tests drive an ObservedProcessor that fetches on its worker thread from an in-memory FTP tree
// holding in/a.pdf and in/b.pdf. The item policy blocks in a Gate on its first offer, so a test
// can hold the worker mid-fetch. RunChecks runs both checks at a tick value, and WaitIdle polls
// IsFetching until the worker ends, so the tests alternate checks and waits. Every wait is bounded
// by kWaitLimit, so a hung worker fails the test instead of blocking it.
constexpr auto kWaitLimit = std::chrono::seconds(30);

// Counts the worker's ends in a counter that outlives it.
class ObservedProcessor : public FTPHotFolderProcessor {
public:
    using FTPHotFolderProcessor::FTPHotFolderProcessor;
    // Waiting here, before the derived part is destroyed, lets a still running worker reach this
    // class's FetchFinished.
    ~ObservedProcessor() override { WaitForWorker(); }
    // ends is null until SetUp assigns it, so no check may run before that.
    void FetchFinished() override { ++*ends; }
    std::atomic<int>* ends = nullptr;
};

// Waits until no worker runs.
bool WaitIdle(const FTPHotFolderProcessor& processor) {
    // Returning false after the limit lets ASSERT_TRUE fail the test instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (processor.IsFetching()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Holds the policy's first answer until released.
class Gate {
public:
    HotFolder::Manager::ItemAction Pass() {
        std::unique_lock<std::mutex> guard(mLock);
        // Only the first offer blocks; mUsed lets later offers answer kFetch at once. If Open
        // never comes, wait_for gives up after the limit and still answers kFetch.
        if (!mUsed) {
            mUsed = true;
            mInside = true;
            mChanged.notify_all();
            mChanged.wait_for(guard, kWaitLimit, [&] { return mOpen; });
        }
        return HotFolder::Manager::kFetch;
    }
    // Returns false if the worker does not reach Pass within the limit.
    bool WaitInside() {
        std::unique_lock<std::mutex> guard(mLock);
        return mChanged.wait_for(guard, kWaitLimit, [&] { return mInside; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> guard(mLock);
            // Setting mOpen under the lock keeps a waiter from missing it between its predicate
            // test and its sleep.
            mOpen = true;
        }
        mChanged.notify_all();
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mUsed = false;
    bool mInside = false;
    bool mOpen = false;
};

class HotFolderWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(mLocal);
        mTree->AddFile("in/a.pdf", "A");
        mTree->AddFile("in/b.pdf", "B");
        // Every offer passes through the gate, so the first fetch stalls until a test calls Open.
        mPolicy->onItem = [this] { return mGate.Pass(); };
        mManager.SetItemPolicy(mPolicy);
        mProcessor = std::make_unique<ObservedProcessor>(mManager, mFactory, "127.0.0.1", "hot",
                                                         "pw", "in", 21, 30000);
        // The counter lives in the fixture, so it still holds the count after the processor is
        // reset.
        mProcessor->ends = &mEnds;
        mProcessor->SetLocalFolder(KelSys::FileSpec(mLocal, true));
        mProcessor->SetUseWorkerThread(true);
        mProcessor->SetErrorReporter(mReporter);
    }

    testsupport::TempDir mTemp;
    fs::path mLocal = mTemp / "local";
    std::shared_ptr<FakeFTPTree> mTree = std::make_shared<FakeFTPTree>();
    std::shared_ptr<FakeConnectionFactory> mFactory =
        std::make_shared<FakeConnectionFactory>(mTree);
    std::shared_ptr<RecordingPolicy> mPolicy = std::make_shared<RecordingPolicy>();
    std::shared_ptr<RecordingReporter> mReporter = std::make_shared<RecordingReporter>();
    Gate mGate;
    std::atomic<int> mEnds{0};
    HotFolder::Manager mManager;
    std::unique_ptr<ObservedProcessor> mProcessor;
};

TEST_F(HotFolderWorkerTest, NoCheckOverlapsARunningWorker) {
    EXPECT_EQ(RunChecks(*mProcessor, 100).monitored, "");
    ASSERT_TRUE(WaitIdle(*mProcessor));
    EXPECT_EQ(mEnds.load(), 1);

    // At 161, 61 ticks after the files were first seen, the worker offers them and stops in the
    // gate.
    EXPECT_EQ(RunChecks(*mProcessor, 161).monitored, "");
    ASSERT_TRUE(mGate.WaitInside());
    EXPECT_TRUE(mProcessor->IsFetching());
    // These snapshots show that the checks at 176 and 191 open no connection and send no command.
    const int connections = mFactory->Created();
    const auto commands = mTree->Commands();
    // Both return at once while the worker holds the state.
    EXPECT_EQ(RunChecks(*mProcessor, 176).newFiles, "");
    mTree->AddFile("in/c.pdf", "C");
    EXPECT_EQ(RunChecks(*mProcessor, 191).newFiles, "");
    EXPECT_EQ(mFactory->Created(), connections);
    EXPECT_EQ(mTree->Commands(), commands);

    mGate.Open();
    ASSERT_TRUE(WaitIdle(*mProcessor));
    EXPECT_EQ(mEnds.load(), 2);
    // c.pdf, added while the worker ran, is not fetched by that run.
    EXPECT_EQ(TreeOf(mLocal), (std::map<std::string, std::string>{{"a.pdf", "A"}, {"b.pdf", "B"}}));
    EXPECT_EQ(mTree->Names("in"), (std::vector<std::string>{"c.pdf"}));

    // The next checks find c.pdf new and fetch it once it has settled.
    RunChecks(*mProcessor, 200);
    ASSERT_TRUE(WaitIdle(*mProcessor));
    RunChecks(*mProcessor, 261);
    ASSERT_TRUE(WaitIdle(*mProcessor));
    EXPECT_EQ(ftptest::ReadFile(mLocal / "c.pdf"), "C");
    EXPECT_TRUE(mTree->Names("in").empty());
}

TEST_F(HotFolderWorkerTest, AFailureOnTheWorkerIsNotThrown) {
    mGate.Open();
    // One socket failure on RETR of a.pdf yields a placeholder report, leaves a.pdf on the server,
    // and the check at 176 fetches it.
    mTree->Fail("RETR", "a.pdf", Failure::kSocket, 1);
    RunChecks(*mProcessor, 100);
    ASSERT_TRUE(WaitIdle(*mProcessor));
    EXPECT_EQ(RunChecks(*mProcessor, 161).monitored, "");
    ASSERT_TRUE(WaitIdle(*mProcessor));
    EXPECT_EQ(
        mReporter->Reports(),
        (std::vector<std::pair<std::string, bool>>{{"OPERATION TIMED OUT __SERVER__", true}}));
    EXPECT_EQ(mTree->Names("in"), (std::vector<std::string>{"a.pdf"}));
    RunChecks(*mProcessor, 176);
    ASSERT_TRUE(WaitIdle(*mProcessor));
    EXPECT_TRUE(mTree->Names("in").empty());
}

TEST_F(HotFolderWorkerTest, TheManagersTicksDriveTheWorker) {
    mGate.Open();
    // Ticks 15 apart reach 160, enough after 100 for the files to be fetched through the manager.
    for (unsigned t : {100u, 115u, 130u, 145u, 160u, 175u}) {
        mManager.Tick(t);
        ASSERT_TRUE(WaitIdle(*mProcessor));
    }
    EXPECT_EQ(TreeOf(mLocal), (std::map<std::string, std::string>{{"a.pdf", "A"}, {"b.pdf", "B"}}));
    EXPECT_EQ(mManager.GetFailureCount(), 0u);
}

TEST_F(HotFolderWorkerTest, TheDestructorWaitsForTheRunningCheck) {
    RunChecks(*mProcessor, 100);
    ASSERT_TRUE(WaitIdle(*mProcessor));
    RunChecks(*mProcessor, 161);
    ASSERT_TRUE(mGate.WaitInside());
    // Opening from another thread lets reset block on the worker while the gate is released.
    std::thread opener([this] { mGate.Open(); });
    mProcessor.reset();  // returns only once the running check has ended
    opener.join();
    EXPECT_EQ(mEnds.load(), 2);
    EXPECT_TRUE(mTree->Names("in").empty());
    EXPECT_EQ(TreeOf(mLocal), (std::map<std::string, std::string>{{"a.pdf", "A"}, {"b.pdf", "B"}}));
}

}  // namespace
