/*
 * Runs NQM clients, servers and the locator in one process over loopback, checking the call forms,
 * remote exceptions, lookups, restarts, malformed frames, tracing, idle and connection callbacks,
 * call time limits and abandonment, and the nqm_net wait helpers. Processor picks a method by the
 * request's M entry; RunningServer runs a server's EventLoop on an async task and stops it with
 * Shutdown. The NQMWareRpc fixture starts a locator on a free port for each test and publishes it.
 * EarlyPolls puts a scripted poll in front of the system's, so tests can show that waits and sends
 * keep going until their deadline.
 */
#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_Net.h>
#include <NQMWare/NQM_TClient.h>
#include <NQMWare/NQM_TLocator.h>
#include <NQMWare/NQM_TServer.h>
#include <nqtypes/nqtypes.h>

#include "SilentLocator.h"
#include "StallingService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <typeinfo>
#include <vector>

namespace {

// The request is a dictionary with the method under M and arguments under P1, P2 and so on;
// unknown methods throw with the method name as data, which the exception test checks.
void Processor(NQM_TServer& server, const NQ_TDict& request, NQ_TAny& answer, void*) {
    const NQ_TString& m = NQ_DYNAMIC_CAST(NQ_TString, request["M"]);
    if (m == "EchoRequest") {
        answer = NQ_TAny(request);
    } else if (m == "Echo") {
        answer = request["P1"];
    } else if (m == "Throw") {
        NQ_THROW(TK_ENoSuchTicket("No such ticket", request["P1"]));
    } else if (m == "ThrowStd") {
        throw std::runtime_error("plain failure");
    } else if (m == "Stop") {
        // Shutdown is asked for first, yet an answer is still set, so the caller gets 1 before the
        // loop ends.
        server.Shutdown();
        answer = NQ_TAny(1);
    } else {
        NQ_THROW(NQ_EException("No such method", NQ_TAny(m)));
    }
}

class RunningServer {
public:
    // mOwned is declared before mServer, so it is built first and mServer can bind to it; a custom
    // server is not owned and must outlive this object, and `name` is ignored for it.
    explicit RunningServer(const char* name, NQM_TServer* custom = nullptr)
        : mOwned(custom ? nullptr : new NQM_TServer(NQ_TString(name))),
          mServer(custom ? *custom : *mOwned) {
        mServer.SetProcessor(&Processor, nullptr);
        mDone = std::async(std::launch::async, [this] { mServer.EventLoop(); });
    }
    ~RunningServer() { Stop(); }
    // Returns at once once the future is invalid, so calling it again, or from the destructor
    // after an explicit Stop, does nothing.
    void Stop() {
        if (!mDone.valid()) return;
        mServer.Shutdown();
        mDone.wait();
        mDone = {};
    }
    // True when EventLoop returned within the time.
    bool Ended(std::chrono::milliseconds within) {
        // After Stop the future is invalid, so this answers false.
        return mDone.valid() && mDone.wait_for(within) == std::future_status::ready;
    }
    NQM_TServer& Server() { return mServer; }

private:
    std::unique_ptr<NQM_TServer> mOwned;
    NQM_TServer& mServer;
    std::future<void> mDone;
};

class NQMWareRpc : public ::testing::Test {
protected:
    void SetUp() override {
        mLocator = std::make_unique<NQM_TLocator>(0);
        NQM_SetLocatorPort(mLocator->Port());
    }
    void TearDown() override {
        mLocator.reset();
        NQM_SetLocatorPort(0);
    }
    template <class F>
    static bool WaitFor(F f, int ms = 3000) {
        for (int i = 0; i < ms / 10; ++i) {
            if (f()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return f();
    }
    std::unique_ptr<NQM_TLocator> mLocator;
};

TEST_F(NQMWareRpc, EveryCallFormReachesTheServiceByName) {
    RunningServer s("TestService");
    ASSERT_TRUE(s.Server().IsRegistered());
    NQM_TClient c;
    c.Connect("", "TestService", 0, NQM_TClient::kLocateByName);
    EXPECT_EQ(c.EndpointPort(), s.Server().Port());

    // answers[n] is sent with the first n arguments, so its echoed request holds M plus P1..Pn,
    // e.g. n = 2 gives M, P1, P2 and Entries 3.
    const NQ_TAny a1(static_cast<uint16_t>(1)), a2("two"), a3(NQ_TList{NQ_TAny(3)}), a4(4.5);
    const std::vector<NQ_TAny> answers = {
        c.RPC("EchoRequest"), c.RPC("EchoRequest", a1), c.RPC("EchoRequest", a1, a2),
        c.RPC("EchoRequest", a1, a2, a3), c.RPC("EchoRequest", a1, a2, a3, a4)};
    const NQ_TAny* args[] = {&a1, &a2, &a3, &a4};
    for (std::size_t n = 0; n < answers.size(); ++n) {
        const NQ_TDict& r = NQ_DYNAMIC_CAST(NQ_TDict, answers[n]);
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, r["M"]), "EchoRequest");
        EXPECT_EQ(r.Entries(), n + 1);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_TRUE(r[NQ_TString::Format("P%zu", i + 1)] == *args[i]);
        }
    }
    // A request given as a dictionary travels as it is, extra keys such as ElemType included; the
    // two-argument form writes the answer into `into`.
    NQ_TDict req;
    req["M"] = "EchoRequest";
    req["ElemType"] = "job";
    req["P1"] = NQ_TAny(NQ_TURL::LocalToURL("/x"));
    EXPECT_TRUE(c.RPC(req) == NQ_TAny(req));
    NQ_TAny into;
    c.RPC(req, into);
    EXPECT_TRUE(into == NQ_TAny(req));
}

