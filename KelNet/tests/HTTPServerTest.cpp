#include <KelNet/Exception.h>
#include <KelNet/HTTPServer.h>
#include <KelNet/TCPSocket.h>
#include <KelSys/DebugLog.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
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
#include <vector>

using namespace KelNet;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using Handler = std::function<void(HTTPRequest*, HTTPResponse&)>;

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
    TestServer(Handler handler, std::size_t workers = 5,
               const HTTPServerLimits& limits = HTTPServerLimits(),
               std::atomic<std::size_t>* largest = nullptr)
        : HTTPServer(InternetAddress::LocalAddress(0), kHTTP10, workers, false, limits),
          mHandler(std::move(handler)) {
        if (largest != nullptr) SetRequestAnalyzer(new RecordingAnalyzer(*largest));
        StartAccepting();
    }
    ~TestServer() override { Stop(); }

    void HandleRequest(const InternetAddress& client, HTTPRequest* request,
                       HTTPResponse& response) override {
        ++handled;
        EXPECT_EQ(client.GetIPAddress(), 0x7F000001u);
        EXPECT_EQ(response.GetCode(), 500);
        mHandler(request, response);
    }
    void OnErrorSelf(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mErrors.push_back(text);
    }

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

HTTPServerLimits ShortLimits() {
    HTTPServerLimits limits;
    limits.chunkTimeLimitMs = 300;
    return limits;
}

TEST(HTTPServerTest, CompletePostIsAnsweredAtOnce) {
    TestServer server(Echo, 5, ShortLimits());
    ASSERT_TRUE(server.IsRunning());
    std::chrono::milliseconds took;
    const std::string answer =
        Exchange(server.Port(), "POST /x HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello", &took);
    EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_LT(took, 250ms);
}

TEST(HTTPServerTest, IncompleteOrUnannouncedBodiesWaitForTheChunkLimit) {
    TestServer server(Echo, 5, ShortLimits());
    std::chrono::milliseconds took;
    Exchange(server.Port(), "POST /x HTTP/1.0\r\nContent-Length: 10\r\n\r\n123456789", &took);
    EXPECT_GE(took, 280ms);
    const std::string get = Exchange(server.Port(), "GET / HTTP/1.0\r\n\r\n", &took);
    EXPECT_GE(took, 280ms);
    EXPECT_EQ(get.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
}

TEST(HTTPServerTest, GarbageGetsExactly400) {
    TestServer server(Echo, 5, ShortLimits());
    EXPECT_EQ(Exchange(server.Port(), "hello there\r\n\r\n"), "HTTP/1.0 400 \r\n\r\n");
    EXPECT_EQ(Exchange(server.Port(), "POST / HTTP/1.0\r\n\rX\r\n\r\n"), "HTTP/1.0 400 \r\n\r\n");
    EXPECT_EQ(server.handled.load(), 0);
    EXPECT_TRUE(server.HasError("Invalid header (newline character at start of line)"));
}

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
        std::unique_ptr<TCPSocket> probe(TCPSocket::CreateSocket());
        probe->Connect(InternetAddress::LocalAddress(server.Port()), 5000);
    }
    EXPECT_TRUE(IsReachable(InternetAddress::LocalAddress(server.Port()), 5000));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.handled.load(), 0);
    EXPECT_EQ(Exchange(server.Port(), "POST / HTTP/1.0\r\nContent-Length: 2\r\n\r\nok"),
              "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

TEST(HTTPServerTest, HalfClosingClientStillGetsTheAnswer) {
    TestServer server(Echo, 2, ShortLimits());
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
    for (const auto& e : server.Errors()) ADD_FAILURE() << e;
}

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
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(running, 5);
        open = true;
        changed.notify_all();
    }
    for (auto& c : clients) EXPECT_EQ(c.get(), "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx");
    EXPECT_EQ(server.handled.load(), 6);
}

TEST(HTTPServerTest, StoppingIsQuickWhenIdleAndWaitsForBusyWorkers) {
    auto start = Clock::now();
    { TestServer idle(Echo); }
    EXPECT_LT(Clock::now() - start, 1s);

    std::atomic<bool> finished{false};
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
    busy.reset();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(client.get(), "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx");
}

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
    EXPECT_EQ(first.get(), "HTTP/1.0 500 \r\n\r\n");
    EXPECT_EQ(queued.get(), "");  // closed unanswered, not leaked
}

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
    while (!server.HasError("time-out in select() for write") && Clock::now() - start < 30s) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(server.HasError("time-out in select() for write"));
    // The worker is free again.
    EXPECT_EQ(Exchange(server.Port(), request).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    ::close(stalled);
}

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
    Plain other(InternetAddress::LocalAddress(0), 1);
    EXPECT_FALSE(other.IsRunning());
    Plain first(InternetAddress::LocalAddress(0), 0);
    ASSERT_TRUE(first.IsRunning());
    Plain second(first.GetListeningAddress(), 0);
    EXPECT_FALSE(second.IsRunning());
}

}  // namespace
