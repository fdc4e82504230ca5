// The FTP client against the scriptable fake server: login, every command's accepted and
// refused replies, reply reading, the command-line guards, data connections in both modes,
// events, the throttle, aborts and broken transfers.
#include "FTPTestSupport.h"
#include "FakeFTPServer.h"

#include <KelNet/Exception.h>
#include <KelNet/FTPDataOp.h>
#include <KelNet/FTPException.h>
#include <KelSys/FileSpec.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace KelNet;
using namespace ftptest;

namespace {

// An address other than the control peer's, from which the fake server makes the client see a
// foreign data connection in active mode.
constexpr std::uint32_t kLoopbackTwo = 0x7F000002;

// The failure name and code of what `action` throws (an FTPException), or "(none)".
std::pair<std::string, long> FailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const FTPException& e) {
        return {e.name(), e.error()};
    }
    return {"(none)", -1};
}

// Each test gets its own fake server, a notifier that records every event, and a manual clock that
// FreezeClock can install in place of the connection's own.
class FakeServerTest : public ::testing::Test {
protected:
    void Connect(const std::string& user = "alice", const std::string& password = "pw",
                 const std::string& account = "") {
        // The connection's time limit doubles as the connect time limit here, so every fixture
        // connection waits kTestTimeoutMs.
        mConnection.Connect(mServer.Address(), user, password, account, kTestTimeoutMs);
    }
    // State 1 means logged in and 0 means closed, as the login tests check after success and after
    // failure.
    int State() { return ImpOf(mConnection).GetState(); }
    void FreezeClock() { ImpOf(mConnection).SetClock(mClock.Function()); }

    FakeFTPServer mServer;
    RecordingNotifier mNotifier;
    ManualClock mClock;
    // Declared last, so it is destroyed first: the connection closes while the server and the
    // notifier it reports to still exist.
    FTPConnection mConnection{&mNotifier, kTestTimeoutMs};
};

}  // namespace

TEST_F(FakeServerTest, LogsInAndOut) {
    Connect();
    EXPECT_EQ(State(), 1);
    mConnection.Disconnect();
    EXPECT_EQ(State(), 0);
    // The password goes over the wire in clear, and Disconnect adds QUIT after it.
    EXPECT_EQ(mServer.Lines(), (std::vector<std::string>{"USER alice", "PASS pw", "QUIT"}));
    EXPECT_EQ(mNotifier.TransferCodes(), (std::vector<int>{0, 1, 13, 2}));
    // Only the notifier's copy of the PASS command is masked; the wire line above keeps the real
    // password.
    EXPECT_EQ(mNotifier.Texts(kFTPEventCommandSent),
              (std::vector<std::string>{"USER alice", "PASS ****", "QUIT"}));
    // Connect on a connected connection and Disconnect on a closed one do nothing.
    mNotifier.Clear();
    // A second Disconnect on a closed connection must emit no event at all, which the cleared
    // notifier makes easy to check.
    mConnection.Disconnect();
    EXPECT_TRUE(mNotifier.Events().empty());
}

