// The FTP hot folder against pyftpdlib on loopback, driven by the framework's ticks with
// synthetic times: files and folder trees land byte-equal under unique names and vanish on
// the server, a file that changes between ticks is fetched once when it has settled, and a
// stopped server is reported. Run directly (active data connections) and on the worker
// (passive).
#include "FTPPeers.h"
#include "HotFolderTestSupport.h"

#include <KelSys/DebugLog.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace hftest;
using KelNet::FTPHotFolderProcessor;
namespace fs = std::filesystem;

namespace {

// Upper bound for one Tick's wait on the worker. When it is passed, ASSERT_LT fails the test
// rather than letting it hang.
constexpr auto kWaitLimit = std::chrono::seconds(60);

// worker picks SetUseWorkerThread, and passive picks passive data connections. The suite runs only
// the two combinations listed at the bottom.
struct Param {
    bool worker;
    bool passive;
};

// gtest uses this to print the parameter in test names and failure output.
void PrintTo(const Param& param, std::ostream* out) {
    *out << (param.worker ? "worker" : "direct") << (param.passive ? " passive" : " active");
}

class HotFolderPeerTest : public ::testing::TestWithParam<Param> {
protected:
    // The remote folder is "in" under the peer's root, which matches the folder that Make gives
    // the processor. The item policy must be set before any tick offers items.
    void SetUp() override {
        fs::create_directories(mRemote);
        fs::create_directories(mLocal);
        mManager.SetItemPolicy(mPolicy);
    }

    FTPHotFolderProcessor& Make(int mode) {
        // A real factory talks to the loopback peer on its own port with the peer's credentials.
        // The remote folder name must stay "in" to match mRemote.
        mProcessor = std::make_unique<FTPHotFolderProcessor>(
            mManager, std::make_shared<RealConnectionFactory>(), "127.0.0.1", mPeer.User(),
            mPeer.Password(), "in", mPeer.Port(), ftptest::kTestTimeoutMs);
        mProcessor->SetLocalFolder(KelSys::FileSpec(mLocal, true));
        mProcessor->SetItemMode(mode);
        mProcessor->SetPassiveMode(GetParam().passive);
        mProcessor->SetUseWorkerThread(GetParam().worker);
        mProcessor->SetErrorReporter(mReporter);
        return *mProcessor;
    }

    // One tick of the framework; then waits for the worker, if one runs.
    void Tick(unsigned t) {
        // With a worker thread the tick only starts the fetch. Waiting until IsFetching is false
        // lets the test read results at fixed times.
        mManager.Tick(t);
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        while (mProcessor->IsFetching()) {
            // ASSERT in a void function returns from Tick only, so the test stops making progress
            // and then fails.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "worker hangs";
            std::this_thread::yield();
        }
    }

    // A file on the server with a listing time `minutes` after a fixed time two hours ago.
    void Put(const std::string& path, const std::string& bytes, int minutes = 0) {
        // Missing parent folders are created on the server's disk so nested paths can be put
        // directly.
        fs::create_directories((mRemote / path).parent_path());
        ftptest::WriteFile(mRemote / path, bytes);
        SetMinute(path, minutes);
    }
    void SetMinute(const std::string& path, int minutes) {
        // The server lists the file's modification time. Moving it by whole minutes changes the
        // listing minute, which restarts settling.
        fs::last_write_time(mRemote / path, mBase + std::chrono::minutes(minutes));
    }

