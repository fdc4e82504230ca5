/*
 * Implements a loopback TCP event stream. Subscribe issues an id and a random token, and AddFilter
 * attaches key/value filters. Publish frames each event with a 4-byte big-endian length and queues
 * the shared frame on every listener with a matching filter. The accept thread reads each new
 * connection's token line, and Attach answers "OK\n" or "NO\n" and starts a writer thread that
 * drains that listener's backlog to the socket. mMutex guards all state. A listener leaves through
 * RetireLocked, which moves it from mListeners to mRetired; ReapRetired later joins its writer and
 * closes its descriptor outside the lock.
 */
#include <wfsim/EventBroker.h>

#include <KelSys/DebugLog.h>
#include <NQMWare/NQM_Net.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>

namespace WorkflowSim {

namespace {
constexpr const char* kCategory = "wfsim";
constexpr const char* kUnit = "wfsim/Private/Source/EventBroker";
// How often the accept thread wakes to retire listeners and expire stale subscriptions,
// and how often an idle writer checks whether its peer has gone.
constexpr uint32_t kHousekeepingMs = 200;
constexpr uint32_t kIdleCheckMs = 500;
constexpr size_t kMaxPendingHandshakes = 64;

// Closes a descriptor and marks it closed.
void Drop(int& fd) {
    nqm_net::Close(fd);
    fd = -1;
}

// Takes up to eight hex digits from each std::random_device draw, lowest nibble first, until
// kTokenLength digits are there.
std::string MakeToken() {
    static const char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string token;
    token.reserve(EventBroker::kTokenLength);
    while (token.size() < EventBroker::kTokenLength) {
        unsigned value = random();
        for (int i = 0; i < 8 && token.size() < EventBroker::kTokenLength; ++i, value >>= 4)
            token.push_back(kHex[value & 0xF]);
    }
    return token;
}

// The length check may answer early. For equal lengths, every byte is visited and the differences
// are OR-ed together, so the time does not depend on where the tokens differ.
bool SameToken(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}
}  // namespace

// fd stays -1 until Attach. closed is set once, by RetireLocked. backlogBytes is the sum of the
// queued frame sizes, with frames shared between listeners. writer is joined by ReapRetired.
struct EventBroker::Listener {
    uint64_t id = 0;
    std::string token;
    std::string name;
    std::vector<Filter> filters;
    std::deque<std::shared_ptr<const std::string>> backlog;
    size_t backlogBytes = 0;
    int fd = -1;
    bool attached = false;
    bool closed = false;
    std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
    std::condition_variable wake;
    std::thread writer;
};

EventBroker::EventBroker(Limits limits) : mLimits(limits) {}

EventBroker::~EventBroker() {
    Stop();
}

// A second Start while running does nothing. mPort is read back from the bound socket rather than
// taken from the argument.
void EventBroker::Start(uint16_t port) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mRunning) return;
    std::string error;
    mListenFd = nqm_net::ListenLoopback(port, error);
    if (mListenFd < 0)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 error);
    mPort = nqm_net::LocalPort(mListenFd);
    mRunning = true;
    mAcceptThread = std::thread([this] { AcceptLoop(); });
}

// Marks the broker stopped and retires every listener under the lock, so writers and the accept
// loop see it. The accept thread is joined outside the lock, because it takes mMutex on each pass.
// Reaping then joins the writers. The listen socket is closed last, once nothing polls it. A
// second call, such as the destructor's, finds nothing running and returns.
void EventBroker::Stop() {
    std::thread acceptThread;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mRunning && !mAcceptThread.joinable()) return;
        mRunning = false;
        acceptThread = std::move(mAcceptThread);
        // Copied first, because RetireLocked erases from mListeners.
        std::vector<ListenerPtr> all;
        for (auto& [id, listener] : mListeners) all.push_back(listener);
        for (auto& listener : all) RetireLocked(listener, nullptr);
    }
    if (acceptThread.joinable()) acceptThread.join();
    ReapRetired();
    std::lock_guard<std::mutex> lock(mMutex);
    Drop(mListenFd);
}

