// The FTP client against real servers on loopback (pyftpdlib and vsftpd, passive and active):
// commands checked on the server's disk, round trips compared by SHA-256, listings.
#include "FTPPeers.h"

#include <KelNet/FTPDataOp.h>
#include <KelNet/FTPException.h>
#include <KelSys/FileSpec.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

using namespace KelNet;
using namespace ftptest;
namespace fs = std::filesystem;

namespace {

// Each Kind owns one server, shared by its passive and active tests through sPeers.
enum class Kind { kPyftpdlib, kVsftpd };

struct Param {
    Kind kind;
    bool passive;
};

// gtest calls this to print a Param in failure messages, for example "vsftpd active".
void PrintTo(const Param& param, std::ostream* out) {
    *out << (param.kind == Kind::kPyftpdlib ? "pyftpdlib" : "vsftpd")
         << (param.passive ? " passive" : " active");
}

class PeerTest : public ::testing::TestWithParam<Param> {
protected:
    // Destroys the shared servers after the suite's last test.
    static void TearDownTestSuite() { sPeers.clear(); }

    // Starts this kind's server on first use, connects with the test timeout and applies the
    // parameter's passive or active mode. It then creates and enters a remote folder named after
    // the test.
    void SetUp() override {
        auto& peer = sPeers[GetParam().kind];
        if (!peer) {
            if (GetParam().kind == Kind::kPyftpdlib)
                peer = std::make_unique<PyftpdlibPeer>();
            else
                peer = std::make_unique<VsftpdPeer>();
        }
        mPeer = peer.get();
        mConnection.Connect(mPeer->Address(), mPeer->User(), mPeer->Password(), "", kTestTimeoutMs);
        mConnection.SetPassiveMode(GetParam().passive);
        // Every test works in a folder of its own.
        mWork = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A parameterised test's name contains '/', as in "ListingMatchesTheFolder/vsftpdActive".
        // Turning it into '_' gives one flat folder per test and parameter.
        for (auto& c : mWork)
            if (c == '/') c = '_';
        mConnection.MakeRemoteDirectory(mWork);
        mConnection.ChangeRemoteDirectory(mWork);
    }
    void TearDown() override { mConnection.Disconnect(); }

    // Gives the server's local path of the test folder, or of a name inside it, so tests can check
    // what a command did on disk.
    fs::path OnServer(const std::string& name = std::string()) const {
        return name.empty() ? mPeer->Root() / mWork : mPeer->Root() / mWork / name;
    }

    // Holds at most one server per Kind, created lazily in SetUp.
    static inline std::map<Kind, std::unique_ptr<FTPPeer>> sPeers;
    FTPPeer* mPeer = nullptr;
    RecordingNotifier mNotifier;
    // mNotifier is declared above this member, so it is constructed before the connection that
    // reports to it.
    FTPConnection mConnection{&mNotifier, kTestTimeoutMs};
    std::string mWork;
    TempDir mLocal;
};

}  // namespace

TEST_P(PeerTest, CommandsChangeTheServersDisk) {
    std::string start;
    mConnection.GetRemoteDirectory(start);
    EXPECT_EQ(fs::path(start).filename(), mWork);
    EXPECT_TRUE(fs::is_directory(OnServer()));

    mConnection.MakeRemoteDirectory("sub dir");
    EXPECT_TRUE(fs::is_directory(OnServer("sub dir")));
    mConnection.ChangeRemoteDirectory("sub dir");
    std::string dir;
    mConnection.GetRemoteDirectory(dir);
    // After entering "sub dir", PWD must be the start path plus "/sub dir", with the blank kept.
    EXPECT_EQ(dir, start + "/sub dir");
    mConnection.ChangeRemoteDirectoryUp();
    mConnection.GetRemoteDirectory(dir);
    EXPECT_EQ(dir, start);

    WriteFile(OnServer("old name.txt"), "content");
    mConnection.RenameRemoteFile("old name.txt", "new name.txt");
    EXPECT_FALSE(fs::exists(OnServer("old name.txt")));
    EXPECT_EQ(ReadFile(OnServer("new name.txt")), "content");
    mConnection.DeleteRemoteFile("new name.txt");
    EXPECT_FALSE(fs::exists(OnServer("new name.txt")));
    mConnection.RemoveRemoteDirectory("sub dir");
    EXPECT_FALSE(fs::exists(OnServer("sub dir")));

    // A refused DELE throws FTPException, whose message names the command and whose error() is the
    // server's 550 reply code.
    try {
        mConnection.DeleteRemoteFile("missing.txt");
        FAIL() << "no failure";
    } catch (const FTPException& e) {
        EXPECT_STREQ(e.what(), "DELE command failed");
        EXPECT_EQ(e.error(), 550);
    }
    // RETR of a folder is refused with 550.
    EXPECT_FALSE(mConnection.FileExists("../" + mWork));
}

