// Tickets sent through the middleware to another process and back: every demo
// ticket arrives as a TK_TTicket and returns unchanged; the ticket folder's
// failures arrive as their own classes.
#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TClient.h>
#include <Varrow/TK_TTicketFolder.h>
#include <Varrow/Varrow.h>

#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kCallTimeOutMs = 10000;

fs::path SourceDir() {
    const char* dir = std::getenv("DOVEL_SOURCE_DIR");
    return dir ? fs::path(dir) : fs::path(".");
}

// varrow_echo_service: "READY <port>".
class EchoService {
public:
    bool Start(const std::vector<std::string>& args) {
        testsupport::ChildOptions options;
        options.argv = {testsupport::BinaryPath("varrow_echo_service")};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        std::string line;
        if (!mProcess.Start(options) || !mProcess.ReadLine(line)) return false;
        unsigned port = 0;
        if (std::sscanf(line.c_str(), "READY %u", &port) != 1) return false;
        mPort = static_cast<uint16_t>(port);
        return true;
    }
    uint16_t Port() const { return mPort; }

private:
    testsupport::ChildProcess mProcess;
    uint16_t mPort = 0;
};

class VarrowProcess : public ::testing::Test {
protected:
    void SetUp() override {
        mOptions.variables["SITE"] = (SourceDir() / "site" / "demo").string();
        mOptions.variables["DATA"] = "/tmp/wfsim-data";
        ASSERT_TRUE(mService.Start({"--tickets", Tickets().string(), "--var",
                                    "SITE=" + mOptions.variables["SITE"], "--var",
                                    "DATA=" + mOptions.variables["DATA"]}));
        mClient.Connect(NQ_TString("127.0.0.1"), mService.Port());
        mClient.SetCallTimeOut(kCallTimeOutMs);
    }
    fs::path Tickets() const { return SourceDir() / "site" / "demo" / "tickets"; }

    TK_TTicketFileOptions mOptions;
    EchoService mService;
    NQM_TClient mClient;
};

TEST_F(VarrowProcess, EveryDemoTicketCrossesAndComesBackUnchanged) {
    TK_TTicketFolder folder(Tickets(), mOptions);
    int count = 0;
    for (const NQ_TString& type : folder.TaskTypes()) {
        const NQ_TAny remoteAttrs = mClient.RPC(NQ_TString("TicketAttributes"), NQ_TAny(type));
        const NQ_TList attrs = folder.TicketAttributes(type);
        EXPECT_EQ(remoteAttrs, NQ_TAny(attrs));
        for (const NQ_TAny& a : attrs) {
            const NQ_TString& name =
                NQ_DYNAMIC_CAST(NQ_TString, NQ_DYNAMIC_CAST(NQ_TDict, a)[NQ_TString("Name")]);
            const NQ_TString path = type + NQ_TString("/") + name;
            SCOPED_TRACE(path.Utf8());
            const TK_TTicket local = folder.Load(path).ticket;

            const NQ_TAny echoed = mClient.RPC(NQ_TString("Echo"), NQ_TAny(local));
            const auto& pair = NQ_DYNAMIC_CAST(NQ_TArray, echoed);
            ASSERT_EQ(pair.Size(), 2u);
            EXPECT_EQ(pair[0], NQ_TAny("TK_TTicket"));  // re-created as itself over there
            EXPECT_EQ(NQ_DYNAMIC_CAST(TK_TTicket, pair[1]), local);

            const NQ_TAny loaded = mClient.RPC(NQ_TString("Load"), NQ_TAny(path));
            EXPECT_EQ(NQ_DYNAMIC_CAST(TK_TTicket, loaded), local);
            ++count;
        }
    }
    EXPECT_GE(count, 6);
}

TEST_F(VarrowProcess, FolderFailuresArriveAsTheirOwnClasses) {
    EXPECT_THROW(mClient.RPC(NQ_TString("Load"), NQ_TAny("LegacyRIP/Old")), TK_EIllegalPath);
    EXPECT_THROW(mClient.RPC(NQ_TString("Load"), NQ_TAny("Preflight/Nope")), TK_ENoSuchTicket);
    EXPECT_THROW(mClient.RPC(NQ_TString("Load"), NQ_TAny("Preflight/../../x")), TK_EIllegalPath);
    try {
        mClient.RPC(NQ_TString("TicketAttributes"), NQ_TAny("LegacyRIP"));
        FAIL() << "no exception";
    } catch (const TK_ETicketException& e) {
        EXPECT_STREQ(e.ClassName(), "TK_EIllegalPath");
    }
    // The service is still there.
    EXPECT_NO_THROW(mClient.RPC(NQ_TString("Load"), NQ_TAny("Preflight/Standard PDF")));
}

}  // namespace