uint16_t EventBroker::StreamPort() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPort;
}

// A new listener has no filters, so Publish queues nothing for it until AddFilter runs.
// ExpireUnattached retires it if no stream presents its token within attachTimeoutMs.
EventBroker::Subscription EventBroker::Subscribe(const std::string& name) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mRunning) throw BrokerError("event broker is not running");
    if (mListeners.size() >= mLimits.maxListeners) throw BrokerError("too many event listeners");
    auto listener = std::make_shared<Listener>();
    listener->id = mNextId++;
    listener->token = MakeToken();
    listener->name = name;
    mListeners[listener->id] = listener;
    KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__, "Event listener %llu subscribed (%s)",
                          static_cast<unsigned long long>(listener->id), name.c_str());
    return {listener->id, listener->token};
}

// An unknown id and a wrong token give the same error.
void EventBroker::AddFilter(uint64_t id, const std::string& token, Filter filter) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mListeners.find(id);
    if (it == mListeners.end() || !SameToken(it->second->token, token))
        throw BrokerError("no such event subscription");
    if (it->second->filters.size() >= mLimits.maxFiltersPerListener)
        throw BrokerError("too many filters");
    if (filter.size() > mLimits.maxFilterEntries) throw BrokerError("filter has too many entries");
    it->second->filters.push_back(std::move(filter));
}

// Retires without a reason, so it is not counted as a disconnection. Reaping happens outside the
// lock, because it joins the writer.
bool EventBroker::Unsubscribe(uint64_t id, const std::string& token) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mListeners.find(id);
        if (it == mListeners.end() || !SameToken(it->second->token, token)) return false;
        RetireLocked(it->second, nullptr);
    }
    ReapRetired();
    return true;
}

// Every pair must be present in the event with equal text, so an empty filter matches every event.
// For example, {Type: X} matches {Type: X, Operation: Y}.
bool EventBroker::Matches(const Filter& filter, const EventTexts& event) {
    for (const auto& [key, value] : filter) {
        auto it = event.find(key);
        if (it == event.end() || it->second != value) return false;
    }
    return true;
}

// The frame is built before the lock is taken. For example, a packed size of 300 gives the header
// bytes 00 00 01 2C. The sequence advances even when no listener matches.
uint64_t EventBroker::Publish(const EventTexts& texts, const std::string& packed) {
    if (packed.size() > mLimits.maxEventBytes) throw BrokerError("event too large");
    std::shared_ptr<const std::string> frame;
    {
        std::string bytes;
        bytes.reserve(packed.size() + 4);
        const uint32_t size = static_cast<uint32_t>(packed.size());
        bytes.push_back(static_cast<char>(size >> 24));
        bytes.push_back(static_cast<char>(size >> 16));
        bytes.push_back(static_cast<char>(size >> 8));
        bytes.push_back(static_cast<char>(size));
        bytes += packed;
        frame = std::make_shared<const std::string>(std::move(bytes));
    }
    std::lock_guard<std::mutex> lock(mMutex);
    const uint64_t sequence = ++mSequence;
    std::vector<ListenerPtr> overflowed;
    // A listener matches when any one of its filters matches; a listener without filters gets
    // nothing.
    for (auto& [id, listener] : mListeners) {
        bool match = false;
        for (const auto& filter : listener->filters) {
            if (Matches(filter, texts)) {
                match = true;
                break;
            }
        }
        if (!match) continue;
        // The frame is queued before the limits are checked, so a listener that passes a limit is
        // retired and its whole backlog dropped. Retiring waits until after the loop, because
        // RetireLocked erases from the map being iterated.
        listener->backlog.push_back(frame);
        listener->backlogBytes += frame->size();
        if (listener->backlog.size() > mLimits.maxBacklogEvents ||
            listener->backlogBytes > mLimits.maxBacklogBytes)
            overflowed.push_back(listener);
        else
            listener->wake.notify_one();
    }
    for (auto& listener : overflowed) RetireLocked(listener, "backlog limit passed");
    return sequence;
}