// Each row scripts the greeting and the USER, PASS and ACCT replies, then gives the lines the
// server should see, the expected failure name and code, and the code of the connection's last
// reply.
TEST(FakeServerLogin, Matrix) {
    const struct {
        const char* greeting;
        const char* user;
        const char* pass;
        const char* account;
        const char* acct;
        std::vector<std::string> lines;
        const char* failure;
        long code;
        long lastCode;
    } cases[] = {
        {"220 hi\r\n", "331 pw\r\n", "230 in\r\n", "", "", {"USER u", "PASS p"}, "(none)", -1, 230},
        {"230 in already\r\n",
         "331 pw\r\n",
         "230 in\r\n",
         "",
         "",
         {"USER u", "PASS p"},
         "(none)",
         -1,
         230},
        {"220 hi\r\n", "230 no password\r\n", "", "", "", {"USER u"}, "(none)", -1, 230},
        {"421 busy\r\n", "", "", "", "", {}, "Connect failed", 421, 421},
        {"220 hi\r\n", "530 who\r\n", "", "", "", {"USER u"}, "Login user failed", 530, 530},
        {"220 hi\r\n", "331\r\n", "", "", "", {"USER u"}, "Login user failed", 0, 0},
        {"220 hi\r\n",
         "331 pw\r\n",
         "530 wrong\r\n",
         "",
         "",
         {"USER u", "PASS p"},
         "Login password failed",
         530,
         530},
        {"220 hi\r\n",
         "331 pw\r\n",
         "230 in\r\n",
         "acc",
         "230 ok\r\n",
         {"USER u", "PASS p", "ACCT acc"},
         "(none)",
         -1,
         230},
        // ACCT takes only 230; its reply goes with the exception, the last reply stays PASS's.
        {"220 hi\r\n",
         "331 pw\r\n",
         "230 in\r\n",
         "acc",
         "202 fine\r\n",
         {"USER u", "PASS p", "ACCT acc"},
         "Login account failed",
         202,
         230},
        {"220 hi\r\n",
         "230 in\r\n",
         "",
         "acc",
         "530 no\r\n",
         {"USER u", "ACCT acc"},
         "Login account failed",
         530,
         230},
    };
    // A fresh server and connection per row, so no reply script or login state leaks between
    // cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.greeting) + c.user + c.pass + c.acct);
        FakeFTPServer server;
        server.SetGreeting(c.greeting);
        server.SetReply("USER", c.user);
        server.SetReply("PASS", c.pass);
        server.SetReply("ACCT", c.acct);
        // With no notifier, the test checks only failures, state and wire lines.
        FTPConnection connection(nullptr, kTestTimeoutMs);
        const auto failure = FailureOf(
            [&] { connection.Connect(server.Address(), "u", "p", c.account, kTestTimeoutMs); });
        EXPECT_EQ(failure.first, c.failure);
        EXPECT_EQ(failure.second, c.code);
        // The connection counts as logged in exactly when Connect returned without throwing.
        EXPECT_EQ(ImpOf(connection).GetState(), failure.second == -1 ? 1 : 0);
        EXPECT_EQ(connection.GetLastResponse().GetResponseCode(), c.lastCode);
        // Only a successful login is disconnected, and that sends QUIT.
        if (failure.second == -1) connection.Disconnect();
        auto lines = server.Lines();
        if (!lines.empty() && lines.back() == "QUIT") lines.pop_back();
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(FakeServerTest, AnEmptyPasswordSendsTheLocalAddress) {
    Connect("anonymous", "");
    // An empty password is replaced by "user@" followed by the client's local address, here the
    // loopback the fake server listens on.
    EXPECT_EQ(mServer.Lines()[1], "PASS user@127.0.0.1");
    EXPECT_EQ(mNotifier.Texts(kFTPEventCommandSent)[1], "PASS ****");
}

// For each command, every accepted reply must pass and put the expected wire line on the server.
// The refused reply must raise the named failure, carrying that reply's own code, and must become
// the last response.
TEST_F(FakeServerTest, CommandsAcceptTheirCodesAndNameTheirFailures) {
    Connect();
    std::string dir;
    const struct {
        const char* command;
        std::function<void()> action;
        const char* wire;
        std::vector<std::string> accepted;
        const char* refused;
        const char* failure;
    } cases[] = {
        {"DELE",
         [&] { mConnection.DeleteRemoteFile("a b.txt"); },
         "DELE a b.txt",
         {"250 ok\r\n"},
         "550 no\r\n",
         "DELE command failed"},
        {"CWD",
         [&] { mConnection.ChangeRemoteDirectory("sub"); },
         "CWD sub",
         {"250 ok\r\n"},
         "550 no\r\n",
         "CWD command failed"},
        {"CDUP",
         [&] { mConnection.ChangeRemoteDirectoryUp(); },
         "CDUP",
         {"250 ok\r\n"},
         "200 ok\r\n",
         "CDUP command failed"},
        {"MKD",
         [&] { mConnection.MakeRemoteDirectory("new"); },
         "MKD new",
         {"257 \"new\"\r\n"},
         "250 ok\r\n",
         "MKD command failed"},
        {"PWD",
         [&] { mConnection.GetRemoteDirectory(dir); },
         "PWD",
         {"257 \"/x\"\r\n"},
         "550 no\r\n",
         "PWD command failed"},
        {"RMD",
         [&] { mConnection.RemoveRemoteDirectory("old"); },
         "RMD old",
         {"250 ok\r\n"},
         "257 hm\r\n",
         "RMD command failed"},
        {"RNFR",
         [&] { mConnection.RenameRemoteFile("a", "b"); },
         "RNFR a",
         {"350 go on\r\n", "250 ok\r\n"},
         "550 no\r\n",
         "RNFR command failed"},
        {"RNTO",
         [&] { mConnection.RenameRemoteFile("a", "b"); },
         "RNTO b",
         {"250 ok\r\n"},
         "553 no\r\n",
         "RNTO command failed"},
        {"DELE",
         [&] { mConnection.DeleteRemoteFile("x"); },
         "DELE x",
         {"250 ok\r\n"},
         "250\r\n",
         "DELE command failed"},
    };
    // Cases run in order on one logged-in connection, so each case resets its handler at the end
    // of the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        for (const auto& reply : c.accepted) {
            mServer.SetReply(c.command, reply);
            // Lines are counted first, so the search below looks only at what this call sent.
            // RNFR's search also covers the RNTO sent after it.
            const std::size_t before = mServer.Lines().size();
            EXPECT_EQ(FailureOf(c.action).first, "(none)") << reply;
            const auto lines = mServer.Lines();
            // RenameRemoteFile sends both RNFR and RNTO, so the wire line is looked for anywhere
            // after `before` rather than only at the end.
            EXPECT_NE(std::find(lines.begin() + before, lines.end(), c.wire), lines.end());
        }
        mServer.SetReply(c.command, c.refused);
        const auto failure = FailureOf(c.action);
        EXPECT_EQ(failure.first, c.failure);
        // The expected code is parsed from the scripted reply. For the bare "250\r\n" row it comes
        // out the same way as the connection's, so a code-only reply counts as a refusal for DELE.
        EXPECT_EQ(failure.second, FTPResponse(c.refused).GetResponseCode());
        EXPECT_EQ(mConnection.GetLastResponse().GetResponseData(), c.refused);
        // Clearing the handler puts the server's default answer back for that command before the
        // next case.
        mServer.SetHandler(c.command, nullptr);
    }
    // PWD takes the path between the quotes, spaces included, and ignores the text after the
    // closing quote.
    mServer.SetReply("PWD", "257 \"/home/x y\" is current\r\n");
    mConnection.GetRemoteDirectory(dir);
    EXPECT_EQ(dir, "/home/x y");
    mServer.SetReply("QUIT", "500 stay\r\n");
    // A refused QUIT still throws, but the connection ends closed anyway.
    EXPECT_EQ(FailureOf([&] { mConnection.Disconnect(); }).first, "QUIT command failed");
    EXPECT_EQ(State(), 0);
}

