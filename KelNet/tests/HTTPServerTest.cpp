/*
 * Loopback integration tests for HTTPServer, each run against a TestServer that binds port 0,
 * starts accepting in its constructor and stops in its destructor. TestServer counts handled
 * requests, collects the texts passed to OnErrorSelf under a mutex, and hands each request to a
 * per-test Handler. Well-behaved clients go through Exchange, which uses TCPSocket and reads until
 * the server closes. Hostile or mass peers use raw descriptors (OpenPeer, SendAllNow) so the test
 * controls buffers, half-closes and non-blocking connects. The tests check the HTTPServerLimits
 * timeouts, the exact 400/500/503 answers, worker parallelism and queueing, behaviour at Stop, and
 * the counters from GetStatistics.
 */
#include <KelNet/Exception.h>
#include <KelNet/HTTPServer.h>
#include <KelNet/TCPSocket.h>
#include <KelSys/DebugLog.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace KelNet;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using Handler = std::function<void(HTTPRequest*, HTTPResponse&)>;

// Returns the first text found anywhere in the request body, or an empty string when the body has
// no content or no text part.
std::string BodyText(const HTTPRequest& request) {
    std::vector<std::string> texts;
    if (request.GetBody().GetContent() != nullptr) {
        request.GetBody().GetContent()->GetContentRecursively(texts);
    }
    return texts.empty() ? std::string() : texts.front();
}

// Records the largest text an analyzer was asked about.
class RecordingAnalyzer : public HTTP10Analyzer {
public:
    explicit RecordingAnalyzer(std::atomic<std::size_t>& largest) : mLargest(largest) {}
    // Keeps a running maximum across threads. When compare_exchange_weak fails it reloads the
    // current value into seen, and the loop ends once received is no larger or the store succeeds.
    // For example, with seen 100 and received 150, 150 is stored.
    bool IsComplete(const std::string& received) override {
        std::size_t seen = mLargest.load();
        while (received.size() > seen && !mLargest.compare_exchange_weak(seen, received.size())) {
        }
        return HTTP10Analyzer::IsComplete(received);
    }

private:
    std::atomic<std::size_t>& mLargest;
};

class TestServer : public HTTPServer {
public:
    // The analyzer is installed before StartAccepting, so it sees every request from the first
    // connection onward.
    TestServer(Handler handler, std::size_t workers = 5,
               const HTTPServerLimits& limits = HTTPServerLimits(),
               std::atomic<std::size_t>* largest = nullptr)
        : HTTPServer(InternetAddress::LocalAddress(0), kHTTP10, workers, false, limits),
          mHandler(std::move(handler)) {
        if (largest != nullptr) SetRequestAnalyzer(new RecordingAnalyzer(*largest));
        StartAccepting();
    }
    // Stop runs here, while mHandler and the overrides still exist, because worker threads may
    // still be calling HandleRequest during shutdown.
    ~TestServer() override { Stop(); }

    void HandleRequest(const InternetAddress& client, HTTPRequest* request,
                       HTTPResponse& response) override {
        ++handled;
        EXPECT_EQ(client.GetIPAddress(), 0x7F000001u);
        // Every response reaches the handler preset to 500. A handler that throws or sets nothing
        // therefore yields a 500 answer, as later tests expect.
        EXPECT_EQ(response.GetCode(), 500);
        mHandler(request, response);
    }
    // Called from server threads, hence the lock shared with Errors.
    void OnErrorSelf(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mErrors.push_back(text);
    }

    // Returns a copy, so HasError can scan it without holding the lock.
    std::vector<std::string> Errors() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mErrors;
    }
    bool HasError(const std::string& part) {
        for (const auto& e : Errors()) {
            if (e.find(part) != std::string::npos) return true;
        }
        return false;
    }
    // The server listens on port 0, so the port the system actually chose is read back here.
    std::uint16_t Port() const { return GetListeningAddress().GetHostPort(); }

    std::atomic<int> handled{0};

