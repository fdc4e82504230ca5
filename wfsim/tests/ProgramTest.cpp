// The wfsim program as its own process, reached through the middleware.
#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TClient.h>
#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "FreePort.h"
#include "TestFiles.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

using testsupport::TempDir;

namespace fs = std::filesystem;

namespace {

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

// Hang guards only: a loaded machine may take long to start or stop the program.
constexpr int kHangGuardMs = 60000;
// Time limit of one call to a service.
constexpr uint32_t kCallLimitMs = 5000;
// How long one look at a starting program waits for it to end before its output is read again.
constexpr int kStartPollMs = 50;
// Starts on a port that another process took between its pick and the program's bind.
constexpr int kPortAttempts = 5;

// The line the program writes once every service is up.
constexpr const char* kServingLine = "wfsim: serving ";

// wfsim serving the site on a free locator port (in `port`), or null with the reason in
// `failure`. A free port may still be taken by another process before the program binds it:
// then it ends at once, and a new port is tried.
std::unique_ptr<Program> StartServing(const std::vector<std::string>& args, const fs::path& output,
                                      uint16_t& port, std::string& failure) {
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        port = testsupport::FreePort();
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--locator-port", std::to_string(port)});
        auto program = std::make_unique<Program>(all, output);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
        int exit = -1;
        while (exit < 0 && std::chrono::steady_clock::now() < deadline) {
            // Read before the exit check: the line may come just before a failure.
            if (ReadAll(output).find(kServingLine) != std::string::npos) return program;
            exit = program->Wait(kStartPollMs);
        }
        failure = ReadAll(output);
        if (exit < 0 || failure.find("Address already in use") == std::string::npos) break;
    }
    return nullptr;
}

}  // namespace

TEST(Program, ServesTheDemoSiteUntilTerminated) {
    TempDir dir("wfsim-prog");
    const std::string site = (fs::path(DOVEL_SOURCE_DIR_FALLBACK) / "site/demo").string();
    const fs::path output = dir.Path() / "out.txt";
    uint16_t port = 0;
    std::string failure;
    auto wfsim = StartServing(
        {"--site", site, "--data", (dir.Path() / "data").string(), "--domain", "127.0.0.1"}, output,
        port, failure);
    ASSERT_NE(wfsim, nullptr) << failure;
    NQM_SetLocatorPort(port);

    // The serving line comes once every service started; a registration at the locator that
    // did not answer in time is made again by the service a moment later.
    NQ_TAny answer;
    std::unique_ptr<NQM_TClient> logon;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (!logon && std::chrono::steady_clock::now() < deadline) {
        try {
            NQM_TClient cfs(NQ_TString("127.0.0.1"), NQ_TString("CFS"));
            cfs.SetCallTimeOut(kCallLimitMs);
            answer = cfs.RPC(NQ_TString("ServerTreeName"));
            logon =
                std::make_unique<NQM_TClient>(NQ_TString("127.0.0.1"), NQ_TString("LogonServer"));
        } catch (const NQ_EException&) {
            ASSERT_EQ(wfsim->Wait(kStartPollMs), -1) << ReadAll(output);
        }
    }
    ASSERT_NE(logon, nullptr) << ReadAll(output);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, answer), NQ_TString("Lindenhof"));
    EXPECT_TRUE(fs::is_directory(dir.Path() / "data" / "containers" / "production"));

    logon->SetCallTimeOut(kCallLimitMs);
    EXPECT_THROW(logon->RPC(NQ_TString("Logon"), NQ_TAny(NQ_TString("carla@127.0.0.1")),
                            NQ_TAny(NQ_TString("wrong"))),
                 NQ_EThreadIllegalUserOrPassword);

    wfsim->Signal(SIGTERM);
    EXPECT_EQ(wfsim->Wait(kHangGuardMs), 0) << ReadAll(output);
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