TEST_F(FakeServerTest, CommandLinesAreLimitedAndArgumentsChecked) {
    Connect();
    const std::size_t before = mServer.Lines().size();
    mConnection.DeleteRemoteFile(std::string(506, 'x'));  // "DELE " + 506 = 511
    ASSERT_EQ(mServer.Lines().size(), before + 1);
    const auto tooLong = FailureOf([&] { mConnection.DeleteRemoteFile(std::string(507, 'x')); });
    EXPECT_EQ(tooLong.first, "Command too long");
    // Local refusals like these carry code 0, since no server reply exists for them.
    EXPECT_EQ(tooLong.second, 0);
    // Each of CR, LF and NUL is rejected on its own, including an embedded CR LF that would
    // smuggle a second command.
    for (const std::string& bad : {std::string("a\r\nDELE b"), std::string("a\nb"),
                                   std::string("a\rb"), std::string("a\0b", 3)}) {
        const auto failure = FailureOf([&] { mConnection.DeleteRemoteFile(bad); });
        EXPECT_EQ(failure.first, "Command contains CR, LF or NUL");
        EXPECT_EQ(failure.second, 0);
    }
    // CDUP being the only new line proves that none of the refused commands above were sent, even
    // in part.
    mConnection.ChangeRemoteDirectoryUp();
    const auto lines = mServer.Lines();
    EXPECT_EQ(lines.size(), before + 2);
    EXPECT_EQ(lines.back(), "CDUP");
}

TEST(FakeServerGuards, LoginArgumentsWithLineBreaksSendNothing) {
    FakeFTPServer server;
    // One bad field per row: user, password, then account. Each must be caught before any
    // connection is made.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"u\r\nDELE x", "p", ""}, {"u", "p\n", ""}, {"u", "p", std::string("a\0", 2)}}) {
        FTPConnection connection(nullptr, kTestTimeoutMs);
        const auto failure = FailureOf([&] {
            connection.Connect(server.Address(), args[0], args[1], args[2], kTestTimeoutMs);
        });
        EXPECT_EQ(failure.first, "Command contains CR, LF or NUL");
    }
    // Zero accepted connections shows the argument check runs before the control socket connects.
    EXPECT_EQ(server.Connections(), 0u);
    EXPECT_TRUE(server.Lines().empty());
}

namespace {

// The first reply the server sends, read by a bare control connection.
FTPResponse ReadGreeting(FakeFTPServer& server, std::uint32_t timeout) {
    // A bare implementation object with no owner or notifier: the socket is connected directly and
    // exactly one reply is read, with no login.
    FTPConnectionImp imp(nullptr, nullptr, timeout);
    imp.ControlSocket().Connect(server.Address(), timeout);
    FTPResponse reply;
    imp.ReadResponse(reply);
    return reply;
}

}  // namespace

TEST(FakeServerReplies, AMultiLineReplySplitAnywhereIsReadWhole) {
    const std::string greeting = "220-first\r\n220-second\r\n220 last\r\n";
    // Every split point of the three-line reply is tried. Split 0 stands for byte-by-byte
    // delivery, since a split there would send nothing first.
    for (std::size_t split = 0; split < greeting.size(); ++split) {
        SCOPED_TRACE(split);
        FakeFTPServer server;
        server.SetHandler("<greeting>", [&](FakeSession& session, const std::string&) {
            if (split == 0) {
                // Byte by byte, each byte on its own.
                for (char c : greeting) session.SendAndFlush(std::string(1, c));
                return;
            }
            // The flush pushes the first part out on its own, so the client sees the reply arrive
            // in two pieces.
            session.SendAndFlush(greeting.substr(0, split));
            session.Send(greeting.substr(split));
        });
        const FTPResponse reply = ReadGreeting(server, kTestTimeoutMs);
        EXPECT_EQ(reply.GetResponseCode(), 220);
        // The code and text come from the final "220 " line, while the data keeps all three lines
        // as received.
        EXPECT_EQ(reply.GetResponseText(), "last");
        EXPECT_EQ(reply.GetResponseData(), greeting);
    }
}

TEST(FakeServerReplies, AnUnfinishedMultiLineReplyWaitsForTheTimeLimit) {
    // Three replies that never finish: a line with another code, a "220-" continuation, and
    // nothing after the first line. The client must keep waiting until the 300 ms limit runs out.
    for (const char* greeting :
         {"220-first\r\n221 other\r\n", "220-first\r\n220-\r\n", "220-first\r\n"}) {
        SCOPED_TRACE(greeting);
        FakeFTPServer server;
        server.SetGreeting(greeting);
        try {
            ReadGreeting(server, 300);
            ADD_FAILURE() << "no time-out";
        } catch (const SocketException& e) {
            // The time-out surfaces as a SocketException, not an FTPException.
            EXPECT_EQ(e.error(), kTimeOutErrorCode);
        }
    }
}

TEST(FakeServerReplies, AnEndlessReplyFails) {
    FakeFTPServer server;
    server.SetHandler("<greeting>", [](FakeSession& session, const std::string&) {
        session.Send("220-start\r\n");
        // Up to 2000 continuation lines of 62 bytes each, stopping early once the client has hung
        // up. The client must give up on length long before the server runs out.
        for (int i = 0; i < 2000 && !session.closed; ++i)
            session.Send(std::string(60, 'x') + "\r\n");
    });
    try {
        ReadGreeting(server, kTestTimeoutMs);
        ADD_FAILURE() << "no failure";
    } catch (const ErrorException& e) {
        // The length guard raises an ErrorException with code 0, not a time-out.
        EXPECT_STREQ(e.what(), "FTP reply too long");
        EXPECT_EQ(e.error(), 0);
    }
}

