/*
 * Checks TCPSocket over loopback: connected pairs, sending and receiving with limits in
 * milliseconds, peeking and delimiter reads, and binding with port clashes. It also covers
 * reachability probes, connect and accept, sends to a closed peer without SIGPIPE, descriptors
 * above the select() range, graceful close, and Abort waking a call blocked on another thread. The
 * all-or-nothing calls throw SocketException on time-out, while a single Receive or Send returns
 * what it managed, possibly 0. After Abort, later Connect, Receive and Send calls throw
 * SocketUserAbortedException.
 */
#include <KelNet/Exception.h>
#include <KelNet/TCPSocket.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace KelNet;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using SocketPtr = std::unique_ptr<TCPSocket>;

// CreateSocket hands over a new socket, and the unique_ptr owns it.
SocketPtr NewSocket() {
    return SocketPtr(TCPSocket::CreateSocket());
}

// Two connected ends on loopback.
std::pair<SocketPtr, SocketPtr> Pair() {
    SocketPtr a = NewSocket();
    SocketPtr b = NewSocket();
    // ConnectPair links a and b over loopback, and both report connected afterwards.
    a->ConnectPair(*b);
    return {std::move(a), std::move(b)};
}

// Bind(true) takes no port, so LocalOf reports the loopback port the system picked.
SocketPtr Listener(int backlog = 5) {
    SocketPtr s = NewSocket();
    s->Bind(true);
    s->Listen(backlog);
    return s;
}

InternetAddress LocalOf(TCPSocket& s) {
    InternetAddress a;
    s.GetLocalAddress(a);
    return a;
}

TEST(TCPSocketTest, ConnectPairAndAddresses) {
    auto [a, b] = Pair();
    EXPECT_TRUE(a->IsConnected());
    EXPECT_TRUE(b->IsConnected());
    InternetAddress local, remote;
    a->GetLocalAddress(local);
    b->GetRemoteAddress(remote);
    // a's local address is exactly b's remote address.
    EXPECT_EQ(local, remote);
    EXPECT_EQ(local.GetIPAddress(), 0x7F000001u);
    EXPECT_EQ(b->SendAll("ping", 4, 1000), 4u);
    char buffer[8] = {};
    EXPECT_EQ(a->ReceiveAll(buffer, 4, 1000, false), 4u);
    EXPECT_EQ(std::string(buffer, 4), "ping");
}

TEST(TCPSocketTest, TimeOutsReturnOrThrow) {
    auto [a, b] = Pair();
    char buffer[16];
    // With a 0 limit, Receive returns 0 when nothing waits, but ReceiveAll throws with code 10060
    // and the select() message. ReceiveWhenReady also throws once its 20 ms pass.
    EXPECT_EQ(a->Receive(buffer, sizeof(buffer), 0, false), 0u);
    try {
        a->ReceiveAll(buffer, sizeof(buffer), 0, false);
        ADD_FAILURE() << "no time-out";
    } catch (const SocketException& e) {
        EXPECT_EQ(e.error(), 10060);
        EXPECT_STREQ(e.what(), "time-out in select() for read");
    }
    EXPECT_THROW(a->ReceiveWhenReady(buffer, sizeof(buffer), 20, false), SocketException);
    EXPECT_FALSE(a->WaitForReadable(10));
    EXPECT_TRUE(a->WaitForWritable(10));
    // A receive wait limit caps each wait.
    a->SetReceiveWaitLimit(20);
    const auto start = Clock::now();
    EXPECT_EQ(a->Receive(buffer, sizeof(buffer), kNoTimeLimit, false), 0u);
    EXPECT_LT(Clock::now() - start, 2s);
}

