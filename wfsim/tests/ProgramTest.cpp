// The wfsim program as its own process, reached through the middleware.
#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TClient.h>
#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TestFiles.h"

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using testsupport::TempDir;

namespace fs = std::filesystem;

namespace {

uint16_t FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The wfsim program with its standard output and error in a file.
class Program {
public:
    Program(std::vector<std::string> args, const fs::path& output) {
        testsupport::ChildOptions options;
        options.argv = {WFSIM_PROGRAM};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.outputFile = output.string();
        mProcess.Start(options);
    }
    // Exit code, or -1 when it did not end in time.
    int Wait(int ms) { return mProcess.Wait(std::chrono::milliseconds(ms)); }
    void Signal(int signal) { mProcess.Signal(signal); }

private:
    testsupport::ChildProcess mProcess;
};

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Hang guards only: a loaded machine may take long to start or stop the program.
constexpr int kHangGuardMs = 60000;

TEST(Program, ServesTheDemoSiteUntilTerminated) {
    TempDir dir("wfsim-prog");
    const uint16_t port = FreePort();
    const std::string site = (fs::path(DOVEL_SOURCE_DIR_FALLBACK) / "site/demo").string();
    Program wfsim({"--site", site, "--locator-port", std::to_string(port), "--data",
                   (dir.Path() / "data").string(), "--domain", "127.0.0.1"},
                  dir.Path() / "out.txt");
    NQM_SetLocatorPort(port);

    NQ_TAny answer;
    bool reached = false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (!reached && std::chrono::steady_clock::now() < deadline) {
        try {
            NQM_TClient cfs(NQ_TString("127.0.0.1"), NQ_TString("CFS"));
            cfs.SetCallTimeOut(5000);
            answer = cfs.RPC(NQ_TString("ServerTreeName"));
            reached = true;
        } catch (const NQ_EException&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_TRUE(reached) << ReadAll(dir.Path() / "out.txt");
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, answer), NQ_TString("Lindenhof"));
    EXPECT_TRUE(fs::is_directory(dir.Path() / "data" / "containers" / "production"));

    NQM_TClient logon(NQ_TString("127.0.0.1"), NQ_TString("LogonServer"));
    logon.SetCallTimeOut(5000);
    EXPECT_THROW(logon.RPC(NQ_TString("Logon"), NQ_TAny(NQ_TString("carla@127.0.0.1")),
                           NQ_TAny(NQ_TString("wrong"))),
                 NQ_EThreadIllegalUserOrPassword);

    wfsim.Signal(SIGTERM);
    EXPECT_EQ(wfsim.Wait(kHangGuardMs), 0) << ReadAll(dir.Path() / "out.txt");
    NQM_SetLocatorPort(0);
}

TEST(Program, RefusesBadArgumentsAndBrokenSites) {
    TempDir dir("wfsim-prog");
    fs::create_directories(dir.Path() / "site");
    std::ofstream(dir.Path() / "site" / "cfs.json") << R"({"ServerTreeName": "x", "Tree": {}})";
    std::ofstream(dir.Path() / "site" / "users.json")
        << R"({"Users": [{"Name": "a", "Password": "plain"}]})";
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* message;
    } cases[] = {
        {{}, 2, "usage"},
        {{"--site"}, 2, "needs a value"},
        {{"--site", "x", "--locator-port", "99999"}, 2, "bad port"},
        {{"--bogus"}, 2, "unknown argument"},
        {{"--site", (dir.Path() / "nowhere").string(), "--locator-port", "1"},
         1,
         "not a site folder"},
        {{"--site", (dir.Path() / "site").string(), "--locator-port", "1", "--data",
          (dir.Path() / "data").string()},
         1,
         "not a crypt(3) password hash"},
    };
    for (auto& c : cases) {
        Program wfsim(c.args, dir.Path() / "out.txt");
        EXPECT_EQ(wfsim.Wait(kHangGuardMs), c.exit);
        const std::string out = ReadAll(dir.Path() / "out.txt");
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(out.find("plain"), std::string::npos) << out;
    }
}