TEST(FakeServerReplies, AMultiLineRefusalCarriesItsLastLine) {
    FakeFTPServer server;
    server.SetReply("USER", "530-no\r\n530 really\r\n");
    FTPConnection connection(nullptr, kTestTimeoutMs);
    const auto failure =
        FailureOf([&] { connection.Connect(server.Address(), "u", "p", "", kTestTimeoutMs); });
    EXPECT_EQ(failure.first, "Login user failed");
    EXPECT_EQ(connection.GetLastResponse().GetResponseCode(), 530);
    // A multi-line refusal keeps its last line's code and text, while GetResponseData holds both
    // lines.
    EXPECT_EQ(connection.GetLastResponse().GetResponseText(), "really");
    EXPECT_EQ(connection.GetLastResponse().GetResponseData(), "530-no\r\n530 really\r\n");
}

TEST_F(FakeServerTest, TextWaitingBeforeACommandIsDrainedAndReported) {
    // The extra "199" line follows the CWD reply, so it sits unread on the control socket until
    // the next command.
    mServer.SetReply("CWD", "250 ok\r\n199 late notice\r\n");
    Connect();
    mConnection.ChangeRemoteDirectory("x");
    // Waiting for the server to log CWD ensures the stray line has been sent before CDUP goes out.
    ASSERT_TRUE(mServer.WaitForLine("CWD x"));
    mConnection.ChangeRemoteDirectoryUp();
    // The stray line is drained before CDUP is sent and reported as unsolicited text, instead of
    // being taken as CDUP's reply.
    EXPECT_EQ(mNotifier.Texts(kFTPEventUnsolicitedText),
              (std::vector<std::string>{"199 late notice\r\n"}));
    // The last response is the server's default CDUP reply, not the drained line.
    EXPECT_EQ(mConnection.GetLastResponse().GetResponseData(), "250 Done\r\n");
}

// The parameter is the passive flag: true runs every transfer test over PASV, false over PORT.
class FakeTransferTest : public FakeServerTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        Connect();
        // The clock is frozen after login and the notifier cleared, so each test sees only its own
        // transfer events and no throttled progress events.
        mConnection.SetPassiveMode(GetParam());
        FreezeClock();
        mNotifier.Clear();
    }
    TempDir mFolder;
};

TEST_P(FakeTransferTest, RetrieveSendsItsEventsInOrder) {
    // 20000 bytes is larger than the buffers used in these tests, so the data arrives over several
    // reads.
    const std::string data = Pattern(20000);
    mServer.SetFileData(data);
    mConnection.GetFile("remote.bin", KelSys::FileSpec(mFolder / "local.bin"));
    EXPECT_EQ(ReadFile(mFolder / "local.bin"), data);
    // The frozen clock lets no throttled progress event through: only the forced flush.
    EXPECT_EQ(mNotifier.TransferCodes(), (std::vector<int>{14, 16, 12, 4, 17, 7}));
    EXPECT_EQ(mNotifier.Texts(kFTPEventOpeningDataConnection),
              (std::vector<std::string>{"remote.bin"}));
    for (const auto& e : mNotifier.Events()) {
        // The total comes from the server's announcement in the 150 reply, before any data
        // arrives.
        if (e.code == kFTPEventReceiveStarted) {
            EXPECT_EQ(e.info.total, 20000u);
        }
        if (e.code == kFTPEventReceiveDone) {
            EXPECT_EQ(e.info.done, 20000u);
            EXPECT_EQ(e.info.total, 20000u);
        }
    }
    const auto lines = mServer.Lines();
    // Each retrieve sends TYPE, then PASV or PORT, then RETR as its last three lines.
    EXPECT_EQ(lines[lines.size() - 3], "TYPE I");
    EXPECT_EQ(lines.back(), "RETR remote.bin");
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 4), GetParam() ? "PASV" : "PORT");
}

TEST_P(FakeTransferTest, StoreListAndTextType) {
    const std::string data = Pattern(70000);
    WriteFile(mFolder / "up.bin", data);
    std::string remote = "up.bin";
    // With false, STOR is used and the remote name passed in comes back unchanged.
    mConnection.PutFile(KelSys::FileSpec(mFolder / "up.bin"), remote, false);
    EXPECT_EQ(mServer.Stored(), data);
    EXPECT_EQ(remote, "up.bin");
    EXPECT_EQ(mNotifier.TransferCodes(), (std::vector<int>{14, 16, 11, 3, 15, 17, 5}));
    for (const auto& e : mNotifier.Events())
        if (e.code == kFTPEventSendDone) {
            EXPECT_EQ(e.info.done, 70000u);
        }

    mNotifier.Clear();
    // With true, STOU is sent with no name argument.
    mConnection.PutFile(KelSys::FileSpec(mFolder / "up.bin"), remote, true);
    EXPECT_EQ(mServer.Lines().back(), "STOU");

    // The chosen type applies to later transfers, listings included, as the TYPE A line checked
    // below shows.
    mConnection.SetTransferType(kFTPTransferASCII);
    mServer.SetListing("total 1\r\n-rw-r--r--   1 o g 3 Jan 15 10:30 a b.txt\r\n");
    mNotifier.Clear();
    // The listing's name with a space survives parsing, and the listing uses the same event
    // sequence as a retrieve.
    const auto entries = mConnection.GetList("");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].GetName(), "a b.txt");
    EXPECT_EQ(mNotifier.TransferCodes(), (std::vector<int>{14, 16, 12, 4, 17, 7}));
    const auto lines = mServer.Lines();
    // An empty path still sends "LIST " with its trailing space.
    EXPECT_EQ(lines.back(), "LIST ");
    EXPECT_EQ(lines[lines.size() - 3], "TYPE A");
}