// A time limit counted in whole milliseconds never ends its wait before it has passed, wherever
// in a millisecond the call starts.
TEST(TCPSocketTest, AWaitNeverEndsBeforeItsLimit) {
    auto [a, b] = Pair();
    char buffer[4];
    for (int round = 0; round < 100; ++round) {
        // Alternates a 2 ms WaitForReadable with a 3 ms ReceiveAll over 100 rounds, so starts fall
        // at varied points within a millisecond. A call that returned early would show its limit
        // being rounded down.
        const std::uint32_t limitMs = 2 + round % 2;
        const auto start = Clock::now();
        if (round % 2 == 0) {
            EXPECT_FALSE(a->WaitForReadable(limitMs));
        } else {
            EXPECT_THROW(a->ReceiveAll(buffer, sizeof(buffer), limitMs, false), SocketException);
        }
        const auto took = Clock::now() - start;
        ASSERT_GE(took, std::chrono::milliseconds(limitMs))
            << "round " << round << ": "
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us";
    }
}

TEST(TCPSocketTest, PeerCloseDisconnects) {
    auto [a, b] = Pair();
    // Close(false) on the peer makes the ReceiveAll throw SocketPeerDisconnectedException, after
    // which a no longer reports connected.
    b->Close(false);
    char buffer[4];
    EXPECT_THROW(a->ReceiveAll(buffer, 4, 1000, false), SocketPeerDisconnectedException);
    EXPECT_FALSE(a->IsConnected());
}

TEST(TCPSocketTest, ReceiveUntilConsumesOrPeeks) {
    auto [a, b] = Pair();
    b->SendAll("ab\ncd", 5, 1000);
    ASSERT_TRUE(a->WaitForReadable(1000));
    // Lets all 5 bytes arrive so the reads below see them together.
    std::this_thread::sleep_for(20ms);
    char buffer[16];
    // With peek true, ReceiveUntil reports 3 bytes, the '\n' included, and true for finding it,
    // while leaving all 5 bytes queued. Without a '\n' in the data, ReceiveUntilWhenReady returns
    // the 2 bytes present and false.
    auto peeked = a->ReceiveUntil(buffer, sizeof(buffer), '\n', 1000, true);
    EXPECT_EQ(peeked, std::make_pair(std::size_t{3}, true));
    EXPECT_EQ(a->Receive(buffer, sizeof(buffer), 1000, true), 5u);
    auto taken = a->ReceiveUntil(buffer, sizeof(buffer), '\n', 1000, false);
    EXPECT_EQ(taken, std::make_pair(std::size_t{3}, true));
    auto rest = a->ReceiveUntilWhenReady(buffer, sizeof(buffer), '\n', 1000, false);
    EXPECT_EQ(rest, std::make_pair(std::size_t{2}, false));
    EXPECT_EQ(std::string(buffer, 2), "cd");
}