    // Relative paths of everything still on the server, folders included, sorted so comparisons do
    // not depend on directory order.
    std::vector<std::string> RemoteEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(mRemote))
            names.push_back(fs::relative(entry.path(), mRemote).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // mPeer is declared before mRemote because members are initialised in declaration order, and
    // mRemote reads mPeer.Root().
    ftptest::PyftpdlibPeer mPeer;
    fs::path mRemote = mPeer.Root() / "in";
    testsupport::TempDir mTemp;
    fs::path mLocal = mTemp / "local";
    // Rounded down to a whole minute, so Put with minutes N lands exactly on a minute boundary and
    // only SetMinute moves the listed minute.
    fs::file_time_type mBase =
        std::chrono::time_point_cast<std::chrono::minutes>(fs::file_time_type::clock::now()) -
        std::chrono::hours(2);
    std::shared_ptr<RecordingPolicy> mPolicy = std::make_shared<RecordingPolicy>();
    std::shared_ptr<RecordingReporter> mReporter = std::make_shared<RecordingReporter>();
    HotFolder::Manager mManager;
    // Declared last, so it is destroyed first and never outlives mManager.
    std::unique_ptr<FTPHotFolderProcessor> mProcessor;
};

TEST_P(HotFolderPeerTest, FilesAtEveryLevelLandAndVanishOnTheServer) {
    const std::string a = ftptest::Pattern(100000);
    const std::string b = "plain text\r\nwith line ends\n";
    const std::string c = ftptest::Pattern(70001).substr(3);
    Put("a.bin", a);
    Put("sub/b.txt", b);
    Put("sub/deep/c.bin", c);
    Put("growing.log", "first part\n");
    // A local file with the same name makes the fetched copy land as "a 1.bin".
    ftptest::WriteFile(mLocal / "a.bin", "already here");
    Make(1);

    // Ticks come 15 seconds apart. An entry first listed at 1000 is offered once more than 60
    // seconds have passed, so at 1075 and not at 1060.
    for (unsigned t : {1000u, 1015u}) Tick(t);
    // The file grows and its listing minute moves: its settling starts again at 1030.
    ftptest::WriteFile(mRemote / "growing.log", "first part\nsecond part\n");
    SetMinute("growing.log", 1);
    for (unsigned t : {1030u, 1045u, 1060u}) Tick(t);
    // At 1060 only 60 seconds have passed since 1000, which is not yet more than the settling
    // time.
    EXPECT_EQ(mPolicy->Offers(), 0);

    // The three stable files settle. growing.log restarted at 1030 and stays on the server.
    Tick(1075);
    EXPECT_EQ(TreeOf(mLocal),
              (std::map<std::string, std::string>{
                  {"a.bin", "already here"}, {"a 1.bin", a}, {"b.txt", b}, {"c.bin", c}}));
    EXPECT_EQ(RemoteEntries(), (std::vector<std::string>{"growing.log"}));

    // 1090 is exactly 60 seconds after 1030, which is not enough. 1105 is the first tick past it.
    Tick(1090);
    EXPECT_FALSE(fs::exists(mLocal / "growing.log"));
    Tick(1105);
    EXPECT_EQ(ftptest::ReadFile(mLocal / "growing.log"), "first part\nsecond part\n");
    EXPECT_TRUE(RemoteEntries().empty());
    Tick(1120);
    EXPECT_EQ(mPolicy->Files().size(), 4u);  // each file fetched once
    EXPECT_TRUE(mReporter->Reports().empty());
    EXPECT_EQ(mManager.GetFailureCount(), 0u);
}

TEST_P(HotFolderPeerTest, FolderTreesLandWholeUnderUniqueNames) {
    // Sizes just past 4096 and 65536 make the copies cross buffer boundaries.
    const std::string x = ftptest::Pattern(4097);
    const std::string y = ftptest::Pattern(65537);
    Put("tree/x.bin", x);
    Put("tree/inner/y.bin", y);
    fs::create_directories(mRemote / "tree" / "inner" / "empty");
    Put("loose.txt", "loose");
    // An existing local "tree" makes the fetched folder land as "tree 1", while "loose.txt" keeps
    // its name.
    fs::create_directories(mLocal / "tree");
    Make(2);
    // Ticks at 1000, 1015 and so on to 1075. All entries are first listed at 1000 and settle by
    // 1075.
    for (unsigned t = 1000; t <= 1075; t += 15) Tick(t);
    EXPECT_EQ(TreeOf(mLocal), (std::map<std::string, std::string>{
                                  {"tree", "<folder>"},
                                  {"tree 1", "<folder>"},
                                  {"tree 1/x.bin", x},
                                  {"tree 1/inner", "<folder>"},
                                  {"tree 1/inner/y.bin", y},
                                  {"tree 1/inner/empty", "<folder>"},
                                  {"loose.txt", "loose"},
                              }));
    EXPECT_TRUE(RemoteEntries().empty());
    EXPECT_EQ(mManager.GetFailureCount(), 0u);
}

TEST_P(HotFolderPeerTest, AStoppedServerIsReportedAndFailsTheCheck) {
    Put("a.bin", "A");
    // Mode 0, with one check at 1000 that succeeds while the server is up, so the entry is being
    // watched.
    Make(0);
    Tick(1000);
    EXPECT_EQ(mManager.GetFailureCount(), 0u);
    // Once the peer is stopped, the tick at 1075 cannot connect.
    mPeer.Stop();
    // Captures error-level log entries so the failed check's message can be checked.
    KelSys::DebugLogCapture log(KelSys::DebugLog::kLevelError);
    Tick(1075);
    EXPECT_EQ(
        mReporter->Reports(),
        (std::vector<std::pair<std::string, bool>>{{"OPERATION TIMED OUT __SERVER__", true}}));
    EXPECT_TRUE(log.Contains("Check for new files failed"));
    // The manager counts the failed check once.
    EXPECT_EQ(mManager.GetFailureCount(), 1u);
    // The monitored-files check after it did nothing.
    EXPECT_EQ(mPolicy->Offers(), 0);
    EXPECT_TRUE(TreeOf(mLocal).empty());
}

// The two runs use the processor directly with active data connections, and on the worker with
// passive ones.
INSTANTIATE_TEST_SUITE_P(Modes, HotFolderPeerTest,
                         ::testing::Values(Param{false, false}, Param{true, true}));

}  // namespace