TEST_F(NQMWareRpc, RemoteTicketExceptionArrivesAsItsOwnClass) {
    RunningServer s("TestService");
    NQM_TClient c(NQ_TString(), "TestService");
    try {
        c.RPC("Throw", NQ_TAny("T/N"));
        FAIL() << "no exception";
    } catch (const TK_ENoSuchTicket& e) {
        EXPECT_EQ(e.NQ_Message(), "No such ticket");
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, e.NQ_Data()), "T/N");
        // The file and line of the throw in this file's Processor travel with the exception.
        EXPECT_GT(e.NQ_ExceptionLine(), 0);
        EXPECT_NE(e.NQ_ExceptionFile().Utf8().find("RpcTest.cpp"), std::string::npos);
    }
    // The same remote exception can also be caught as a base class.
    EXPECT_THROW(c.RPC("Throw"), TK_ETicketException);
    EXPECT_THROW(c.RPC("Throw"), NQ_EException);
    try {
        c.RPC("ThrowStd");
        FAIL();
    } catch (const NQ_EException& e) {
        // A standard exception arrives as a plain NQ_EException whose message is the text it was
        // thrown with.
        EXPECT_STREQ(e.ClassName(), "NQ_EException");
        EXPECT_EQ(e.NQ_Message(), "plain failure");
    }
    try {
        c.RPC("Nope");
        FAIL();
    } catch (const NQ_EException& e) {
        EXPECT_EQ(e.NQ_Message(), "No such method");
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, e.NQ_Data()), "Nope");
    }
    // The connection stays usable after remote exceptions.
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, c.RPC("Echo", NQ_TAny(9))).Value(), 9);
}

TEST_F(NQMWareRpc, LocateKnownAndUnknownNames) {
    RunningServer s("TaskManager");
    NQM_TClient loc;
    // Connects straight to the locator's port and calls Locate, whose answer is a dictionary
    // carrying the port.
    loc.Connect("127.0.0.1", NQM_LocatorPort());
    const NQ_TAny where =
        loc.RPC("Locate", NQ_TAny("TaskManager"), NQ_TAny(static_cast<uint16_t>(0)),
                NQ_TAny(static_cast<uint8_t>(2)));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TUInt16, NQ_DYNAMIC_CAST(NQ_TDict, where)["Port"]).Value(),
              s.Server().Port());
    EXPECT_THROW(loc.RPC("Locate", NQ_TAny("ElemServer"), NQ_TAny(static_cast<uint16_t>(0)),
                         NQ_TAny(static_cast<uint8_t>(2))),
                 NQ_EException);
    NQM_TClient c;
    EXPECT_THROW(c.Connect("", "ElemServer", 0, NQM_TClient::kLocateByName), NQ_EException);
    EXPECT_THROW(c.RPC("Echo"), NQ_EException);
    // Only TaskManager is registered; the failed lookups added nothing to the table.
    EXPECT_EQ(mLocator->Services().Entries(), 1u);
}