TEST(TCPSocketTest, LargeSendArrivesWhole) {
    auto [a, b] = Pair();
    std::string data(100000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    // The reader runs on its own thread because 100000 bytes may exceed the socket buffers, so
    // SendAll could block until the peer reads. The i * 7 byte pattern would expose lost or
    // reordered data.
    auto reader = std::async(std::launch::async, [&b = b, size = data.size()] {
        std::string got(size, '\0');
        b->ReceiveAll(got.data(), size, 5000, false);
        return got;
    });
    EXPECT_EQ(a->SendAll(data.data(), data.size(), 5000), data.size());
    EXPECT_EQ(reader.get(), data);
}

TEST(TCPSocketTest, BindNoThrowFailureAndBoundFlag) {
    auto listener = Listener();
    const std::uint16_t port = LocalOf(*listener).GetHostPort();
    auto other = NewSocket();
    // BindNoThrow reports the clash as -1 with EADDRINUSE in GetLastError and leaves the socket
    // unbound. Bind throws instead.
    EXPECT_EQ(other->BindNoThrow(port, true), -1);
    EXPECT_FALSE(other->IsBound());
    EXPECT_EQ(other->GetLastError(), EADDRINUSE);
    EXPECT_THROW(other->Bind(port, true), SocketException);
    auto fine = NewSocket();
    EXPECT_EQ(fine->BindNoThrow(true), 0);
    EXPECT_TRUE(fine->IsBound());
    EXPECT_EQ(LocalOf(*fine).GetIPAddress(), 0x7F000001u);
}

TEST(TCPSocketTest, IsReachable) {
    auto listener = Listener();
    const InternetAddress open = LocalOf(*listener);
    EXPECT_TRUE(IsReachable(open, 1000));
    // The probe is bound only to learn a free port and is destroyed when the block ends, so
    // nothing listens there. The probe must fail well inside the 2 s bound.
    std::uint16_t closedPort;
    {
        auto probe = NewSocket();
        probe->Bind(true);
        closedPort = LocalOf(*probe).GetHostPort();
    }
    const auto start = Clock::now();
    EXPECT_FALSE(IsReachable(InternetAddress::LocalAddress(closedPort), 500));
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST(TCPSocketTest, ConnectWithoutWaitingAndAccept) {
    auto listener = Listener();
    auto client = NewSocket();
    // Even with a 0 limit, the connect to a listening loopback socket completes. Accept then
    // returns the served end, owned here.
    client->Connect(LocalOf(*listener), 0);
    EXPECT_TRUE(client->IsConnected());
    SocketPtr served(listener->Accept());
    EXPECT_TRUE(served->IsConnected());
    InternetAddress peer;
    served->GetRemoteAddress(peer);
    EXPECT_EQ(peer, LocalOf(*client));
    auto refused = NewSocket();
    std::uint16_t closedPort;
    {
        auto probe = NewSocket();
        probe->Bind(true);
        closedPort = LocalOf(*probe).GetHostPort();
    }
    // A closed port makes Connect throw SocketException with message "connect()" and ECONNREFUSED,
    // leaving the socket unconnected.
    try {
        refused->Connect(InternetAddress::LocalAddress(closedPort), 1000);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const SocketException& e) {
        EXPECT_STREQ(e.what(), "connect()");
        EXPECT_EQ(e.error(), ECONNREFUSED);
    }
    EXPECT_FALSE(refused->IsConnected());
}

TEST(TCPSocketTest, SendToGonePeerRaisesInsteadOfSignal) {
    // The default disposition of SIGPIPE ends the process; the socket layer must not raise it.
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    auto [a, b] = Pair();
    // Destroying b closes its end. The first 64 KiB sends may still be accepted, so the loop tries
    // up to 50 times until one fails. The previous handler is restored at the end.
    b.reset();
    std::string data(1 << 16, 'x');
    bool raised = false;
    for (int i = 0; i < 50 && !raised; ++i) {
        try {
            a->SendAll(data.data(), data.size(), 1000);
            std::this_thread::sleep_for(5ms);
        } catch (const SocketException& e) {
            raised = true;
            EXPECT_STREQ(e.what(), "send()");
        }
    }
    EXPECT_TRUE(raised);
    std::signal(SIGPIPE, previous);
}

TEST(TCPSocketTest, HighDescriptorNumbersWait) {
    // Push the socket's descriptor beyond what a select() set can hold.
    std::vector<int> fillers;
    // Up to 1100 descriptors on /dev/null push the pair below to numbers above 1030. Both the
    // timed-out wait and the successful read must work at those numbers.
    for (int i = 0; i < 1100; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        fillers.push_back(fd);
    }
    ASSERT_GT(fillers.size(), 1030u);
    {
        auto [a, b] = Pair();
        char buffer[4];
        EXPECT_THROW(a->ReceiveAll(buffer, 4, 30, false), SocketException);
        b->SendAll("abcd", 4, 1000);
        EXPECT_EQ(a->ReceiveAll(buffer, 4, 1000, false), 4u);
    }
    for (int fd : fillers) ::close(fd);
}

TEST(TCPSocketTest, GracefulCloseAfterPeerClosed) {
    auto [a, b] = Pair();
    // Closing gracefully after the peer has gone finishes within a second and leaves a neither
    // connected nor bound.
    b->Close(false);
    const auto start = Clock::now();
    a->Close(true);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_FALSE(a->IsConnected());
    EXPECT_FALSE(a->IsBound());
}

// Runs a blocking operation, aborts the socket from this thread and checks that the operation
// ends with the expected exception soon after.
void ExpectAbortEnds(TCPSocket& socket, const std::function<void()>& operation, bool acceptStyle) {
    std::promise<std::string> outcome;
    std::thread worker([&] {
        try {
            operation();
            outcome.set_value("returned");
        } catch (const SocketUserAbortedException&) {
            outcome.set_value("aborted");
        } catch (const SocketException& e) {
            outcome.set_value(std::string("socket error: ") + e.what());
        }
    });
    // After 100 ms the operation should still be blocked, or the abort below would prove nothing.
    std::this_thread::sleep_for(100ms);
    auto future = outcome.get_future();
    EXPECT_EQ(future.wait_for(0ms), std::future_status::timeout) << "operation did not block";
    const auto start = Clock::now();
    socket.Abort();
    socket.Abort();  // a second abort does nothing
    ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
    EXPECT_LT(Clock::now() - start, 2s);
    const std::string result = future.get();
    // An aborted Accept ends as a plain SocketException with "accept()", while the other
    // operations throw SocketUserAbortedException. The worker is joined before the socket's state
    // is read.
    if (acceptStyle) {
        EXPECT_EQ(result, "socket error: accept()");
    } else {
        EXPECT_EQ(result, "aborted");
    }
    worker.join();
    EXPECT_TRUE(socket.IsAborted());
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_FALSE(socket.IsListening());
}

TEST(TCPSocketAbortTest, AbortWakesAccept) {
    auto listener = Listener();
    ExpectAbortEnds(
        *listener, [&] { delete listener->Accept(); }, true);
}

TEST(TCPSocketAbortTest, AbortWakesConnect) {
    // A listener that never accepts, with its backlog filled.
    auto listener = Listener(0);
    const InternetAddress target = LocalOf(*listener);
    std::vector<SocketPtr> fillers;
    for (int i = 0; i < 8; ++i) {
        fillers.push_back(NewSocket());
        fillers.back()->Connect(target, 0);
    }
    std::this_thread::sleep_for(50ms);
    auto client = NewSocket();
    ExpectAbortEnds(
        *client, [&] { client->Connect(target, kNoTimeLimit); }, false);
    // The abort persists, so a later Connect throws at once.
    EXPECT_THROW(client->Connect(target, 0), SocketUserAbortedException);
}

TEST(TCPSocketAbortTest, AbortWakesReceive) {
    auto ends = Pair();
    TCPSocket* a = ends.first.get();
    char buffer[16];
    ExpectAbortEnds(
        *a, [&] { a->ReceiveAll(buffer, sizeof(buffer), kNoTimeLimit, false); }, false);
    EXPECT_THROW(a->Receive(buffer, 1, 0, false), SocketUserAbortedException);
}

TEST(TCPSocketAbortTest, AbortWakesSend) {
    auto ends = Pair();
    TCPSocket* a = ends.first.get();
    // 64 MiB cannot fit in the socket buffers while the peer never reads, so SendAll blocks until
    // Abort.
    std::string data(64 << 20, 'x');
    ExpectAbortEnds(
        *a, [&] { a->SendAll(data.data(), data.size(), kNoTimeLimit); }, false);
    EXPECT_THROW(a->Send("x", 1, 0), SocketUserAbortedException);
}

TEST(TCPSocketTest, SendWaitLimitEndsAStalledSend) {
    auto [a, b] = Pair();
    // The 100 ms send wait limit ends the stalled SendAll with code 10060 despite kNoTimeLimit. A
    // later Send with a 50 ms limit returns a partial count rather than throwing.
    a->SetSendWaitLimit(100);
    std::string data(64 << 20, 'x');
    const auto start = Clock::now();
    try {
        a->SendAll(data.data(), data.size(), kNoTimeLimit);
        ADD_FAILURE() << "the peer never reads";
    } catch (const SocketException& e) {
        EXPECT_EQ(e.error(), 10060);
        EXPECT_STREQ(e.what(), "time-out in select() for write");
    }
    EXPECT_LT(Clock::now() - start, 5s);
    const std::size_t partial = a->Send(data.data(), data.size(), 50);
    EXPECT_LT(partial, data.size());
}

}  // namespace