TEST_P(FakeTransferTest, AnEmptyFileAndAnEmptyListing) {
    // The old local file must be replaced by an empty one, not left in place.
    WriteFile(mFolder / "local.bin", "old content");
    mServer.SetFileData("");
    mConnection.GetFile("empty", KelSys::FileSpec(mFolder / "local.bin"));
    EXPECT_TRUE(std::filesystem::exists(mFolder / "local.bin"));
    EXPECT_EQ(ReadFile(mFolder / "local.bin"), "");
    // An empty listing yields no entries and no error.
    EXPECT_TRUE(mConnection.GetList("dir").empty());
}

TEST_P(FakeTransferTest, RefusalsOfTheTransferStepsFailWithEvent19) {
    const struct {
        const char* command;
        const char* reply;
        const char* failure;
    } cases[] = {
        {"TYPE", "504 no\r\n", "TYPE command failed"},
        {"PASV", "500 no\r\n", "PASV command failed"},
        {"PORT", "500 no\r\n", "PORT command failed"},
        {"RETR", "550 missing\r\n", "RETR command failed"},
        {"LIST", "450 busy\r\n", "LIST command failed"},
        {"STOR", "553 denied\r\n", "STOR command failed"},
        {"STOU", "502 no\r\n", "STOU command failed"},
        {"PASV", "227 Entering Passive Mode (1,2,3)\r\n", "PASV response contains bad address"},
    };
    WriteFile(mFolder / "up.bin", "x");
    for (const auto& c : cases) {
        // PASV rows run only in passive mode and PORT rows only in active mode; TYPE and the
        // transfer commands run in both.
        if ((std::string(c.command) == "PASV") != GetParam() && std::string(c.command) != "TYPE" &&
            (std::string(c.command) == "PASV" || std::string(c.command) == "PORT"))
            continue;
        SCOPED_TRACE(c.command);
        mServer.SetReply(c.command, c.reply);
        mNotifier.Clear();
        // LIST, STOR and STOU have their own calls; every other row, TYPE, PASV and PORT included,
        // goes through a plain retrieve.
        const auto failure = FailureOf([&] {
            const std::string command = c.command;
            std::string remote = "up.bin";
            if (command == "LIST")
                mConnection.GetList("");
            else if (command == "STOR")
                mConnection.PutFile(KelSys::FileSpec(mFolder / "up.bin"), remote, false);
            else if (command == "STOU")
                mConnection.PutFile(KelSys::FileSpec(mFolder / "up.bin"), remote, true);
            else
                mConnection.GetFile("f", KelSys::FileSpec(mFolder / "f"));
        });
        EXPECT_EQ(failure.first, c.failure);
        // Open reports its failure; closing a passive data connection that is already open
        // follows (15, 17).
        auto codes = mNotifier.TransferCodes();
        // A trailing (15, 17) pair is dropped, so the failure event must be the last one left.
        if (codes.size() >= 2 && codes.back() == 17) codes.resize(codes.size() - 2);
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.back(), 19);
        // The handler is cleared so the refusal does not affect the next row.
        mServer.SetHandler(c.command, nullptr);
    }
}

TEST_P(FakeTransferTest, ABadClosingReplyFailsTheTransfer) {
    mServer.SetFileData("abc");
    // The data arrives in full and then the server reports an error; the closing reply alone
    // decides the outcome.
    mServer.SetHandler("RETR", [](FakeSession& session, const std::string&) {
        session.Send("150 go\r\n");
        const int fd = session.OpenData();
        session.SendAll(fd, "abc");
        ::close(fd);
        session.Send("451 Local error\r\n");
    });
    const auto failure =
        FailureOf([&] { mConnection.GetFile("f", KelSys::FileSpec(mFolder / "f")); });
    EXPECT_EQ(failure.first, "Retrieve transfer failed");
    EXPECT_EQ(failure.second, 451);
    // The transfer ends with 8 instead of the 7 of a successful retrieve, after the usual close
    // (17).
    EXPECT_EQ(mNotifier.TransferCodes(), (std::vector<int>{14, 16, 12, 4, 17, 8}));
    // The connection goes on.
    mServer.SetHandler("RETR", nullptr);
    // A failed closing reply leaves the control connection in step for the next transfer.
    mConnection.GetFile("f", KelSys::FileSpec(mFolder / "f"));
    EXPECT_EQ(ReadFile(mFolder / "f"), "abc");
}