TEST_F(NQMWareRpc, ShutdownInsideACommandStillAnswers) {
    RunningServer s("DovelServer");
    NQM_TClient c(NQ_TString(), "DovelServer");
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, c.RPC("Stop")).Value(), 1);
    EXPECT_TRUE(s.Ended(std::chrono::milliseconds(3000)));
}

TEST_F(NQMWareRpc, RestartedServiceAnswersTheSameClient) {
    auto first = std::make_unique<RunningServer>("TicketServer");
    NQM_TClient c(NQ_TString(), "TicketServer");
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, c.RPC("Echo", NQ_TAny(1))).Value(), 1);
    const uint16_t oldPort = c.EndpointPort();
    // Destroying the RunningServer shuts its server down and ends its loop.
    first.reset();
    // Down: the next call fails, and so does every call until it is back.
    EXPECT_THROW(c.RPC("Echo", NQ_TAny(2)), NQ_EException);
    RunningServer second("TicketServer");
    ASSERT_TRUE(WaitFor([&] { return second.Server().IsRegistered(); }));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, c.RPC("Echo", NQ_TAny(3))).Value(), 3);
    EXPECT_EQ(c.EndpointPort(), second.Server().Port());
    // The client looked the name up again and moved to the second server's port.
    EXPECT_NE(c.EndpointPort(), oldPort);
}

TEST_F(NQMWareRpc, ServerRegistersAgainWhenTheLocatorComesBack) {
    RunningServer s("CFS");
    const uint16_t port = mLocator->Port();
    // Destroying the locator unregisters the server; a new locator on the same port gets it back
    // with no step from the test.
    mLocator.reset();
    ASSERT_TRUE(WaitFor([&] { return !s.Server().IsRegistered(); }));
    mLocator = std::make_unique<NQM_TLocator>(port);
    ASSERT_TRUE(WaitFor([&] { return s.Server().IsRegistered(); }));
    NQM_TClient c(NQ_TString(), "CFS");
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, c.RPC("Echo", NQ_TAny("back"))), "back");
}

TEST_F(NQMWareRpc, MalformedFrameClosesOnlyThatConnection) {
    RunningServer s("TestService");
    NQM_TClient good(NQ_TString(), "TestService");
    const std::vector<std::string> garbage = {
        std::string("\xff\xff\xff\x7f", 4),       // too large
        std::string("\x00\x00\x00\x00", 4),       // empty frame
        std::string("\x05\x00\x00\x00QQQQQ", 9),  // not a value
        std::string("\x03\x00\x00\x00"
                    "A\x01\x01",
                    7),  // answer sent to a server
    };
    // Each bad frame goes over its own raw connection; recv returning 0 means the server closed it
    // in order without answering, and the 3 s poll limit keeps a silent server from hanging the
    // test.
    for (const auto& g : garbage) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(s.Server().Port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(send(fd, g.data(), g.size(), MSG_NOSIGNAL), static_cast<ssize_t>(g.size()));
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 3000), 1);
        char buf[16];
        EXPECT_EQ(recv(fd, buf, sizeof buf, 0), 0);  // closed, nothing answered
        close(fd);
    }
    // The client connected before the bad frames still gets answers.
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, good.RPC("Echo", NQ_TAny(5))).Value(), 5);
}

class TracingServer : public NQM_TServer {
public:
    TracingServer() : NQM_TServer(NQ_TString("LogonServer")) {}
    // Keeps only lines at or below the current debug level; mLines has no lock.
    void DBG_Type(int level, const NQ_TString& text) override {
        if (level <= GetDebugLevel()) mLines.push_back(text.Utf8());
    }
    std::vector<std::string> mLines;  // read after the loop ended
};