private:
    Handler mHandler;
    std::mutex mMutex;
    std::vector<std::string> mErrors;
};

void Echo(HTTPRequest* request, HTTPResponse& response) {
    response.SetCode(HTTPResponse::kOK, "OK");
    response.SetBody(BodyText(*request));
}

// Sends text and reads the answer until the server closes.
std::string Exchange(std::uint16_t port, const std::string& text,
                     std::chrono::milliseconds* took = nullptr) {
    // The elapsed time runs from after the connect to the end of reading. Receive returning 0
    // marks an orderly close. A SocketException (time-out or reset) also ends the read and keeps
    // whatever arrived.
    std::unique_ptr<TCPSocket> socket(TCPSocket::CreateSocket());
    socket->Connect(InternetAddress::LocalAddress(port), 5000);
    const auto start = Clock::now();
    if (!text.empty()) socket->SendAll(text.data(), text.size(), 2000);
    std::string answer;
    char buffer[4096];
    try {
        for (;;) {
            const std::size_t n = socket->Receive(buffer, sizeof(buffer), 10000, false);
            if (n == 0) break;
            answer.append(buffer, n);
        }
    } catch (const SocketException&) {
    }
    if (took != nullptr) {
        *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
    return answer;
}

// A 300 ms chunk limit keeps the tests that must wait it out short.
HTTPServerLimits ShortLimits() {
    HTTPServerLimits limits;
    limits.chunkTimeLimitMs = 300;
    return limits;
}

TEST(HTTPServerTest, CompletePostIsAnsweredAtOnce) {
    // A long chunk limit: an answer well before it shows that a complete request does not
    // wait for more data, however slow the machine is.
    HTTPServerLimits limits;
    limits.chunkTimeLimitMs = 60000;
    TestServer server(Echo, 5, limits);
    ASSERT_TRUE(server.IsRunning());
    std::chrono::milliseconds took;
    const std::string answer =
        Exchange(server.Port(), "POST /x HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello", &took);
    EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_LT(took, 30s);
}

// Nine of ten announced bytes, and a GET with no Content-Length, are both treated as complete only
// when the chunk limit passes. The 280 ms bound leaves 20 ms slack under the 300 ms limit. The GET
// is still answered 200 after that wait.
TEST(HTTPServerTest, IncompleteOrUnannouncedBodiesWaitForTheChunkLimit) {
    TestServer server(Echo, 5, ShortLimits());
    std::chrono::milliseconds took;
    Exchange(server.Port(), "POST /x HTTP/1.0\r\nContent-Length: 10\r\n\r\n123456789", &took);
    EXPECT_GE(took, 280ms);
    const std::string get = Exchange(server.Port(), "GET / HTTP/1.0\r\n\r\n", &took);
    EXPECT_GE(took, 280ms);
    EXPECT_EQ(get.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
}

// Unparseable requests get a bare 400 with an empty reason and never reach the handler. In the
// second request a lone CR starts a header line, and the expected error text names that case.
TEST(HTTPServerTest, GarbageGetsExactly400) {
    TestServer server(Echo, 5, ShortLimits());
    EXPECT_EQ(Exchange(server.Port(), "hello there\r\n\r\n"), "HTTP/1.0 400 \r\n\r\n");
    EXPECT_EQ(Exchange(server.Port(), "POST / HTTP/1.0\r\n\rX\r\n\r\n"), "HTTP/1.0 400 \r\n\r\n");
    EXPECT_EQ(server.handled.load(), 0);
    EXPECT_TRUE(server.HasError("Invalid header (newline character at start of line)"));
}

// Any exception from a handler becomes a 500 with an empty reason. Foreign exceptions are reported
// generically, and a SocketException is reported with its own text and its number 5 in
// parentheses.
TEST(HTTPServerTest, ThrowingHandlersGetExactly500) {
    TestServer foreign([](HTTPRequest*, HTTPResponse&) { throw std::runtime_error("boom"); }, 5,
                       ShortLimits());
    const std::string request = "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(Exchange(foreign.Port(), request), "HTTP/1.0 500 \r\n\r\n");
    EXPECT_TRUE(foreign.HasError("Unknown exception while handling client request"));

    TestServer own([](HTTPRequest*, HTTPResponse&) { throw SocketException(5, "custom()"); }, 5,
                   ShortLimits());
    EXPECT_EQ(Exchange(own.Port(), request), "HTTP/1.0 500 \r\n\r\n");
    EXPECT_TRUE(own.HasError("Socket error. custom(). (5) "));
}

TEST(HTTPServerTest, ConnectAndCloseIsHarmless) {
    TestServer server(Echo, 2, ShortLimits());
    // The backlog equals the worker count, so a burst may meet a SYN retry: generous limits.
    for (int i = 0; i < 5; ++i) {
        // Each probe is destroyed at the end of its iteration, so the connection opens and closes
        // without sending anything.
        std::unique_ptr<TCPSocket> probe(TCPSocket::CreateSocket());
        probe->Connect(InternetAddress::LocalAddress(server.Port()), 5000);
    }
    EXPECT_TRUE(IsReachable(InternetAddress::LocalAddress(server.Port()), 5000));
    std::this_thread::sleep_for(100ms);
    // After 100 ms the empty connections have still not produced a handled request, and a normal
    // request afterwards is served.
    EXPECT_EQ(server.handled.load(), 0);
    EXPECT_EQ(Exchange(server.Port(), "POST / HTTP/1.0\r\nContent-Length: 2\r\n\r\nok"),
              "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

TEST(HTTPServerTest, HalfClosingClientStillGetsTheAnswer) {
    TestServer server(Echo, 2, ShortLimits());
    // A raw socket is used so the write side can be shut down while the read side stays open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(0x7F000001u);
    to.sin_port = htons(server.Port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    const std::string request = "POST / HTTP/1.0\r\nContent-Length: 4\r\n\r\nhalf";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    ::shutdown(fd, SHUT_WR);
    // SO_RCVTIMEO bounds each recv to 5 s. Either the close (0) or a time-out (-1) ends the loop
    // below.
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    std::string answer;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nhalf");
    // Without a request the connection is only closed: no answer, no error.
    std::unique_ptr<TCPSocket> probe(TCPSocket::CreateSocket());
    probe->Connect(InternetAddress::LocalAddress(server.Port()), 5000);
    probe->Close(false);
    std::this_thread::sleep_for(200ms);
    // Any recorded error, including one from the bare connect-and-close, fails the test.
    for (const auto& e : server.Errors()) ADD_FAILURE() << e;
}

// Each handler call raises running and then blocks until open, so the five workers fill up and the
// sixth request cannot start until the gate opens.
TEST(HTTPServerTest, FiveWorkersServeInParallelAndTheSixthWaits) {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool open = false;
    TestServer server(
        [&](HTTPRequest* request, HTTPResponse& response) {
            std::unique_lock<std::mutex> lock(mutex);
            ++running;
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
            Echo(request, response);
        },
        5, ShortLimits());
    std::vector<std::future<std::string>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::async(std::launch::async, [&server] {
            return Exchange(server.Port(), "POST / HTTP/1.0\r\nContent-Length: 1\r\n\r\nx");
        }));
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return running == 5; }));
    }
    // Gives the sixth request time to start if a sixth worker existed, before checking that
    // running stayed at 5.
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(running, 5);
        open = true;
        changed.notify_all();
    }
    for (auto& c : clients) EXPECT_EQ(c.get(), "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx");
    // All six, including the one that waited, are answered once the gate opens.
    EXPECT_EQ(server.handled.load(), 6);
}