EventBroker::Stats EventBroker::GetStats() const {
    std::lock_guard<std::mutex> lock(mMutex);
    Stats stats;
    stats.listeners = mListeners.size();
    stats.published = mSequence;
    stats.disconnected = mDisconnected;
    for (const auto& [id, listener] : mListeners) stats.backlogEvents += listener->backlog.size();
    return stats;
}

// Needs mMutex held and does nothing for an already closed listener. A reason counts a
// disconnection and logs an error; a null reason is quiet. The descriptor is only shut down, not
// closed, because the writer may be sending on it outside the lock.
void EventBroker::RetireLocked(ListenerPtr listener, const char* reason) {
    if (listener->closed) return;
    listener->closed = true;
    if (reason != nullptr) {
        ++mDisconnected;
        KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__,
                              "ERROR: Disconnecting event listener %llu (%s): %s, %zu events "
                              "undelivered",
                              static_cast<unsigned long long>(listener->id), listener->name.c_str(),
                              reason, listener->backlog.size());
    }
    listener->backlog.clear();
    listener->backlogBytes = 0;
    // Wakes a writer blocked in send or poll; the descriptor is closed when it is reaped.
    if (listener->fd >= 0) ::shutdown(listener->fd, SHUT_RDWR);
    listener->wake.notify_all();
    mListeners.erase(listener->id);
    mRetired.push_back(listener);
}

// Swaps the list out under the lock, then joins outside it, because writers need mMutex to see
// closed and return. The join is skipped when the calling thread is that writer itself.
void EventBroker::ReapRetired() {
    std::vector<ListenerPtr> retired;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        retired.swap(mRetired);
    }
    for (auto& listener : retired) {
        if (listener->writer.joinable() && listener->writer.get_id() != std::this_thread::get_id())
            listener->writer.join();
        Drop(listener->fd);
    }
}

// Counts from the listener's creation time, not from any handshake start.
void EventBroker::ExpireUnattached() {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto now = std::chrono::steady_clock::now();
    std::vector<ListenerPtr> stale;
    for (auto& [id, listener] : mListeners) {
        if (!listener->attached &&
            now - listener->created > std::chrono::milliseconds(mLimits.attachTimeoutMs))
            stale.push_back(listener);
    }
    for (auto& listener : stale) RetireLocked(listener, "stream never connected");
}

// Reads the listen descriptor once. Stop closes it only after joining this thread.
void EventBroker::AcceptLoop() {
    int listenFd;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        listenFd = mListenFd;
    }
    // Connections that have not sent their token yet; served side by side so that a
    // silent peer cannot hold up the others.
    struct Pending {
        int fd;
        std::string line;
        std::chrono::steady_clock::time_point deadline;
    };
    std::vector<Pending> pending;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (!mRunning) break;
        }
        std::vector<pollfd> fds;
        fds.push_back({listenFd, POLLIN, 0});
        for (const auto& p : pending) fds.push_back({p.fd, POLLIN, 0});
        // The timeout makes the stop check, expiry and reaping run at least every kHousekeepingMs.
        // fds[i + 1] belongs to pending[i], because fds was built in that order.
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(kHousekeepingMs));
        const auto now = std::chrono::steady_clock::now();
        std::vector<Pending> still;
        for (size_t i = 0; i < pending.size(); ++i) {
            Pending& p = pending[i];
            bool done = false;
            if (ready > 0 && fds[i + 1].revents != 0) {
                char buffer[kTokenLength + 1];
                // The read size shrinks as the line fills, so a line never grows past kTokenLength
                // + 1 bytes.
                const ssize_t n =
                    ::recv(p.fd, buffer, kTokenLength + 1 - p.line.size(), MSG_DONTWAIT);
                // An orderly close (n == 0) or a hard error drops the connection. EAGAIN and EINTR
                // just wait for the next pass.
                if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) {
                    done = true;
                } else if (n > 0) {
                    p.line.append(buffer, static_cast<size_t>(n));
                    const size_t end = p.line.find('\n');
                    if (end != std::string::npos) {
                        // Only the text before the first newline is used as the token; anything
                        // after it is discarded.
                        Attach(p.fd, p.line.substr(0, end));
                        continue;  // Attach owns the descriptor now
                    }
                    done = p.line.size() > kTokenLength;
                }
            }
            // A connection is dropped when it closed, failed, grew too long without a newline, or
            // passed its handshakeTimeoutMs deadline.
            if (done || now >= p.deadline)
                Drop(p.fd);
            else
                still.push_back(std::move(p));
        }
        pending.swap(still);
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            // At most one connection is accepted per pass. Past kMaxPendingHandshakes, a new
            // connection is closed at once without any answer.
            int fd = nqm_net::Accept(listenFd);
            if (fd >= 0) {
                if (pending.size() >= kMaxPendingHandshakes)
                    Drop(fd);
                else
                    pending.push_back(
                        {fd, std::string(),
                         now + std::chrono::milliseconds(mLimits.handshakeTimeoutMs)});
            }
        }
        ExpireUnattached();
        ReapRetired();
    }
    for (auto& p : pending) Drop(p.fd);
}