TEST_F(NQMWareRpc, TracesNeverShowALogonPassword) {
    TracingServer server;
    server.SetDebugLevel(5);
    {
        // The name is ignored since the custom server is passed in; leaving this block stops the
        // loop before mLines is read.
        RunningServer s("", &server);
        NQM_TClient c(NQ_TString(), "LogonServer");
        NQ_TDict logon;
        logon["M"] = "Logon";
        logon["P1"] = "joe@host";
        logon["P2"] = "s3cr3t-pw";
        // Processor knows no Logon method, so the call throws; only the traces matter here.
        EXPECT_THROW(c.RPC(logon), NQ_EException);
    }
    bool traced = false;
    for (const auto& l : server.mLines) {
        EXPECT_EQ(l.find("s3cr3t-pw"), std::string::npos) << l;
        // At least one Logon trace must show the masked form.
        if (l.find("Logon") != std::string::npos && l.find("***") != std::string::npos)
            traced = true;
    }
    EXPECT_TRUE(traced);
}

TEST_F(NQMWareRpc, LargeDictionaryTravels) {
    RunningServer s("TestService");
    NQM_TClient c(NQ_TString(), "TestService");
    NQ_TDict big;
    // 1000 entries named k0000 to k0999, each a 1000-character string, about 1 MB in one request
    // and again in its answer.
    for (int i = 0; i < 1000; ++i)
        big[NQ_TString::Format("k%04d", i)] = NQ_TAny(std::string(1000, 'x'));
    const NQ_TAny back = c.RPC("Echo", NQ_TAny(big));
    EXPECT_TRUE(back == NQ_TAny(big));
}

class CountingServer : public NQM_TServer {
public:
    CountingServer() : NQM_TServer(NQ_TString("Counting")) {}
    // Counts each idle timeout of the loop; ConnectionAdded keeps the peer address of the last
    // connection.
    void HandleEvent() override { ++mIdle; }
    void ConnectionAdded(uint32_t id) override {
        ++mAdded;
        mPeer = PeerAddress(id);
    }
    void ConnectionDropped(uint32_t) override { ++mDropped; }
    // Read after the loop ended.
    int mIdle = 0, mAdded = 0, mDropped = 0;
    uint32_t mPeer = 0;
};

TEST_F(NQMWareRpc, IdleTimeOutAndConnectionCallbacks) {
    CountingServer server;
    // A 10 ms timeout gives many idle calls during the 200 ms sleep; the client's one connection
    // is added once and dropped once when `c` leaves its block.
    server.SetTimeOut(10);
    {
        RunningServer s("", &server);
        {
            NQM_TClient c(NQ_TString(), "Counting");
            EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, c.RPC("Echo", NQ_TAny(1))).Value(), 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GT(server.mIdle, 0);
    EXPECT_EQ(server.mAdded, 1);
    EXPECT_EQ(server.mDropped, 1);
    EXPECT_EQ(server.mPeer, 0x7F000001u);

    CountingServer quiet;
    // A timeout of -1 gives no idle calls while the loop runs for 100 ms.
    quiet.SetTimeOut(-1);
    {
        RunningServer s("", &quiet);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(quiet.mIdle, 0);
}

// The class of the exception that the call throws; "" when it throws none.
std::string FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const NQ_EException& e) {
        return typeid(e).name();
    }
    return std::string();
}

TEST_F(NQMWareRpc, AnUnansweredCallFailsInTimeAsAnUnreachableServiceAndDropsItsConnection) {
    testsupport::StallingService service;
    NQM_TClient c(NQ_TString(), testsupport::StallingService::kName);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, c.RPC("Echo", NQ_TAny(1))).Value(), 1);

    // With a 200 ms limit the unanswered Hang must fail as an unreachable service and leave the
    // client disconnected; connecting by name to an unregistered service fails the same way.
    c.SetCallTimeOut(200);
    const std::string unreachable = typeid(NQM_EServiceUnreachable).name();
    EXPECT_EQ(FailureOf([&] { c.RPC("Hang"); }), unreachable);
    EXPECT_FALSE(c.IsConnected());
    NQM_TClient absent;
    EXPECT_EQ(FailureOf([&] { absent.Connect("", "Absent", 0, NQM_TClient::kLocateByName); }),
              unreachable);

    // The late answer goes to the dropped connection; the next call gets its own answer on a
    // new one.
    service.Release();
    // Lifts the limit again; the service saw two connections because the timed-out one was dropped
    // and a new one made.
    c.SetCallTimeOut(NQM_kNoTimeLimit);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, c.RPC("Echo", NQ_TAny(2))).Value(), 2);
    EXPECT_TRUE(c.IsConnected());
    service.Stop();
    EXPECT_EQ(service.Connections(), 2);
}