TEST(HTTPServerTest, StoppingIsQuickWhenIdleAndWaitsForBusyWorkers) {
    // Long limits: a stop well before them shows that an idle server waits out none of them,
    // nor its event loop's longest wait, however slow the machine is.
    HTTPServerLimits longLimits;
    // The chained assignments set all five limits to 60 s.
    longLimits.chunkTimeLimitMs = longLimits.headTimeLimitMs = longLimits.readDeadlineMs = 60000;
    longLimits.sendWaitLimitMs = longLimits.acceptRetryPauseMs = 60000;
    auto start = Clock::now();
    { TestServer idle(Echo, 5, longLimits); }
    EXPECT_LT(Clock::now() - start, 30s);

    std::atomic<bool> finished{false};
    // The handler takes 300 ms and sets finished only after echoing, so finished being true after
    // reset shows that Stop waited for the running handler.
    auto busy = std::make_unique<TestServer>(
        [&](HTTPRequest* request, HTTPResponse& response) {
            std::this_thread::sleep_for(300ms);
            Echo(request, response);
            finished = true;
        },
        5, ShortLimits());
    const std::uint16_t port = busy->Port();
    auto client = std::async(std::launch::async, [port] {
        return Exchange(port, "POST / HTTP/1.0\r\nContent-Length: 1\r\n\r\nx");
    });
    while (busy->handled.load() == 0) std::this_thread::sleep_for(5ms);
    // A half-sent request on another connection is in flight as well.
    std::unique_ptr<TCPSocket> half(TCPSocket::CreateSocket());
    half->Connect(InternetAddress::LocalAddress(port), 1000);
    half->SendAll("POST / HT", 9, 1000);
    // Stops while one handler is mid-sleep and another connection holds a partial request line.
    busy.reset();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(client.get(), "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx");
}