TEST_P(FakeTransferTest, FileExistsAnswersFromTheRetrReply) {
    mServer.SetFileData("abc");
    // FileExists runs a retrieve and judges by the RETR reply. The shown cases treat only the 550
    // as absent; the 450 busy reply counts as present.
    EXPECT_TRUE(mConnection.FileExists("there"));
    mServer.SetReply("RETR", "550 No such file\r\n");
    EXPECT_FALSE(mConnection.FileExists("missing"));
    mServer.SetReply("RETR", "450 Busy\r\n");
    EXPECT_TRUE(mConnection.FileExists("busy"));
    // A failure before RETR is answered is no answer.
    mServer.SetReply("TYPE", "550 No\r\n");
    // A refusal before RETR, here of TYPE, is thrown, not turned into false.
    EXPECT_EQ(FailureOf([&] { mConnection.FileExists("x"); }).first, "TYPE command failed");
    mServer.SetHandler("TYPE", nullptr);
    mServer.SetHandler("RETR", nullptr);
    EXPECT_TRUE(mConnection.FileExists("there"));
    mConnection.Disconnect();
    // Without a connection, FileExists throws instead of answering false.
    EXPECT_EQ(FailureOf([&] { mConnection.FileExists("x"); }).first, "No FTP connection");
}

TEST_P(FakeTransferTest, LocalFileFailures) {
    // A directory at the target path makes the delete-before-create step fail.
    std::filesystem::create_directory(mFolder / "adir");
    const struct {
        std::function<void()> action;
        const char* failure;
    } cases[] = {
        {[&] { mConnection.GetFile("f", KelSys::FileSpec()); }, "Local file spec not valid"},
        {[&] { mConnection.GetFile("f", KelSys::FileSpec(mFolder / "adir")); },
         "Could not delete local file"},
        {[&] { mConnection.GetFile("f", KelSys::FileSpec(mFolder / "no" / "f")); },
         "Could not create local file"},
        {[&] {
             std::string remote = "r";
             mConnection.PutFile(KelSys::FileSpec(), remote, false);
         },
         "Local file spec not valid"},
        {[&] {
             std::string remote = "r";
             mConnection.PutFile(KelSys::FileSpec(mFolder / "missing"), remote, false);
         },
         "Could not open local file"},
    };
    // Server data is set so that any retrieve that got past the local checks would still succeed.
    mServer.SetFileData("abc");
    for (const auto& c : cases) {
        const auto failure = FailureOf(c.action);
        EXPECT_EQ(failure.first, c.failure);
        // Local failures carry code 0, like the other checks that fail before the server answers.
        EXPECT_EQ(failure.second, 0);
        // The connection stays usable.
        mConnection.ChangeRemoteDirectory("x");
    }
}