// A call given up from another thread fails at once as an unreachable service while the
// service still holds it; later calls under the same abandonment fail before they are sent,
// while calls outside it go on.
TEST_F(NQMWareRpc, AnAbandonedCallEndsAtOnceAndLaterOnesAreNeverSent) {
    testsupport::StallingService service;
    NQM_TAbandonment abandonment;
    NQM_TClient held(NQ_TString(), testsupport::StallingService::kName);
    NQM_TClient later(NQ_TString(), testsupport::StallingService::kName);
    NQM_TClient outside(NQ_TString(), testsupport::StallingService::kName);
    held.SetCallTimeOut(NQM_kNoTimeLimit);
    auto hung = std::async(std::launch::async, [&] {
        // The Scope makes `abandonment` current for this thread only.
        const NQM_TAbandonment::Scope scope(abandonment);
        try {
            held.RPC("Hang");
        } catch (const NQM_EServiceUnreachable& e) {
            return e.NQ_Message().Utf8();
        }
        return std::string("answered");
    });
    // Abandons only once the service holds the call, so it is abandoned while in flight.
    ASSERT_TRUE(service.WaitStalled());
    abandonment.Abandon();
    // Half the longest stall is the limit, so the call ended through the abandonment and not
    // through the service; Release comes before the assert so the service is not left stalled.
    const std::future_status status =
        hung.wait_for(testsupport::StallingService::kLongestStall / 2);
    service.Release();
    ASSERT_EQ(status, std::future_status::ready);
    EXPECT_EQ(hung.get(), "Call Hang to Stalling failed: abandoned");
    EXPECT_TRUE(abandonment.Abandoned());

    // The Echo under the already abandoned scope fails before it is sent; the two later calls
    // outside it are sent, so the service counts exactly two more requests.
    const int requests = service.Requests();
    std::string message;
    std::thread([&] {
        const NQM_TAbandonment::Scope scope(abandonment);
        try {
            later.RPC("Echo", NQ_TAny(1));
        } catch (const NQM_EServiceUnreachable& e) {
            message = e.NQ_Message().Utf8();
        }
    }).join();
    EXPECT_EQ(message, "Call Echo to Stalling failed: abandoned");
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, outside.RPC("Echo", NQ_TAny(2))).Value(), 2);
    // The client itself is not spoilt: outside the abandonment it calls again.
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, later.RPC("Echo", NQ_TAny(3))).Value(), 3);
    EXPECT_EQ(service.Requests(), requests + 2);
}

// A thread's wait on a socket of its own under an abandonment ends when it abandons, and at
// once when watched only after; without an abandonment current the watch leaves it alone.
TEST_F(NQMWareRpc, AWatchedSocketWaitEndsWithTheAbandonment) {
    NQM_TAbandonment abandonment;
    // A watched wait on a new socket pair, on a thread of its own, under `abandonment` when
    // `scoped`; `before` runs once the watch is made. Answers whether the wait got a byte and
    // whether the watch said abandoned; a wait still on after the guard gets a byte then.
    auto watchedWait = [&](bool scoped, const std::function<void(int peer)>& before) {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        std::promise<void> watching;
        auto waited = std::async(std::launch::async, [&] {
            std::optional<NQM_TAbandonment::Scope> scope;
            if (scoped) scope.emplace(abandonment);
            const NQM_TAbandonment::SocketWatch watch(pair[0]);
            watching.set_value();
            char c = 0;
            pollfd p{pair[0], POLLIN, 0};
            const bool got = poll(&p, 1, -1) == 1 && recv(pair[0], &c, 1, 0) == 1;
            return std::make_pair(got, watch.Abandoned());
        });
        watching.get_future().wait();
        before(pair[1]);
        const bool ended = waited.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // If the wait still runs after 30 s, a byte lets it end so get does not block forever.
        if (!ended) send(pair[1], "x", 1, MSG_NOSIGNAL);
        const auto outcome = waited.get();
        EXPECT_TRUE(ended);
        // The peer's end stays usable unless the watch shut the socket down.
        const bool open = send(pair[0], "y", 1, MSG_NOSIGNAL) == 1;
        close(pair[0]);
        close(pair[1]);
        return std::make_tuple(outcome.first, outcome.second, open);
    };

    // Abandoning after the watch is made ends the wait with no byte and shuts the socket down.
    EXPECT_EQ(watchedWait(true, [&](int) { abandonment.Abandon(); }),
              std::make_tuple(false, true, false));
    // `abandonment` is already abandoned from the call above, so a new watch under it ends at
    // once.
    EXPECT_EQ(watchedWait(true, [](int) {}), std::make_tuple(false, true, false));
    // Without a scope the byte arrives normally and the socket stays open.
    EXPECT_EQ(watchedWait(false, [](int peer) { send(peer, "x", 1, MSG_NOSIGNAL); }),
              std::make_tuple(true, false, true));
}