// With one worker, the first request blocks in the handler and the second can only wait in the
// queue. A separate thread sets release 100 ms after stopping begins, so the blocked handler can
// return and Stop can finish.
TEST(HTTPServerTest, QueuedConnectionsAreClosedAtStop) {
    std::promise<void> entered;
    std::atomic<bool> release{false};
    auto server = std::make_unique<TestServer>(
        [&](HTTPRequest*, HTTPResponse&) {
            entered.set_value();
            while (!release.load()) std::this_thread::sleep_for(5ms);
        },
        1, ShortLimits());
    const std::uint16_t port = server->Port();
    auto first = std::async(std::launch::async, [port] {
        return Exchange(port, "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    });
    entered.get_future().wait();
    auto queued = std::async(std::launch::async, [port] {
        return Exchange(port, "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    });
    std::this_thread::sleep_for(100ms);
    std::thread releaser([&] {
        std::this_thread::sleep_for(100ms);
        release = true;
    });
    server.reset();
    releaser.join();
    // The handler returned without setting a code, so the preset 500 is sent.
    EXPECT_EQ(first.get(), "HTTP/1.0 500 \r\n\r\n");
    EXPECT_EQ(queued.get(), "");  // closed unanswered, not leaked
}

// An 8 MiB body (8 << 20) cannot fit in a 4096-byte receive buffer that is never read, so the
// single worker blocks in its send until the 200 ms send limit reports a write time-out.
TEST(HTTPServerTest, SendLimitReleasesAWorkerBlockedByANonReadingPeer) {
    HTTPServerLimits limits = ShortLimits();
    limits.sendWaitLimitMs = 200;
    TestServer server(
        [](HTTPRequest*, HTTPResponse& response) {
            response.SetCode(HTTPResponse::kOK, "OK");
            response.SetBody(std::string(8 << 20, 'b'));
        },
        1, limits);
    // A peer with a small receive buffer that never reads.
    const int stalled = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(stalled, 0);
    const int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(0x7F000001u);
    to.sin_port = htons(server.Port());
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    const std::string request = "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(::send(stalled, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    const auto start = Clock::now();
    // Polls every 20 ms for up to 30 s rather than sleeping a fixed time.
    while (!server.HasError("time-out in select() for write") && Clock::now() - start < 30s) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(server.HasError("time-out in select() for write"));
    // The worker is free again.
    EXPECT_EQ(Exchange(server.Port(), request).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    ::close(stalled);
}

// One byte is sent every ~100 ms, so no gap reaches the 1000 ms chunk limit. The full 40-byte head
// plus 100 body bytes would take about 14 s, so only the 500 ms read deadline can end it within
// 2.5 s. The loop stops at the first answer bytes or at a socket error.
TEST(HTTPServerTest, ReadDeadlineCutsOffATrickle) {
    HTTPServerLimits limits;
    limits.chunkTimeLimitMs = 1000;
    limits.readDeadlineMs = 500;
    TestServer server(Echo, 2, limits);
    std::unique_ptr<TCPSocket> slow(TCPSocket::CreateSocket());
    slow->Connect(InternetAddress::LocalAddress(server.Port()), 1000);
    const std::string request = "POST / HTTP/1.0\r\nContent-Length: 100\r\n\r\n";
    const auto start = Clock::now();
    std::string answer;
    char buffer[256];
    for (std::size_t i = 0; i < request.size() + 100 && Clock::now() - start < 5s; ++i) {
        try {
            slow->SendAll(i < request.size() ? &request[i] : "x", 1, 1000);
            const std::size_t n = slow->Receive(buffer, sizeof(buffer), 100, false);
            answer.append(buffer, n);
            if (n > 0) break;
        } catch (const SocketException&) {
            break;
        }
    }
    EXPECT_LT(Clock::now() - start, 2500ms);
    EXPECT_EQ(answer.rfind("HTTP/1.0 ", 0), 0u);
}

// The server may read at most 100000 bytes of a request that announces 1000000. The bounds on the
// largest text the analyzer saw show it stopped reading within 9000 bytes past the limit instead
// of taking the whole body. After each 10000-byte chunk, a zero-timeout Receive checks for an
// early answer, and the second loop drains the rest until close.
TEST(HTTPServerTest, OversizedRequestStopsWithinOneChunk) {
    HTTPServerLimits limits = ShortLimits();
    limits.maxRequestLength = 100000;
    std::atomic<std::size_t> largest{0};
    TestServer server(Echo, 1, limits, &largest);
    std::unique_ptr<TCPSocket> client(TCPSocket::CreateSocket());
    client->Connect(InternetAddress::LocalAddress(server.Port()), 1000);
    const std::string head = "POST / HTTP/1.0\r\nContent-Length: 1000000\r\n\r\n";
    client->SendAll(head.data(), head.size(), 1000);
    const std::string chunk(10000, 'z');
    std::string answer;
    char buffer[4096];
    try {
        for (int i = 0; i < 100; ++i) {
            client->Send(chunk.data(), chunk.size(), 200);
            const std::size_t n = client->Receive(buffer, sizeof(buffer), 0, false);
            answer.append(buffer, n);
            if (!answer.empty()) break;
        }
        for (;;) {
            const std::size_t n = client->Receive(buffer, sizeof(buffer), 2000, false);
            if (n == 0) break;
            answer.append(buffer, n);
        }
    } catch (const SocketException&) {
    }
    EXPECT_GE(largest.load(), 100000u);
    EXPECT_LE(largest.load(), 100000u + 9000u);
    EXPECT_EQ(answer.rfind("HTTP/1.0 ", 0), 0u);
}

// 10000 nested message/x headers are refused with a bare 400 and an "Invalid MIME message" log
// entry, and the next request is still served normally.
TEST(HTTPServerTest, DeeplyNestedMimeIsRefusedAndTheServerServesOn) {
    KelSys::DebugLogCapture log(1);
    TestServer server(Echo, 2, ShortLimits());
    std::string body;
    for (int i = 0; i < 10000; ++i) body += "Content-Type: message/x\r\n\r\n";
    const std::string request = "POST / HTTP/1.0\r\nContent-Type: message/x\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(Exchange(server.Port(), request), "HTTP/1.0 400 \r\n\r\n");
    EXPECT_TRUE(log.Contains("Invalid MIME message"));
    EXPECT_EQ(Exchange(server.Port(), "POST / HTTP/1.0\r\nContent-Length: 2\r\n\r\nok"),
              "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

TEST(HTTPServerTest, NotBuiltForOtherProtocolsOrBusyAddresses) {
    class Plain : public HTTPServer {
    public:
        Plain(const InternetAddress& address, int protocol)
            : HTTPServer(address, static_cast<Protocol>(protocol), 1, true) {}
        ~Plain() override { Stop(); }
        void HandleRequest(const InternetAddress&, HTTPRequest*, HTTPResponse&) override {}
    };
    // Protocol value 1 gives a server that is not running, while value 0 gives a running one.
    Plain other(InternetAddress::LocalAddress(0), 1);
    EXPECT_FALSE(other.IsRunning());
    Plain first(InternetAddress::LocalAddress(0), 0);
    ASSERT_TRUE(first.IsRunning());
    // The second server is bound to the address the first already holds, so it must not run.
    Plain second(first.GetListeningAddress(), 0);
    EXPECT_FALSE(second.IsRunning());
}

// ---- hostile peers and load

// Waits, with a generous hang guard, until the condition holds.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::seconds guard = 60s) {
    // A busy-wait that yields between checks. It returns false once the guard has passed, so a
    // hang fails the test instead of stalling it.
    const auto end = Clock::now() + guard;
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// A raw loopback client socket; connect never waits.
int OpenPeer(std::uint16_t port, int receiveBuffer = 0) {
    // Non-blocking, so connect returns EINPROGRESS without waiting. The receive buffer is set
    // before connect so that it takes effect for the connection.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(0x7F000001u);
    to.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Keeps sending on a non-blocking socket. EAGAIN, EWOULDBLOCK or ENOTCONN (connect still in
// progress), or a zero-byte send, waits up to 100 ms for POLLOUT and retries. Any other error
// returns false, and it returns true only if every byte went out before the guard.
bool SendAllNow(int fd, const std::string& text, std::chrono::seconds guard = 30s) {
    std::size_t sent = 0;
    const auto end = Clock::now() + guard;
    while (sent < text.size() && Clock::now() < end) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) return false;
        pollfd entry{fd, POLLOUT, 0};
        ::poll(&entry, 1, 100);
    }
    return sent == text.size();
}

// Every descriptor must be raised this far for the tests with many peers (both ends of each
// connection live in this process).
void RaiseDescriptorLimit(rlim_t wanted) {
    // The soft limit is raised no higher than the hard limit. If that is still short of wanted,
    // the test is skipped rather than failed.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < wanted) GTEST_SKIP() << "descriptor limit " << limit.rlim_cur;
}

// /big gets a 4 MiB body (4 << 20); everything else is echoed.
void BigOrEcho(HTTPRequest* request, HTTPResponse& response) {
    if (request->GetURI() == "/big") {
        response.SetCode(HTTPResponse::kOK, "OK");
        response.SetBody(std::string(4 << 20, 'b'));
        return;
    }
    Echo(request, response);
}

// A pacer that wakes once a second until stopped; no fixed sleeps in the test itself.
class Pacer {
public:
    // Returns true after a full second and false as soon as Stop has been called, since wait_for
    // with a predicate returns that predicate's value.
    bool WaitASecond() {
        std::unique_lock<std::mutex> lock(mMutex);
        return !mChanged.wait_for(lock, 1s, [this] { return mStopped; });
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStopped = true;
        }
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mStopped = false;
};

// 50 peers ask for /big through a 4096-byte buffer and never read. 50 more send a header line one
// byte per peer per second, never finishing it. The 200 healthy exchanges must all succeed while
// both groups stay open, and the 600 s limits keep the hostile peers from being timed out during
// the run.
TEST(HTTPServerTest, SlowAndNonReadingPeersDoNotHoldUpHealthyClients) {
    constexpr int kSlow = 50;
    constexpr int kNonReading = 50;
    constexpr int kHealthy = 200;
    RaiseDescriptorLimit(1024);
    HTTPServerLimits limits;
    // Longer than the test may take on a loaded machine: the hostile peers stay open.
    limits.chunkTimeLimitMs = limits.headTimeLimitMs = limits.readDeadlineMs = 600000;
    limits.sendWaitLimitMs = 600000;
    TestServer server(BigOrEcho, 5, limits);
    const std::uint16_t port = server.Port();

    std::vector<int> nonReading;
    const std::string big = "GET /big HTTP/1.0\r\nContent-Length: 0\r\n\r\n";
    for (int i = 0; i < kNonReading; ++i) {
        nonReading.push_back(OpenPeer(port, 4096));
        ASSERT_GE(nonReading.back(), 0);
        ASSERT_TRUE(SendAllNow(nonReading.back(), big));
    }
    std::vector<int> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(OpenPeer(port));
        ASSERT_GE(slow.back(), 0);
    }
    Pacer pacer;
    std::thread trickle([&] {
        const std::string head = "POST /slow HTTP/1.0\r\nX-Slow: " + std::string(1000, 'x');
        std::size_t next = 0;
        do {
            for (int fd : slow) ::send(fd, &head[next % head.size()], 1, MSG_NOSIGNAL);
            ++next;
        } while (pacer.WaitASecond());
    });
    // A null shared_ptr with a deleter still runs that deleter. If an ASSERT below returns early,
    // the trickle thread is stopped and joined before the std::thread is destroyed, since
    // destroying a joinable thread terminates the program.
    const std::shared_ptr<void> stopTrickle(nullptr, [&](void*) {
        pacer.Stop();
        if (trickle.joinable()) trickle.join();
    });
    // Every non-reading peer's answer is out of the workers' hands before the healthy run.
    ASSERT_TRUE(WaitUntil([&] {
        // Waiting for no busy workers and an empty queue, with all 50 /big requests handled, shows
        // the unread answers no longer hold a worker.
        const HTTPServerStatistics s = server.GetStatistics();
        return server.handled.load() == kNonReading && s.busyWorkers == 0 && s.queuedRequests == 0;
    }));

    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            // Eight threads split the 200 requests: thread t takes t, t + 8, …, 25 each.
            for (int i = t; i < kHealthy; i += 8) {
                const std::string body = "healthy " + std::to_string(i);
                const std::string answer = Exchange(
                    port, "POST / HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body);
                if (answer == "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\n\r\n" + body) {
                    ++answered;
                }
            }
        });
    }
    for (std::thread& client : clients) client.join();
    const HTTPServerStatistics during = server.GetStatistics();
    pacer.Stop();
    trickle.join();
    EXPECT_EQ(answered.load(), kHealthy);
    // The hostile peers were open all along.
    EXPECT_GE(during.openConnections, static_cast<std::size_t>(kSlow + kNonReading));
    EXPECT_EQ(during.timeOuts, 0u);
    EXPECT_EQ(server.handled.load(), kNonReading + kHealthy);
    for (int fd : slow) ::close(fd);
    for (int fd : nonReading) ::close(fd);
}

// One worker plus a queue of 4 are filled while the handler is held at a gate. The 30 further
// requests must each be refused with a full 503 answer, and later clients are served normally once
// the gate opens.
TEST(HTTPServerTest, AFloodBeyondTheQueueGets503AndHealthyClientsAreAnsweredAfterwards) {
    constexpr std::size_t kQueue = 4;
    constexpr int kFlood = 30;
    HTTPServerLimits limits = ShortLimits();
    limits.maxQueuedRequests = kQueue;
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    TestServer server(
        [&](HTTPRequest* request, HTTPResponse& response) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return open; });
            Echo(request, response);
        },
        1, limits);
    const auto openTheGate = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        changed.notify_all();
    };
    // Whatever fails, the worker is let go before the server stops.
    const std::shared_ptr<void> gate(nullptr, [&](void*) { openTheGate(); });
    const std::uint16_t port = server.Port();
    const std::string request = "POST / HTTP/1.0\r\nContent-Length: 2\r\n\r\nok";
    const std::string ok = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // One request holds the only worker, four fill the queue.
    std::vector<std::future<std::string>> waiting;
    const auto send = [&] {
        waiting.push_back(
            std::async(std::launch::async, [port, &request] { return Exchange(port, request); }));
    };
    send();
    // Waiting for the worker to be busy before queueing keeps the first request as the one holding
    // the worker.
    ASSERT_TRUE(WaitUntil([&] { return server.GetStatistics().busyWorkers == 1; }));
    for (std::size_t i = 0; i < kQueue; ++i) send();
    ASSERT_TRUE(WaitUntil([&] { return server.GetStatistics().queuedRequests == kQueue; }));
    std::vector<std::future<std::string>> flood;
    for (int i = 0; i < kFlood; ++i) {
        flood.push_back(
            std::async(std::launch::async, [port, &request] { return Exchange(port, request); }));
    }
    for (auto& answer : flood) EXPECT_EQ(answer.get(), "HTTP/1.0 503 Service Unavailable\r\n\r\n");
    openTheGate();
    for (auto& answer : waiting) EXPECT_EQ(answer.get(), ok);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Exchange(port, request), ok);
    const HTTPServerStatistics s = server.GetStatistics();
    EXPECT_EQ(s.refused, static_cast<std::uint64_t>(kFlood));
    EXPECT_EQ(s.peakQueue, kQueue);
    // 25 requests (1 + 4 + 20) reached the handler, and the 30 refused ones did not.
    EXPECT_EQ(server.handled.load(), static_cast<int>(1 + kQueue + 20));
    EXPECT_TRUE(
        WaitUntil([&] { return server.GetStatistics().answered == 1 + kQueue + kFlood + 20; }));
}

TEST(HTTPServerTest, StopWithAThousandIdlePeersIsPromptAndClosesThemAll) {
    constexpr int kPeers = 1000;
    // Both ends of every connection are in this process, hence twice the peers plus headroom.
    RaiseDescriptorLimit(2 * kPeers + 256);
    auto server = std::make_unique<TestServer>(Echo, 5, HTTPServerLimits());
    std::vector<int> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(OpenPeer(server->Port()));
        ASSERT_GE(peers.back(), 0);
    }
    ASSERT_TRUE(WaitUntil([&] {
        return server->GetStatistics().openConnections == static_cast<std::size_t>(kPeers);
    }));
    // Stop runs on another thread, so a hang shows up as the 60 s wait failing instead of blocking
    // the test.
    auto stopped = std::async(std::launch::async, [&server] { server.reset(); });
    ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
    // Every peer sees its connection end: end of data or a reset, no answer.
    for (int fd : peers) {
        // Each peer must become readable within 30 s, and recv must then return 0 or an error,
        // never a byte of an answer.
        pollfd entry{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 30000), 1);
        char byte = 0;
        EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
        ::close(fd);
    }
}