// The names make the two runs show up as Passive and Active in the test output.
INSTANTIATE_TEST_SUITE_P(Modes, FakeTransferTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

TEST_F(FakeServerTest, PassiveDataGoesToTheControlPeerWhateverTheReplyNames) {
    Connect();
    // The passive reply names another address. The data must still arrive, so the client connects
    // to the control peer's address and uses only the reply's port.
    mServer.SetPassiveHost("127,0,0,2");
    mServer.SetFileData("data");
    TempDir folder;
    mConnection.GetFile("f", KelSys::FileSpec(folder / "f"));
    EXPECT_EQ(ReadFile(folder / "f"), "data");
    mServer.SetPassiveHost("10,1,2,3");
    mConnection.GetFile("f", KelSys::FileSpec(folder / "g"));
    EXPECT_EQ(ReadFile(folder / "g"), "data");
}

TEST_F(FakeServerTest, ActiveModeAcceptsOnlyTheControlPeer) {
    Connect();
    mConnection.SetPassiveMode(false);
    std::atomic<bool> foreignClosed{false};
    mServer.SetHandler("RETR", [&](FakeSession& session, const std::string&) {
        session.Send("150 go\r\n");
        // The server first makes a connection from a foreign address, which the client must close,
        // then connects from the control peer.
        foreignClosed = session.ClientClosesConnectionFrom(kLoopbackTwo);
        const int fd = session.OpenData();
        session.SendAll(fd, "from the server");
        ::close(fd);
        session.Send("226 done\r\n");
    });
    TempDir folder;
    mConnection.GetFile("f", KelSys::FileSpec(folder / "f"));
    EXPECT_TRUE(foreignClosed.load());
    // Only the control peer's data arrives in the file.
    EXPECT_EQ(ReadFile(folder / "f"), "from the server");
}

TEST_F(FakeServerTest, ActiveModeWaitsNoLongerThanTheConnectionTimeLimit) {
    FTPConnection connection(&mNotifier, kTestTimeoutMs);
    // The 300 passed to Connect becomes the connection time limit, while the general time limit
    // from the constructor stays as it was.
    connection.Connect(mServer.Address(), "u", "p", "", 300);
    EXPECT_EQ(connection.GetConnectionTimeout(), 300u);
    EXPECT_EQ(connection.GetTimeout(), kTestTimeoutMs);
    connection.SetPassiveMode(false);
    // The 150 promises data but no data connection ever comes, so the active-mode accept must time
    // out after the 300 ms limit.
    mServer.SetReply("RETR", "150 never connecting\r\n");
    mNotifier.Clear();
    TempDir folder;
    try {
        connection.GetFile("f", KelSys::FileSpec(folder / "f"));
        FAIL() << "no time-out";
    } catch (const SocketException& e) {
        EXPECT_EQ(e.error(), kTimeOutErrorCode);
    }
    // The time-out is reported as a failed open (19) before it propagates.
    EXPECT_EQ(mNotifier.TransferCodes().back(), 19);
}

TEST_F(FakeServerTest, AbortFromAnotherThreadEndsAStalledRetrieve) {
    Connect();
    // Every progress event gets through, so the test learns of the first bytes from the
    // notifier (the transfer's own progress belongs to the reading thread).
    auto ticks = std::make_shared<std::atomic<std::uint32_t>>(0);
    // Each clock read moves on by 1000 ms, more than the 500 ms throttle interval, so no progress
    // event is held back.
    ImpOf(mConnection).SetClock([ticks] { return ticks->fetch_add(1000); });
    mServer.SetHandler("RETR", [](FakeSession& session, const std::string&) {
        // The announced million bytes never come; the server sends 100 and then waits for the
        // client to close the data connection.
        session.Send("150 go (1000000 bytes)\r\n");
        const int fd = session.OpenData();
        session.SendAll(fd, std::string(100, 'x'));
        session.WaitForDataClose(fd);
        ::close(fd);
        session.Send("426 Transfer aborted\r\n");
    });
    mNotifier.Clear();
    FTPRetrieveOp retrieve(mConnection, "big", ProgressInfo());
    retrieve.Open();
    std::atomic<bool> aborted{false};
    std::atomic<std::size_t> received{0};
    // Receive blocks once the 100 bytes are used up, and Abort from the main thread must wake it
    // with SocketUserAbortedException.
    std::thread reader([&] {
        try {
            char buffer[4096];
            for (;;) {
                const std::size_t n = retrieve.Receive(buffer, sizeof buffer);
                if (n == 0) break;
                received += n;
            }
        } catch (const SocketUserAbortedException&) {
            aborted = true;
        }
    });
    std::uint64_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polling the notifier gives the progress seen by the reading thread. The 30 s deadline keeps
    // a broken client from hanging the test.
    while (seen < 100 && std::chrono::steady_clock::now() < deadline) {
        for (const auto& e : mNotifier.Events())
            if (e.code == kFTPEventReceiveProgress) seen = e.info.done;
        std::this_thread::yield();
    }
    // Abort(true) is the quiet form: the server's 426 is read and dropped without raising an
    // error.
    retrieve.Abort(true);
    reader.join();
    EXPECT_TRUE(aborted.load());
    EXPECT_EQ(received.load(), 100u);
    auto codes = mNotifier.TransferCodes();
    // Repeated progress events (4) are collapsed, since how many there are depends on how the 100
    // bytes were split.
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    EXPECT_EQ(codes, (std::vector<int>{14, 16, 12, 4, 18}));
    // The 426 was read and dropped; the next command gets its own answer.
    mConnection.ChangeRemoteDirectory("next");
    // 250 shows the 426 was taken off the control socket rather than being read as CWD's reply.
    EXPECT_EQ(mConnection.GetLastResponse().GetResponseCode(), 250);
}

TEST_F(FakeServerTest, AStoreIntoAClosedDataConnectionFails) {
    Connect();
    mServer.SetHandler("STOR", [](FakeSession& session, const std::string&) {
        session.Send("150 go\r\n");
        const int fd = session.OpenData();
        ::close(fd);
        session.Send("552 Quota exceeded\r\n");
    });
    TempDir folder;
    // 16 MiB keeps the writes going after the server has closed the data connection.
    WriteFile(folder / "big", Pattern(16 * 1024 * 1024));
    std::string remote = "big";
    mNotifier.Clear();
    EXPECT_THROW(mConnection.PutFile(KelSys::FileSpec(folder / "big"), remote, false),
                 SocketException);
    // The send failure (19), then the closing of the object reads the server's refusal (6).
    const auto codes = mNotifier.TransferCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 19), codes.end());
    // The send failure is reported (19), and the closing of the object afterwards reads the 552
    // and ends with 6.
    EXPECT_EQ(codes.back(), 6);
    mConnection.ChangeRemoteDirectory("still here");
    EXPECT_EQ(mConnection.GetLastResponse().GetResponseCode(), 250);
}

TEST_F(FakeServerTest, OpenNeedsAConnection) {
    mNotifier.Clear();
    // No Connect has been called, so Open must refuse.
    FTPRetrieveOp retrieve(mConnection, "f", ProgressInfo());
    const auto failure = FailureOf([&] { retrieve.Open(); });
    EXPECT_EQ(failure.first, "No FTP connection");
    EXPECT_EQ(failure.second, 0);
    // A single failure event (19) and nothing else, since no data connection was ever attempted.
    EXPECT_EQ(mNotifier.TransferCodes(), (std::vector<int>{19}));
}

TEST_F(FakeServerTest, AbortWithoutQuietReadsTheReplyItself) {
    Connect();
    // The frozen clock keeps the event list to the forced events only, so the expected sequence is
    // fixed.
    FreezeClock();
    mServer.SetHandler("RETR", [](FakeSession& session, const std::string&) {
        session.Send("150 go\r\n");
        const int fd = session.OpenData();
        session.SendAll(fd, std::string(10, 'x'));
        session.WaitForDataClose(fd);
        ::close(fd);
        session.Send("426 aborted\r\n");
    });
    mNotifier.Clear();
    {
        FTPRetrieveOp retrieve(mConnection, "f", ProgressInfo());
        retrieve.Open();
        char buffer[4];
        // Only 4 of the 10 bytes are asked for, so the transfer is still running when it is
        // aborted.
        EXPECT_EQ(retrieve.Receive(buffer, sizeof buffer), 4u);
        retrieve.Abort(false);
        // `done` counts only the 4 bytes handed to the caller, not what is still buffered.
        EXPECT_EQ(retrieve.GetProgress().done, 4u);
    }
    EXPECT_EQ(mNotifier.TransferCodes(), (std::vector<int>{14, 16, 12, 4, 18}));
    // After Abort(false), the connection's last response is still the 150 from the open, not the
    // server's 426.
    EXPECT_EQ(mConnection.GetLastResponse().GetResponseCode(), 150);
}