using testsupport::SilentLocator;

TEST(NQMWareLocate, ASilentLocatorIsGivenUpAfterTheShorterOfTheCallAndConnectLimits) {
    struct Case {
        uint32_t callLimitMs;
        uint32_t givenUpAfterMs;
    };
    // Room for a loaded machine, yet well below the gap between the two limits.
    constexpr auto kSlack = std::chrono::milliseconds(2000);
    // A 300 ms call limit gives up after 300 ms; with no call limit the connect limit
    // NQM_kConnectTimeoutMs applies instead.
    for (const Case& c : {Case{300, 300}, Case{NQM_kNoTimeLimit, NQM_kConnectTimeoutMs}}) {
        SCOPED_TRACE(c.callLimitMs);
        SilentLocator locator;
        NQM_TClient client;
        client.SetCallTimeOut(c.callLimitMs);
        const auto start = std::chrono::steady_clock::now();
        std::string message;
        try {
            // Connecting by name makes a Locate call to a locator that never answers, so the
            // message names that call.
            client.Connect("", "TaskManager", 0, NQM_TClient::kLocateByName);
        } catch (const NQ_EException& e) {
            message = e.NQ_Message().Utf8();
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_NE(message.find("Call Locate"), std::string::npos) << message;
        EXPECT_NE(message.find("no answer in time"), std::string::npos) << message;
        EXPECT_GE(took, std::chrono::milliseconds(c.givenUpAfterMs));
        EXPECT_LT(took, std::chrono::milliseconds(c.givenUpAfterMs) + kSlack);
    }
}

// A wait on a pipe that stays silent, its limit a few milliseconds and a fraction: it ends
// only once the deadline has passed, however the fraction falls.
TEST(NQMWareNet, AWaitWithADeadlineNeverEndsBeforeIt) {
    int fds[2];
    ASSERT_TRUE(nqm_net::MakeWakePipe(fds));
    for (int round = 0; round < 40; ++round) {
        // Limits run from 2.1 ms in round 0 to 2.88 ms in round 39, so the part below a
        // millisecond takes many values; the wait passes only if the milliseconds PollTimeout
        // gives cover it.
        const auto limit =
            std::chrono::milliseconds(2) + std::chrono::microseconds(100 + 20 * round);
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
        const auto deadline = nqm_net::Clock::now() + limit;
        pollfd p{fds[0], POLLIN, 0};
        int ready;
        do {
            ready = poll(&p, 1, nqm_net::PollTimeout(deadline));
        } while (ready < 0 && errno == EINTR);
        const auto ended = nqm_net::Clock::now();
        EXPECT_EQ(ready, 0);
        EXPECT_GE(ended, deadline)
            << "ended "
            << std::chrono::duration_cast<std::chrono::microseconds>(deadline - ended).count()
            << " us early";
    }
    // A deadline already passed gives 0, so poll returns at once; the largest time point gives -1,
    // so poll waits with no limit.
    EXPECT_EQ(nqm_net::PollTimeout(nqm_net::Clock::now() - std::chrono::milliseconds(1)), 0);
    EXPECT_EQ(nqm_net::PollTimeout(nqm_net::Clock::time_point::max()), -1);
    nqm_net::Close(fds[0]);
    nqm_net::Close(fds[1]);
}

// The system's poll behind a script: the first calls end at once as the script says (0: nothing
// ready yet, as at the longest wait of one poll; an errno value: failed with it, EINTR as when
// interrupted), then the system's poll. In place of PollUntil's poll while it lives.
class EarlyPolls {
public:
    // State is static because Poll is a plain function with no user data, and all of it sits
    // behind sMutex; the poll SwapPoll hands back is put back in the destructor, and copying is
    // deleted so that happens once.
    explicit EarlyPolls(std::vector<int> script) {
        std::lock_guard<std::mutex> lock(sMutex);
        sScript = std::move(script);
        sTimeouts.clear();
        sReachedSystem = false;
        mBefore = nqm_net::SwapPoll(&Poll);
    }
    ~EarlyPolls() { nqm_net::SwapPoll(mBefore); }
    EarlyPolls(const EarlyPolls&) = delete;
    EarlyPolls& operator=(const EarlyPolls&) = delete;

    // The timeout of each call, scripted or not.
    static std::vector<int> Timeouts() {
        std::lock_guard<std::mutex> lock(sMutex);
        return sTimeouts;
    }
    // Waits until the script ran out and the system's poll was called.
    static void WaitForSystemPoll() {
        std::unique_lock<std::mutex> lock(sMutex);
        sChanged.wait(lock, [] { return sReachedSystem; });
    }
    // Lets WaitForSystemPoll return (a caller that did not poll at all).
    static void Open() {
        std::lock_guard<std::mutex> lock(sMutex);
        sReachedSystem = true;
        sChanged.notify_all();
    }

private:
    // The index of each call in sTimeouts picks its script entry, e.g. script {0, EINTR}: call one
    // returns 0, call two returns -1 with errno EINTR, call three goes to the system's poll.
    static int Poll(pollfd* fds, nfds_t count, int timeout) {
        {
            std::lock_guard<std::mutex> lock(sMutex);
            sTimeouts.push_back(timeout);
            const std::size_t at = sTimeouts.size() - 1;
            if (at < sScript.size()) {
                if (sScript[at] == 0) return 0;
                errno = sScript[at];
                return -1;
            }
            sReachedSystem = true;
            sChanged.notify_all();
        }
        return ::poll(fds, count, timeout);
    }

    static inline std::mutex sMutex;
    static inline std::condition_variable sChanged;
    static inline std::vector<int> sScript;
    static inline std::vector<int> sTimeouts;
    static inline bool sReachedSystem = false;
    nqm_net::PollFunction mBefore;
};

// A limit longer than the longest wait of one poll.
constexpr uint32_t kLongLimitMs = 1050000;

TEST(NQMWareNet, AWaitGoesOnWhilstItsDeadlineHasNotPassedWhateverOnePollAnswers) {
    struct Case {
        const char* what;
        std::vector<int> script;
        bool written;  // a byte waits in the pipe
        std::chrono::milliseconds limit;
        int answer;
    };
    // With a byte already written, the far limit makes the first system poll answer 1 at once; the
    // near 30 ms limit suits the case where nothing comes.
    const std::chrono::milliseconds far(kLongLimitMs), near(30);
    const Case cases[] = {
        {"nothing ready before the deadline", {0}, true, far, 1},
        {"interrupted", {EINTR}, true, far, 1},
        {"both, again and again", {0, EINTR, 0, 0, EINTR}, true, far, 1},
        {"failed", {EBADF}, true, far, -1},
        {"nothing comes", {0}, false, near, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fds[2];
        ASSERT_TRUE(nqm_net::MakeWakePipe(fds));
        if (c.written) {
            ASSERT_EQ(write(fds[1], "x", 1), 1);
        }
        EarlyPolls early(c.script);
        const auto deadline = nqm_net::Clock::now() + c.limit;
        pollfd p{fds[0], POLLIN, 0};
        const int answer = nqm_net::PollUntil(&p, 1, deadline);
        // errno is saved at once, before later calls could change it.
        const int error = errno;
        const auto ended = nqm_net::Clock::now();
        EXPECT_EQ(answer, c.answer);
        const std::vector<int> timeouts = EarlyPolls::Timeouts();
        // A failure other than EINTR ends PollUntil at once with that errno and no further poll.
        if (c.answer < 0) {
            EXPECT_EQ(error, c.script.back());
            EXPECT_EQ(timeouts.size(), c.script.size());
        }
        if (c.answer == 0) {
            EXPECT_GE(ended, deadline);
        }
        if (c.answer == 1) {
            // Polled again after the script, each time for what is left, never for nothing.
            EXPECT_EQ(timeouts.size(), c.script.size() + 1);
            for (const int timeout : timeouts) EXPECT_GT(timeout, 0);
            EXPECT_TRUE(p.revents & POLLIN);
        }
        nqm_net::Close(fds[0]);
        nqm_net::Close(fds[1]);
    }
}

// 8 << 20 is 8,388,608 bytes on a non-blocking socket, so SendAll must poll whenever the buffer
// fills.
TEST(NQMWareNet, ASendGoesOnWhenOnePollEndsBeforeItsDeadline) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    // More than any socket buffer holds: the send has to wait for the reader.
    const std::string data(8 << 20, 'd');
    // The first two polls answer early with 0 and EINTR; SendAll has to keep going through both.
    EarlyPolls early({0, EINTR});
    std::size_t received = 0;
    std::thread reader([&] {
        // Gate: the sender has waited and been answered early before anything is read.
        EarlyPolls::WaitForSystemPoll();
        std::vector<char> buf(1 << 16);
        pollfd p{pair[1], POLLIN, 0};
        while (received < data.size() && ::poll(&p, 1, 60000) > 0) {
            const ssize_t r = read(pair[1], buf.data(), buf.size());
            if (r > 0) received += static_cast<std::size_t>(r);
            if (r == 0) break;
        }
    });
    const bool sent = nqm_net::SendAll(pair[0], data, nqm_net::DeadlineIn(kLongLimitMs));
    // Lets the reader go even if the sender never reached the system's poll, so join cannot hang.
    EarlyPolls::Open();
    reader.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(received, data.size());
    EXPECT_GT(EarlyPolls::Timeouts().size(), 2u);
    nqm_net::Close(pair[0]);
    nqm_net::Close(pair[1]);
}

TEST_F(NQMWareRpc, ACallGetsItsAnswerWhenOnePollEndsBeforeItsLimit) {
    RunningServer s("TestService");
    NQM_TClient c(NQ_TString(), "TestService");
    c.SetCallTimeOut(kLongLimitMs);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, c.RPC("Echo", NQ_TAny(0))).Value(), 0);
    // Each script answers the first polls of the call early; n runs 1, 2, 3, so each answer must
    // match its own call, and the connection must stay up.
    const std::vector<int> scripts[] = {{0}, {EINTR}, {0, EINTR, 0}};
    int n = 0;
    for (const std::vector<int>& script : scripts) {
        SCOPED_TRACE(script.size());
        EarlyPolls early(script);
        ++n;
        std::string failure;
        try {
            EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, c.RPC("Echo", NQ_TAny(n))).Value(), n);
        } catch (const NQ_EException& e) {
            failure = e.NQ_Message().Utf8();
        }
        EXPECT_EQ(failure, "");
        EXPECT_GT(EarlyPolls::Timeouts().size(), script.size());
        EXPECT_TRUE(c.IsConnected());
    }
}