// One worker that is never given anything to do. The test only checks that the listen backlog
// completes a burst of 300 connections.
TEST(HTTPServerTest, TheBacklogHoldsABurstWhileNothingIsAccepted) {
    constexpr int kPeers = 300;
    class Idle : public HTTPServer {
    public:
        Idle() : HTTPServer(InternetAddress::LocalAddress(0), kHTTP10, 1, false) {}
        ~Idle() override { Stop(); }
        void HandleRequest(const InternetAddress&, HTTPRequest*, HTTPResponse&) override {}
    };
    RaiseDescriptorLimit(kPeers + 256);
    Idle server;
    ASSERT_TRUE(server.IsRunning());
    // The system completes every connection in the backlog, so each one becomes writable.
    std::vector<int> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(OpenPeer(server.GetListeningAddress().GetHostPort()));
        ASSERT_GE(peers.back(), 0);
    }
    for (int fd : peers) {
        // POLLOUT with SO_ERROR 0 means the non-blocking connect succeeded.
        pollfd entry{fd, POLLOUT, 0};
        EXPECT_EQ(::poll(&entry, 1, 30000), 1);
        int error = 0;
        socklen_t size = sizeof(error);
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        EXPECT_EQ(error, 0);
        ::close(fd);
    }
}

}  // namespace
