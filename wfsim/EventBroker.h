#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace WorkflowSim {

class BrokerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Limits of the event broker.
struct EventBrokerLimits {
    size_t maxListeners = 256;
    size_t maxFiltersPerListener = 64;
    size_t maxFilterEntries = 32;
    size_t maxBacklogEvents = 200000;
    size_t maxBacklogBytes = size_t(512) << 20;
    size_t maxEventBytes = size_t(16) << 20;
    uint32_t sendTimeoutMs = 30000;
    uint32_t attachTimeoutMs = 10000;
    uint32_t handshakeTimeoutMs = 2000;
};

// The installation's event broker. Listeners subscribe with filters; every published event
// is queued, once, for each listener that has a matching filter, and written in
// publication order to that listener's stream connection by a writer thread of its own.
// Publishing never waits for a listener: a listener whose backlog passes its limits is
// disconnected (and that is logged).
//
// Events arrive here already packed; the broker matches them on their text entries.
class EventBroker {
public:
    using Filter = std::map<std::string, std::string>;
    using EventTexts = std::map<std::string, std::string>;

    using Limits = EventBrokerLimits;

    struct Subscription {
        uint64_t id = 0;
        std::string token;
    };

    struct Stats {
        size_t listeners = 0;
        uint64_t published = 0;
        uint64_t disconnected = 0;
        size_t backlogEvents = 0;
    };

    explicit EventBroker(Limits limits = Limits());
    ~EventBroker();
    EventBroker(const EventBroker&) = delete;
    EventBroker& operator=(const EventBroker&) = delete;

    // Opens the stream port on 127.0.0.1 (0 = any free port). Throws std::runtime_error.
    void Start(uint16_t port = 0);
    // Disconnects every listener and closes the stream port.
    void Stop();
    uint16_t StreamPort() const;

    // Throws BrokerError when the broker is stopped or full.
    Subscription Subscribe(const std::string& name);
    // Throws BrokerError for an unknown subscription, a wrong token or too many filters.
    void AddFilter(uint64_t id, const std::string& token, Filter filter);
    // False when there is no such subscription.
    bool Unsubscribe(uint64_t id, const std::string& token);

    // Queues the packed event for every listener with a matching filter; answers the
    // event's sequence number (from 1). Throws BrokerError for an oversized event.
    uint64_t Publish(const EventTexts& texts, const std::string& packed);

    Stats GetStats() const;

    // True when every entry of the filter equals the event's entry of the same key.
    static bool Matches(const Filter& filter, const EventTexts& event);

    // A stream connection starts with the subscription token and a line feed; the broker
    // answers "OK\n" (or "NO\n" and closes), then sends frames: a 4-byte big-endian
    // length and the packed event.
    static constexpr size_t kTokenLength = 32;

private:
    struct Listener;
    using ListenerPtr = std::shared_ptr<Listener>;

    void AcceptLoop();
    void Attach(int fd, const std::string& token);
    void WriterLoop(ListenerPtr listener);
    void RetireLocked(ListenerPtr listener, const char* reason);
    void ReapRetired();
    void ExpireUnattached();

    const Limits mLimits;
    mutable std::mutex mMutex;
    std::map<uint64_t, ListenerPtr> mListeners;
    std::vector<ListenerPtr> mRetired;
    uint64_t mNextId = 1;
    uint64_t mSequence = 0;
    uint64_t mDisconnected = 0;
    bool mRunning = false;
    int mListenFd = -1;
    uint16_t mPort = 0;
    std::thread mAcceptThread;
};

}  // namespace WorkflowSim
