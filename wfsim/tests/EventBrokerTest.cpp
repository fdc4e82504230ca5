/*
 * Tests the EventBroker in two ways. Filter matching is checked as a pure function. Delivery is
 * checked through a raw TCP client on loopback. The client sends its token as one line and reads a
 * three-byte answer, "OK\n" or "NO\n". After that it reads frames, each a four-byte big-endian
 * length followed by that many payload bytes. The cases cover order and de-duplication, token
 * checks, independent handshakes, unsubscribing, the backlog limit for a listener that never
 * reads, listeners that never attach, and a stopped broker.
 */
#include <wfsim/EventBroker.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using WorkflowSim::BrokerError;
using WorkflowSim::EventBroker;

namespace {

// A raw stream client: the token handshake, then frames.
class StreamClient {
public:
    // Connects and does the handshake right away, so Answer() is ready once construction returns.
    // If the broker closes early or is silent for 2 s, the answer is shorter than three bytes.
    StreamClient(uint16_t port, const std::string& token) {
        mFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
        const std::string line = token + "\n";
        ::send(mFd, line.data(), line.size(), MSG_NOSIGNAL);
        mAnswer = ReadExact(3, 2000);
    }
    ~StreamClient() { ::close(mFd); }
    const std::string& Answer() const { return mAnswer; }

    // One frame's payload, or "" on time-out or end of stream.
    std::string ReadFrame(int timeoutMs = 2000) {
        const std::string header = ReadExact(4, timeoutMs);
        if (header.size() != 4) return "";
        // The casts to uint8_t stop a byte above 0x7F from sign-extending across the higher bits.
        // For example, header bytes 00 00 01 02 give a size of 258.
        const uint32_t size = (uint32_t(uint8_t(header[0])) << 24) |
                              (uint32_t(uint8_t(header[1])) << 16) |
                              (uint32_t(uint8_t(header[2])) << 8) | uint32_t(uint8_t(header[3]));
        return ReadExact(size, timeoutMs);
    }