TEST_P(PeerTest, FilesRoundTripUnchanged) {
    // The sizes cover empty, one byte, just under, at and just over 4096, just over 65536, and 10u
    // << 20, which is 10 MiB.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                             std::size_t{4097}, std::size_t{65537}, std::size_t{10u << 20}}) {
        SCOPED_TRACE(size);
        const std::string name = "file " + std::to_string(size) + ".bin";
        WriteFile(mLocal / name, Pattern(size));
        std::string remote = name;
        mConnection.PutFile(KelSys::FileSpec(mLocal / name), remote, false);
        // Size and SHA-256 on the server's disk prove the upload, and the hash of the download
        // proves the way back.
        EXPECT_EQ(fs::file_size(OnServer(name)), size);
        EXPECT_EQ(Sha256OfFile(OnServer(name)), Sha256OfFile(mLocal / name));
        mConnection.GetFile(name, KelSys::FileSpec(mLocal / ("back " + name)));
        EXPECT_EQ(Sha256OfFile(mLocal / ("back " + name)), Sha256OfFile(mLocal / name));
        EXPECT_TRUE(mConnection.FileExists(name));
    }
    EXPECT_FALSE(mConnection.FileExists("missing.bin"));
}

TEST_P(PeerTest, ListingMatchesTheFolder) {
    WriteFile(OnServer("a b.txt"), "x");
    WriteFile(OnServer("plain.bin"), Pattern(5000));
    fs::create_directory(OnServer("sub dir"));
    // An empty path lists the current remote folder, which is the test folder.
    const auto entries = mConnection.GetList("");
    std::map<std::string, bool> seen;
    for (const auto& e : entries) seen[e.GetName()] = e.IsDirectory();
    EXPECT_EQ(seen, (std::map<std::string, bool>{
                        {"a b.txt", false}, {"plain.bin", false}, {"sub dir", true}}));
}

TEST_P(PeerTest, AnnouncedSizeIsTheTotalBeforeData) {
    WriteFile(OnServer("sized.bin"), Pattern(12345));
    ImpOf(mConnection).SetClock([] { return 0u; });
    mNotifier.Clear();
    FTPRetrieveOp retrieve(mConnection, "sized.bin", ProgressInfo());
    retrieve.Open();
    // 99 is a marker that stays if no receive-started event arrives. Otherwise it is replaced by
    // the total that event announced.
    std::uint64_t startedTotal = 99;
    for (const auto& e : mNotifier.Events())
        if (e.code == kFTPEventReceiveStarted) startedTotal = e.info.total;
    retrieve.ReceiveFile(KelSys::FileSpec(mLocal / "sized.bin"));
    retrieve.Close();
    // vsftpd's 150 reply says "(12345 bytes)"; pyftpdlib's names no size.
    EXPECT_EQ(startedTotal, GetParam().kind == Kind::kVsftpd ? 12345u : 0u);
    // After ReceiveFile, both progress counters hold the full 12345 bytes for either server.
    EXPECT_EQ(retrieve.GetProgress().total, 12345u);
    EXPECT_EQ(retrieve.GetProgress().done, 12345u);
}

// The name generator adds suffixes such as "pyftpdlibPassive", which become part of each test name
// and so of its folder name.
INSTANTIATE_TEST_SUITE_P(Servers, PeerTest,
                         ::testing::Values(Param{Kind::kPyftpdlib, true},
                                           Param{Kind::kPyftpdlib, false},
                                           Param{Kind::kVsftpd, true}, Param{Kind::kVsftpd, false}),
                         [](const auto& info) {
                             return std::string(info.param.kind == Kind::kPyftpdlib ? "pyftpdlib"
                                                                                    : "vsftpd") +
                                    (info.param.passive ? "Passive" : "Active");
                         });