// Picks the first unattached listener whose token matches, so each token can attach only once. A
// miss, or a broker that is stopping, gets "NO\n".
void EventBroker::Attach(int fd, const std::string& token) {
    std::lock_guard<std::mutex> lock(mMutex);
    ListenerPtr found;
    for (auto& [id, listener] : mListeners) {
        if (!listener->attached && SameToken(listener->token, token)) {
            found = listener;
            break;
        }
    }
    // The socket is fresh, so these three bytes go out at once.
    if (!found || !mRunning) {
        nqm_net::SendAll(fd, "NO\n", nqm_net::DeadlineIn(mLimits.handshakeTimeoutMs));
        Drop(fd);
        return;
    }
    if (!nqm_net::SendAll(fd, "OK\n", nqm_net::DeadlineIn(mLimits.handshakeTimeoutMs))) {
        Drop(fd);
        return;
    }
    found->fd = fd;
    found->attached = true;
    // The lambda holds a shared_ptr, which keeps the listener alive for as long as its writer
    // runs.
    found->writer = std::thread([this, found] { WriterLoop(found); });
}

// Holds mMutex except while sending. The front frame is taken off the backlog before the send, and
// the lock is released so Publish can go on. A failed send retires the listener with a reason,
// unless it was already closed; a shutdown from RetireLocked also makes the send fail, and that
// case stays quiet.
void EventBroker::WriterLoop(ListenerPtr listener) {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        if (listener->closed) return;
        if (listener->backlog.empty()) {
            const bool woken = listener->wake.wait_for(
                lock, std::chrono::milliseconds(kIdleCheckMs),
                [&] { return listener->closed || !listener->backlog.empty(); });
            // woken is false only when the wait timed out with an empty backlog; the peer is
            // probed only then.
            if (!woken && nqm_net::PeerClosed(listener->fd)) {
                RetireLocked(listener, nullptr);
                KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__,
                                      "Event listener %llu went away",
                                      static_cast<unsigned long long>(listener->id));
                return;
            }
            continue;
        }
        auto frame = listener->backlog.front();
        listener->backlog.pop_front();
        listener->backlogBytes -= frame->size();
        // The descriptor stays open until ReapRetired, which joins this thread first, so its
        // number cannot be reused during this send.
        const int fd = listener->fd;
        lock.unlock();
        const bool sent = nqm_net::SendAll(fd, *frame, nqm_net::DeadlineIn(mLimits.sendTimeoutMs));
        lock.lock();
        if (!sent) {
            RetireLocked(listener, listener->closed ? nullptr : "send failed or timed out");
            return;
        }
    }
}

}  // namespace WorkflowSim