    // True when nothing arrives within the time.
    bool Quiet(int ms) {
        // poll returns 0 only when the time runs out with nothing readable. Data, end of stream or
        // an error all count as not quiet.
        pollfd p{mFd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 0;
    }

private:
    // Polls before each chunk and stops early on time-out, error or end of stream, so the result
    // can be shorter than n. Each recv asks for at most the bytes still missing, so it never
    // swallows the start of the next frame.
    std::string ReadExact(size_t n, int timeoutMs) {
        std::string out;
        while (out.size() < n) {
            pollfd p{mFd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) return out;
            char buffer[4096];
            const ssize_t r = ::recv(mFd, buffer, std::min(sizeof buffer, n - out.size()), 0);
            if (r <= 0) return out;
            out.append(buffer, static_cast<size_t>(r));
        }
        return out;
    }
    int mFd = -1;
    std::string mAnswer;
};

EventBroker::EventTexts Event(const std::string& type, const std::string& operation) {
    return {{"Type", type}, {"Operation", operation}};
}

}  // namespace

// An empty filter matches any event, and keys the filter does not name are ignored. Values must
// match exactly, including case. A key the filter names must be present: {"Type", ""} fails
// against an event without "Type", so a missing key is not read as an empty value.
TEST(EventBroker, FilterMatchesWhenEveryEntryEquals) {
    struct Case {
        EventBroker::Filter filter;
        EventBroker::EventTexts event;
        bool match;
    } cases[] = {
        {{}, {{"Type", "A"}}, true},
        {{{"Type", "TaskManager"}}, {{"Type", "TaskManager"}, {"TaskID", "1"}}, true},
        {{{"Type", "TaskManager"}}, {{"Type", "taskmanager"}}, false},
        {{{"Type", "QueueSystem"}, {"Operation", "ChangePriority"}},
         {{"Type", "QueueSystem"}, {"Operation", "ChangePriority"}},
         true},
        {{{"Type", "QueueSystem"}, {"Operation", "ChangePriority"}},
         {{"Type", "QueueSystem"}, {"Operation", "Other"}},
         false},
        {{{"Type", "QueueSystem"}, {"Operation", "ChangePriority"}},
         {{"Type", "QueueSystem"}},
         false},
        {{{"Type", ""}}, {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(EventBroker::Matches(c.filter, c.event), c.match);
}

TEST(EventBroker, DeliversMatchingEventsOnceInOrder) {
    EventBroker broker;
    broker.Start();
    auto sub = broker.Subscribe("test");
    broker.AddFilter(sub.id, sub.token, {{"Type", "TaskManager"}});
    // This filter overlaps the first one. e1 matches both but must still arrive only once.
    broker.AddFilter(sub.id, sub.token, {{"Type", "TaskManager"}, {"Operation", "Create"}});
    broker.AddFilter(sub.id, sub.token, {{"Type", "QueueSystem"}, {"Operation", "ChangePriority"}});

    // Published before the stream connects: kept for the listener.
    broker.Publish(Event("TaskManager", "Create"), "e1");
    StreamClient client(broker.StreamPort(), sub.token);
    ASSERT_EQ(client.Answer(), "OK\n");
    broker.Publish(Event("TicketServer", "TicketCreated"), "skip");
    broker.Publish(Event("QueueSystem", "Other"), "skip");
    broker.Publish(Event("QueueSystem", "ChangePriority"), "e2");
    broker.Publish(Event("TaskManager", "Remove"), "e3");

    EXPECT_EQ(client.ReadFrame(), "e1");
    EXPECT_EQ(client.ReadFrame(), "e2");
    EXPECT_EQ(client.ReadFrame(), "e3");
    EXPECT_TRUE(client.Quiet(300));
    // Five events were published, so the count includes the two that no filter matched.
    EXPECT_EQ(broker.GetStats().published, 5u);
}

TEST(EventBroker, RefusesWrongTokensAndUnknownSubscriptions) {
    EventBroker broker;
    broker.Start();
    auto sub = broker.Subscribe("test");
    // "0123" is a wrong token, and sub.id + 1 names no subscription. Both must throw. Unsubscribe
    // signals a wrong token of the right length with false instead of throwing.
    EXPECT_THROW(broker.AddFilter(sub.id, "0123", {{"Type", "A"}}), BrokerError);
    EXPECT_THROW(broker.AddFilter(sub.id + 1, sub.token, {{"Type", "A"}}), BrokerError);
    EXPECT_FALSE(broker.Unsubscribe(sub.id, std::string(sub.token.size(), 'x')));

    // A token of the right length but the wrong content is refused at the stream handshake as
    // well.
    StreamClient wrong(broker.StreamPort(), std::string(EventBroker::kTokenLength, '0'));
    EXPECT_EQ(wrong.Answer(), "NO\n");
    StreamClient right(broker.StreamPort(), sub.token);
    EXPECT_EQ(right.Answer(), "OK\n");
    // A token attaches once.
    StreamClient again(broker.StreamPort(), sub.token);
    EXPECT_EQ(again.Answer(), "NO\n");
}

// The 60 s handshake time-out keeps the broker from dropping the silent socket while the test
// runs. The client still gets "OK" and its frame quickly, so one connection that never sends its
// token does not hold up another's handshake.
TEST(EventBroker, SilentConnectionDoesNotHoldUpOthers) {
    EventBroker::Limits limits;
    limits.handshakeTimeoutMs = 60000;
    EventBroker broker(limits);
    broker.Start();
    // Connects and never says anything.
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(broker.StreamPort());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The pause gives the broker time to accept the silent connection before the real client
    // arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    auto sub = broker.Subscribe("test");
    broker.AddFilter(sub.id, sub.token, {{"Type", "A"}});
    StreamClient client(broker.StreamPort(), sub.token);
    EXPECT_EQ(client.Answer(), "OK\n");
    broker.Publish({{"Type", "A"}}, "through");
    EXPECT_EQ(client.ReadFrame(), "through");
    ::close(silent);
}

TEST(EventBroker, UnsubscribedListenerGetsNothingMore) {
    EventBroker broker;
    broker.Start();
    auto sub = broker.Subscribe("test");
    broker.AddFilter(sub.id, sub.token, {{"Type", "A"}});
    StreamClient client(broker.StreamPort(), sub.token);
    ASSERT_EQ(client.Answer(), "OK\n");
    broker.Publish({{"Type", "A"}}, "first");
    EXPECT_EQ(client.ReadFrame(), "first");
    EXPECT_TRUE(broker.Unsubscribe(sub.id, sub.token));
    broker.Publish({{"Type", "A"}}, "second");
    // An empty frame here means nothing arrived within 500 ms or the stream was closed. Either
    // way, no event reached the listener after Unsubscribe.
    EXPECT_EQ(client.ReadFrame(500), "");
    EXPECT_EQ(broker.GetStats().listeners, 0u);
}

TEST(EventBroker, StalledListenerNeverBlocksThePublisherAndIsCutOffAtItsLimit) {
    EventBroker::Limits limits;
    limits.maxBacklogEvents = 200;
    // With a 60 s send time-out, the stalled listener can only be cut off by reaching the
    // 200-event backlog.
    limits.sendTimeoutMs = 60000;
    EventBroker broker(limits);
    broker.Start();
    auto stalled = broker.Subscribe("stalled");
    broker.AddFilter(stalled.id, stalled.token, {{"Type", "A"}});
    auto healthy = broker.Subscribe("healthy");
    broker.AddFilter(healthy.id, healthy.token, {{"Type", "B"}});
    StreamClient stalledClient(broker.StreamPort(), stalled.token);  // never reads
    ASSERT_EQ(stalledClient.Answer(), "OK\n");
    StreamClient healthyClient(broker.StreamPort(), healthy.token);
    ASSERT_EQ(healthyClient.Answer(), "OK\n");

    // More than the socket buffers and the backlog limit together can hold.
    const std::string payload(64 * 1024, 'x');
    auto publishing = std::async(std::launch::async, [&] {
        for (int i = 0; i < 1000; ++i) broker.Publish({{"Type", "A"}}, payload);
    });
    // Publishing runs on its own thread with a 60 s bound. If Publish waited on the stalled
    // socket, wait_for would time out and the assertion would fail.
    ASSERT_EQ(publishing.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    publishing.get();
    // Only the stalled listener was dropped; the healthy one is still counted.
    EXPECT_EQ(broker.GetStats().disconnected, 1u);
    EXPECT_EQ(broker.GetStats().listeners, 1u);

    // The other listener is untouched.
    broker.Publish({{"Type", "B"}}, "still here");
    EXPECT_EQ(healthyClient.ReadFrame(), "still here");
}

TEST(EventBroker, ListenerThatNeverConnectsExpires) {
    EventBroker::Limits limits;
    limits.attachTimeoutMs = 100;
    EventBroker broker(limits);
    broker.Start();
    broker.Subscribe("ghost");
    // Polls up to 50 × 50 ms, about 2.5 s, for the 100 ms attach time-out to remove the listener
    // that never connects.
    for (int i = 0; i < 50 && broker.GetStats().listeners != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(broker.GetStats().listeners, 0u);
    EXPECT_EQ(broker.GetStats().disconnected, 1u);
}

TEST(EventBroker, StoppedBrokerRefusesSubscriptions) {
    EventBroker broker;
    // Subscribe is refused both before Start and after Stop.
    EXPECT_THROW(broker.Subscribe("x"), BrokerError);
    broker.Start();
    broker.Stop();
    EXPECT_THROW(broker.Subscribe("x"), BrokerError);
    // A payload one byte over maxEventBytes must be refused with BrokerError.
    EXPECT_THROW(broker.Publish({}, std::string(EventBroker::Limits().maxEventBytes + 1, 'x')),
                 BrokerError);
}