TEST(NQMWareConfig, LocatorPortFromOverrideEnvironmentOrDefault) {
    // With no variable and no override the port is 8088; a valid NQ_LOCATOR_PORT is used, one that
    // does not parse falls back to 8088, and an override wins over the variable until set back to
    // 0.
    unsetenv("NQ_LOCATOR_PORT");
    NQM_SetLocatorPort(0);
    EXPECT_EQ(NQM_LocatorPort(), 8088);
    setenv("NQ_LOCATOR_PORT", "9123", 1);
    EXPECT_EQ(NQM_LocatorPort(), 9123);
    setenv("NQ_LOCATOR_PORT", "junk", 1);
    EXPECT_EQ(NQM_LocatorPort(), 8088);
    NQM_SetLocatorPort(7000);
    EXPECT_EQ(NQM_LocatorPort(), 7000);
    NQM_SetLocatorPort(0);
    unsetenv("NQ_LOCATOR_PORT");
    // An empty host name resolves to loopback; the initialization function returns true and
    // NQM_TServer is found by name afterwards.
    EXPECT_EQ(NQM_ResolveHost(""), "127.0.0.1");
    EXPECT_TRUE(__NQ_INITIALIZATION_FUNCTION_NQMWare__());
    EXPECT_NE(NQ_TClass::Find("NQM_TServer"), nullptr);
}

}  // namespace