TEST(FTPThrottle, ProgressEventsAtMostOncePerIntervalForcedOnesAlways) {
    RecordingNotifier notifier;
    ManualClock clock;
    // A bare implementation object with the recording notifier: Notify is called directly, with no
    // server.
    FTPConnectionImp imp(nullptr, &notifier, kTestTimeoutMs);
    imp.SetClock(clock.Function());
    const ProgressInfo info("f", 10, 1);
    // Sets the manual clock, then sends one event; `force` bypasses the throttle.
    auto at = [&](std::uint32_t now, int event, bool force) {
        clock.now->store(now);
        imp.Notify(event, info, force);
    };
    at(1000, kFTPEventReceiveProgress, false);  // 0 ms after the start: dropped
    at(1500, kFTPEventReceiveProgress, false);  // exactly 500: dropped
    // Dropped at 0 and 500 ms, delivered at 501: an unforced event needs strictly more than 500 ms
    // since the last delivered one.
    at(1501, kFTPEventReceiveProgress, false);  // delivered
    at(1700, kFTPEventSendProgress, false);     // dropped
    // Forced events always pass and reset the reference time, so 2200 (400 ms later) is dropped
    // and 2301 (501 ms later) is delivered.
    at(1800, kFTPEventReceiveStarted, true);    // forced, restarts the count
    at(2200, kFTPEventReceiveProgress, false);  // 400 after the forced one: dropped
    at(2301, kFTPEventReceiveProgress, false);  // delivered
    at(2301, kFTPEventDataConnectionClosed, true);
    std::vector<int> codes;
    for (const auto& e : notifier.Events()) codes.push_back(e.code);
    EXPECT_EQ(codes, (std::vector<int>{4, 12, 4, 17}));
    // The clock wraps: differences still count.
    clock.now->store(0xFFFFFF00u);
    imp.Notify(kFTPEventReceiveStarted, info, true);
    at(0x00000200u, kFTPEventReceiveProgress, false);
    EXPECT_EQ(notifier.Events().back().code, 4);
    // Six events: the four above, the forced start, and the progress event after the wrap.
    EXPECT_EQ(notifier.Events().size(), 6u);
}

TEST_F(FakeServerTest, TotalsFollowTheAnnouncementTheDataAndTheCaller) {
    Connect();
    // Announced 1000, delivered 1500: the total grows with the data.
    mServer.SetHandler("RETR", [](FakeSession& session, const std::string&) {
        session.Send("150 Opening (1000 bytes)\r\n");
        const int fd = session.OpenData();
        session.SendAll(fd, std::string(1500, 'r'));
        ::close(fd);
        session.Send("226 done\r\n");
    });
    TempDir folder;
    {
        // The caller's text and numbers are replaced on Open: the text by the remote name and the
        // total by the size announced in the 150 reply.
        FTPRetrieveOp retrieve(mConnection, "f", ProgressInfo("ignored", 7, 7));
        retrieve.Open();
        EXPECT_EQ(retrieve.GetProgress().text, "f");
        EXPECT_EQ(retrieve.GetProgress().total, 1000u);
        retrieve.ReceiveFile(KelSys::FileSpec(folder / "f"));
        // 1500 bytes beat the announced 1000, so the total is raised to match the data.
        EXPECT_EQ(retrieve.GetProgress().total, 1500u);
        EXPECT_EQ(retrieve.GetProgress().done, 1500u);
        // The server ended the data and its reply was read: Close reads nothing more.
        const std::size_t lines = mServer.Lines().size();
        // ReceiveFile already read the closing reply, so Close sends nothing and the line count
        // stays the same.
        retrieve.Close();
        EXPECT_EQ(mServer.Lines().size(), lines);
    }
    mConnection.ChangeRemoteDirectory("after");
    EXPECT_EQ(mConnection.GetLastResponse().GetResponseCode(), 250);

    WriteFile(folder / "up", std::string(3000, 'u'));
    {
        // A caller's total of 0 becomes the file's length.
        FTPStoreOp store(mConnection, "up", false, ProgressInfo());
        store.Open();
        store.SendFile(KelSys::FileSpec(folder / "up"));
        EXPECT_EQ(store.GetProgress().total, 3000u);
        store.Close();
    }
    {
        // A caller's total stays until the data passes it.
        FTPStoreOp store(mConnection, "up", false, ProgressInfo("", 5000, 0));
        store.Open();
        store.SendFile(KelSys::FileSpec(folder / "up"));
        EXPECT_EQ(store.GetProgress().total, 5000u);
        store.Send("abc", 3);
        EXPECT_EQ(store.GetProgress().total, 5000u);
        store.Close();
        // Both SendFile and Send write to the same STOR, so the server holds the file followed by
        // "abc".
        EXPECT_EQ(mServer.Stored(), std::string(3000, 'u') + "abc");
    }
    {
        // With a total of 10, sending 16 bytes pushes the total up to 16, equal to done.
        FTPStoreOp store(mConnection, "up", false, ProgressInfo("", 10, 0));
        store.Open();
        store.Send("0123456789abcdef", 16);
        EXPECT_EQ(store.GetProgress().total, 16u);
        EXPECT_EQ(store.GetProgress().done, 16u);
        store.Close();
    }
}
