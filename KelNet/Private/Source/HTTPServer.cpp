#include <KelNet/HTTPServer.h>

#include <KelNet/Exception.h>
#include <KelNet/HTTPRequestHead.h>
#include <KelNet/TCPSocket.h>
#include <KelNet/Thread.h>
#include <KelNet/ThreadPool.h>
#include <KelSys/Clock.h>

#include "HTTPText.h"
#include "TCPSocketDetail.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string_view>
#include <vector>

namespace KelNet {

namespace {

// Events taken from the kernel per wait.
constexpr int kMaxEvents = 256;
// Chunks read from one connection before the others get their turn.
constexpr int kChunksPerTurn = 16;
// A request of at least this many bytes has its worker give the allocator's free memory back
// to the system once the request is gone (glibc keeps it otherwise, per thread arena). Smaller
// ones leave little behind and are not worth the walk over the heap.
constexpr std::size_t kTrimAfterRequestBytes = 4 * 1024 * 1024;
// Connections accepted per readiness of the listener before the others get their turn.
constexpr int kAcceptsPerTurn = 128;
// Where the system's cap on the listen backlog is read.
constexpr char kSomaxconnPath[] = "/proc/sys/net/core/somaxconn";

constexpr std::string_view kServiceUnavailable = "HTTP/1.0 503 Service Unavailable\r\n\r\n";

// Accept failures after which accepting pauses and goes on: descriptors or memory exhausted,
// and the network errors that Linux passes on from the pending connection.
bool IsTransientAcceptError(int error) {
    switch (error) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
        case EINTR:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case ETIMEDOUT:
            return true;
        default:
            return false;
    }
}

int ListenBacklog(int wanted) {
    int cap = 0;
    std::ifstream file(kSomaxconnPath);
    if (file >> cap && cap > 0) wanted = std::min(wanted, cap);
    return std::max(wanted, 1);
}

// Whether the time since start has reached the limit (all ones: never).
bool Passed(std::uint64_t now, std::uint64_t start, std::uint32_t limitMs) {
    return limitMs != kNoTimeLimit && now - start >= limitMs;
}

// When a limit counted from start runs out; all ones when it never does.
std::uint64_t EndOf(std::uint64_t start, std::uint32_t limitMs) {
    return limitMs == kNoTimeLimit ? ~std::uint64_t(0) : start + limitMs;
}

// Whether the text received so far holds the whole request: the analyzer decides, or
// without one the parser. A parser failure ends reading; the worker reports it.
bool IsWhole(const std::string& received, HTTPRequest::Analyzer* analyzer) {
    if (analyzer != nullptr) return analyzer->IsComplete(received);
    try {
        return std::unique_ptr<HTTPRequest>(ParseRequest(received)) != nullptr;
    } catch (...) {
        return true;
    }
}

// One accepted connection. The event thread owns it while reading and while writing the rest
// of an answer; a worker owns it from the complete request until its answer is written or
// handed back.
struct Connection {
    Connection(int descriptor, const InternetAddress& from, std::uint64_t now)
        : fd(descriptor), peer(from), acceptedAt(now), lastActivity(now) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }

    enum class Write { kDone, kBlocked, kFailed };

    // Writes what the peer takes now, never waiting.
    Write WriteSome() {
        for (;;) {
            iovec parts[2];
            int count = 0;
            std::size_t offset = written;
            if (offset < answerHead.size()) {
                parts[count++] = {answerHead.data() + offset, answerHead.size() - offset};
                offset = 0;
            } else {
                offset -= answerHead.size();
            }
            if (offset < answerBody.size()) {
                parts[count++] = {answerBody.data() + offset, answerBody.size() - offset};
            }
            if (count == 0) return Write::kDone;
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = static_cast<std::size_t>(count);
            const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Write::kBlocked;
            sendError = n < 0 ? errno : EPIPE;
            return Write::kFailed;
        }
    }

    int fd;
    InternetAddress peer;
    std::uint64_t acceptedAt;
    // Last byte read, or last progress of the answer.
    std::uint64_t lastActivity;
    std::string received;
    // Whether `received` was sized by the head's Content-Length yet.
    bool sized = false;
    // The answer goes out as its head, then its body, from `written` on.
    std::string answerHead;
    std::string answerBody;
    std::size_t written = 0;
    int sendError = 0;
    bool writing = false;
    // Waits for readiness in the event thread's set (one shot: disarmed by each event).
    bool armed = false;
    bool registered = false;
    bool closed = false;
    std::list<std::shared_ptr<Connection>>::iterator place;
};

using ConnectionPtr = std::shared_ptr<Connection>;

// The status line and the body message, the body's text moved over rather than copied.
void RenderAnswer(HTTPResponse& response, Connection& connection) {
    std::ostringstream head;
    MimeMessage* body = response.GetBody();
    auto* text = body != nullptr ? dynamic_cast<MimeTextContent*>(body->GetContent()) : nullptr;
    if (text == nullptr) {
        WriteResponse(head, response);
        connection.answerHead = head.str();
        return;
    }
    head << response.GetProtocolVersion() << ' ' << response.GetResponseCode() << ' '
         << response.GetResponseText() << "\r\n";
    MimeHeader header = body->GetHeader();
    header.SetContentLength(static_cast<long>(text->GetContent().size()));
    header.OutputToStream(head);
    connection.answerHead = head.str();
    connection.answerBody = text->TakeContent();
}

}  // namespace

bool HTTP10Analyzer::IsComplete(const std::string& received) {
    const HTTPRequestHead head(received);
    return head.HasWholeBody(received.size()) && head.HasRequestLine();
}

HTTPRequest* ReadRequest(TCPSocket& socket, std::uint32_t timeLimitMs,
                         HTTPRequest::Analyzer* analyzer) {
    HTTPServerLimits limits;
    limits.chunkTimeLimitMs = timeLimitMs;
    limits.readDeadlineMs = kNoTimeLimit;
    return ReadRequest(socket, limits, analyzer);
}

HTTPRequest* ReadRequest(TCPSocket& socket, const HTTPServerLimits& limits,
                         HTTPRequest::Analyzer* analyzer) {
    std::string received;
    std::vector<char> chunk(std::max<std::size_t>(limits.chunkSize, 1));
    const std::uint32_t start = KelSys::Clock::Milliseconds();
    while (received.size() < limits.maxRequestLength) {
        const std::uint32_t rest = KelSys::Clock::Remaining(start, limits.readDeadlineMs);
        if (rest == 0) break;
        std::size_t got = 0;
        try {
            got = socket.Receive(chunk.data(), chunk.size(),
                                 std::min(rest, limits.chunkTimeLimitMs), false);
        } catch (const Exception&) {
            // A peer that sent nothing gets no answer; one that only shut down its sending side
            // after a request still gets it.
            if (received.empty()) {
                try {
                    socket.Close(false);
                } catch (const Exception&) {
                }
            }
            break;
        }
        if (got == 0) break;
        received.append(chunk.data(), got);
        if (analyzer != nullptr) {
            if (analyzer->IsComplete(received)) return ParseRequest(received);
        } else if (HTTPRequest* request = ParseRequest(received)) {
            return request;
        }
    }
    return ParseRequest(received);
}

// The event thread, the listening socket, the analyzer and the workers of one server.
class HTTPServerImp : private Thread {
public:
    HTTPServerImp(HTTPServer* owner, const InternetAddress& address, std::size_t workers,
                  const HTTPServerLimits& limits)
        : mOwner(owner),
          mAddress(address),
          mLimits(limits),
          mChunk(std::max<std::size_t>(limits.chunkSize, 1)),
          mAnalyzer(std::make_unique<HTTP10Analyzer>()),
          mPool(std::make_unique<ThreadPool>(workers)),
          mListener(TCPSocket::CreateSocket()) {
        mListener->Bind(mAddress, true);
        mListener->Listen(ListenBacklog(mLimits.listenBacklog));
        mListenFd = Detail::NativeHandle(*mListener);
        // Accepting runs until the queue is empty, so it must not wait for the next peer.
        const int flags = ::fcntl(mListenFd, F_GETFL);
        if (flags < 0 || ::fcntl(mListenFd, F_SETFL, flags | O_NONBLOCK) != 0) {
            throw SocketException(errno, "ioctlsocket()");
        }
        mEpoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (mEpoll < 0) throw SocketException(errno, "epoll_create1()");
        mWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (mWake < 0) {
            const int error = errno;
            ::close(mEpoll);
            throw SocketException(error, "eventfd()");
        }
    }

    ~HTTPServerImp() override {
        Stop();
        mListener.reset();
        mAnalyzer.reset();
        ::close(mWake);
        ::close(mEpoll);
    }

    void StartAccepting() {
        std::lock_guard<std::mutex> lock(mStopLock);
        if (mStopped || Started()) return;
        Start();
    }

    // Idempotent: accepting ends and the connections still being read are closed; then the
    // busy workers finish (queued requests are dropped, their connections closed unanswered)
    // and the answers still being written get one last try.
    void Stop() {
        std::lock_guard<std::mutex> lock(mStopLock);
        if (mStopped) return;
        mStopped = true;
        if (Started()) {
            SetPhase(Phase::kClosing);
            {
                std::unique_lock<std::mutex> phaseLock(mPhaseLock);
                mPhaseChanged.wait(
                    phaseLock, [this] { return mPhase == Phase::kClosed || mEventThreadEnded; });
            }
            mPool.reset();
            SetPhase(Phase::kDraining);
            RequestTermination();
            Join();
        } else {
            mPool.reset();
        }
        mListener->Abort();
        std::lock_guard<std::mutex> statistics(mStatisticsLock);
        mStatistics.queuedRequests = 0;
    }

    bool IsListening() const { return mListener && mListener->IsListening(); }

    InternetAddress ListeningAddress() const {
        InternetAddress address = InternetAddress::AnyAddress(0);
        try {
            mListener->GetLocalAddress(address);
        } catch (const Exception&) {
        }
        return address;
    }

    void SetAnalyzer(HTTPRequest::Analyzer* analyzer) {
        if (analyzer != mAnalyzer.get()) mAnalyzer.reset(analyzer);
    }

    HTTPServerStatistics Statistics() const {
        std::lock_guard<std::mutex> lock(mStatisticsLock);
        return mStatistics;
    }

private:
    enum class Phase { kRunning, kClosing, kClosed, kDraining };

    void SetPhase(Phase phase) {
        {
            std::lock_guard<std::mutex> lock(mPhaseLock);
            mPhase = phase;
        }
        mPhaseChanged.notify_all();
        Wake();
    }

    Phase CurrentPhase() {
        std::lock_guard<std::mutex> lock(mPhaseLock);
        return mPhase;
    }

    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(mWake, &one, sizeof(one));
    }

    void ReportError(const std::string& text) {
        try {
            mOwner->OnErrorSelf(text);
        } catch (...) {
            // A failing report must not take the server down.
        }
    }

    template <typename Change>
    void Count(Change change) {
        std::lock_guard<std::mutex> lock(mStatisticsLock);
        change(mStatistics);
    }

    // ---- the event thread

    void* Run() override {
        try {
            Loop();
        } catch (...) {
            ReportError("Unknown error while trying to listen for incoming connections");
        }
        for (const ConnectionPtr& connection : mOpen) connection->closed = true;
        mOpen.clear();
        mGraveyard.clear();
        {
            std::lock_guard<std::mutex> lock(mPhaseLock);
            mEventThreadEnded = true;
        }
        mPhaseChanged.notify_all();
        return nullptr;
    }

    void Loop() {
        epoll_event listen{};
        listen.events = EPOLLIN;
        listen.data.ptr = &mListenFd;
        if (::epoll_ctl(mEpoll, EPOLL_CTL_ADD, mListenFd, &listen) != 0) {
            throw SocketException(errno, "epoll_ctl()");
        }
        mAccepting = true;
        mAcceptResumeAt = 0;
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.ptr = &mWake;
        if (::epoll_ctl(mEpoll, EPOLL_CTL_ADD, mWake, &wake) != 0) {
            throw SocketException(errno, "epoll_ctl()");
        }
        std::vector<epoll_event> events(kMaxEvents);
        Phase seen = Phase::kRunning;
        for (;;) {
            const int ready = ::epoll_wait(mEpoll, events.data(), kMaxEvents, WaitMs());
            if (ready < 0 && errno != EINTR) throw SocketException(errno, "epoll_wait()");
            mNow = KelSys::Clock::Milliseconds64();
            for (int i = 0; i < ready; ++i) {
                void* tag = events[i].data.ptr;
                if (tag == &mListenFd) {
                    AcceptSome();
                } else if (tag == &mWake) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] const ssize_t n = ::read(mWake, &count, sizeof(count));
                    TakeHandedBack();
                } else {
                    Connection& connection = *static_cast<Connection*>(tag);
                    connection.armed = false;
                    if (connection.closed) continue;
                    if (connection.writing) {
                        GoOnWriting(connection);
                    } else {
                        Read(connection);
                    }
                }
            }
            mGraveyard.clear();
            if (mNow >= mNextCheck) CheckTimes();
            const Phase phase = CurrentPhase();
            if (phase == seen) continue;
            seen = phase;
            if (phase == Phase::kClosing) {
                CloseReadingConnections();
                SetPhase(Phase::kClosed);
                seen = Phase::kClosed;
            } else if (phase == Phase::kDraining) {
                // The workers are done: what they handed back gets one last try.
                TakeHandedBack();
                std::vector<ConnectionPtr> open(mOpen.begin(), mOpen.end());
                for (const ConnectionPtr& connection : open) {
                    if (connection->writing) GoOnWriting(*connection);
                    if (!connection->closed) Close(*connection);
                }
                mGraveyard.clear();
                return;
            }
        }
    }

    int WaitMs() const {
        std::uint64_t until = mNextCheck;
        if (!mAccepting && mAcceptResumeAt != 0) until = std::min(until, mAcceptResumeAt);
        if (until == ~std::uint64_t(0)) return -1;
        const std::uint64_t now = KelSys::Clock::Milliseconds64();
        if (until <= now) return 0;
        // One more millisecond, so that the wait does not end just before the limit.
        return static_cast<int>(std::min<std::uint64_t>(until - now + 1, 60000));
    }

    void AcceptSome() {
        for (int i = 0; i < kAcceptsPerTurn && mAccepting; ++i) {
            sockaddr_in from{};
            socklen_t size = sizeof(from);
            const int fd = ::accept4(mListenFd, reinterpret_cast<sockaddr*>(&from), &size,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK) return;
                if (error == EINTR || error == ECONNABORTED) continue;
                ReportError("Unknown error while trying to listen for incoming connections");
                PauseAccepting(IsTransientAcceptError(error));
                return;
            }
            auto connection = std::make_shared<Connection>(
                fd, InternetAddress(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)), mNow);
            std::size_t open = 0;
            Count([&](HTTPServerStatistics& s) {
                ++s.accepted;
                open = ++s.openConnections;
            });
            if (open > mLimits.maxConnections && !CloseLongestIdleReader()) {
                Count([](HTTPServerStatistics& s) {
                    ++s.refused;
                    --s.openConnections;
                });
                connection->closed = true;
                continue;
            }
            mOpen.push_back(connection);
            connection->place = std::prev(mOpen.end());
            mNextCheck = std::min(mNextCheck, NextTimeOf(*connection));
            Read(*connection);
        }
    }

    // Accepting stops: for a while after a transient failure, for good after any other.
    void PauseAccepting(bool transient) {
        ::epoll_ctl(mEpoll, EPOLL_CTL_DEL, mListenFd, nullptr);
        mAccepting = false;
        mAcceptResumeAt = transient ? EndOf(mNow, mLimits.acceptRetryPauseMs) : 0;
        if (transient && mAcceptResumeAt == ~std::uint64_t(0)) mAcceptResumeAt = 0;
    }

    void ResumeAccepting() {
        epoll_event listen{};
        listen.events = EPOLLIN;
        listen.data.ptr = &mListenFd;
        if (::epoll_ctl(mEpoll, EPOLL_CTL_ADD, mListenFd, &listen) == 0) mAccepting = true;
        mAcceptResumeAt = 0;
    }

    bool CloseLongestIdleReader() {
        Connection* idlest = nullptr;
        for (const ConnectionPtr& connection : mOpen) {
            if (connection->writing) continue;
            if (idlest == nullptr || connection->lastActivity < idlest->lastActivity) {
                idlest = connection.get();
            }
        }
        if (idlest == nullptr) return false;
        Count([](HTTPServerStatistics& s) { ++s.refused; });
        Close(*idlest);
        return true;
    }

    void Read(Connection& connection) {
        for (int turn = 0; turn < kChunksPerTurn; ++turn) {
            if (connection.received.size() >= mLimits.maxRequestLength) {
                HandOver(connection);
                return;
            }
            const ssize_t n = ::recv(connection.fd, mChunk.data(), mChunk.size(), 0);
            if (n > 0) {
                connection.received.append(mChunk.data(), static_cast<std::size_t>(n));
                if (!connection.sized) Size(connection);
                connection.lastActivity = mNow;
                if (IsWhole(connection.received, mAnalyzer.get())) {
                    HandOver(connection);
                    return;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            // The peer closed or reset: a peer that sent nothing gets no answer; one that only
            // shut down its sending side after a request still gets it.
            if (connection.received.empty()) {
                Close(connection);
            } else {
                HandOver(connection);
            }
            return;
        }
        Arm(connection, EPOLLIN);
    }

    // Once the head is in, the text gets room for the whole announced request at once: grown
    // by doubling, a large body would take up to twice its size, and three times while moved.
    void Size(Connection& connection) const {
        const HTTPRequestHead head(connection.received);
        if (!head.IsComplete()) return;
        connection.sized = true;
        const long long length = head.GetContentLength();
        if (length <= 0) return;
        const auto whole = static_cast<unsigned long long>(head.GetLength()) +
                           static_cast<unsigned long long>(length);
        if (whole > mLimits.maxRequestLength) return;
        // Only what arrives is touched; a room the system will not give is grown into instead.
        try {
            connection.received.reserve(static_cast<std::size_t>(whole));
        } catch (const std::bad_alloc&) {
        }
    }

    void Arm(Connection& connection, std::uint32_t events) {
        epoll_event event{};
        event.events = events | EPOLLONESHOT;
        event.data.ptr = &connection;
        const int operation = connection.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (::epoll_ctl(mEpoll, operation, connection.fd, &event) != 0) {
            ReportError(SocketException(errno, "epoll_ctl()").what());
            Close(connection);
            return;
        }
        connection.registered = true;
        connection.armed = true;
    }

    // An armed entry leaves the set altogether (one disabled by hand would still report
    // hang-ups); one that its event disarmed stays, silent until armed again.
    void Disarm(Connection& connection) {
        if (!connection.armed) return;
        ::epoll_ctl(mEpoll, EPOLL_CTL_DEL, connection.fd, nullptr);
        connection.registered = false;
        connection.armed = false;
    }

    // Leaves the event thread's set.
    ConnectionPtr Release(Connection& connection) {
        ConnectionPtr owned = *connection.place;
        mOpen.erase(connection.place);
        connection.place = {};
        return owned;
    }

    // The connection's memory lives until the current batch of events has been looked at.
    void Close(Connection& connection) {
        if (connection.closed) return;
        mGraveyard.push_back(Release(connection));
        connection.closed = true;
        ::close(connection.fd);
        connection.fd = -1;
        Count([](HTTPServerStatistics& s) { --s.openConnections; });
    }

    // The request is complete: a worker takes it, or the queue is full and 503 is answered.
    void HandOver(Connection& connection) {
        Disarm(connection);
        bool queued = false;
        Count([&](HTTPServerStatistics& s) {
            if (s.queuedRequests >= mLimits.maxQueuedRequests) {
                ++s.refused;
                return;
            }
            queued = true;
            s.peakQueue = std::max(s.peakQueue, ++s.queuedRequests);
        });
        if (!queued) {
            std::string().swap(connection.received);
            connection.answerHead.assign(kServiceUnavailable);
            StartWriting(connection);
            return;
        }
        ConnectionPtr owned = Release(connection);
        if (!mPool->Execute([this, owned] { Serve(owned); })) {
            owned->closed = true;
            Count([](HTTPServerStatistics& s) {
                --s.queuedRequests;
                --s.openConnections;
            });
        }
    }

    void StartWriting(Connection& connection) {
        connection.writing = true;
        connection.lastActivity = mNow;
        GoOnWriting(connection);
    }

    void GoOnWriting(Connection& connection) {
        const std::size_t before = connection.written;
        switch (connection.WriteSome()) {
            case Connection::Write::kDone:
                Count([](HTTPServerStatistics& s) { ++s.answered; });
                Close(connection);
                return;
            case Connection::Write::kFailed:
                ReportError(SocketException(connection.sendError, "send()").what());
                Close(connection);
                return;
            case Connection::Write::kBlocked:
                if (connection.written != before) connection.lastActivity = mNow;
                mNextCheck = std::min(mNextCheck, NextTimeOf(connection));
                Arm(connection, EPOLLOUT);
                return;
        }
    }

    void TakeHandedBack() {
        std::vector<ConnectionPtr> taken;
        {
            std::lock_guard<std::mutex> lock(mHandBackLock);
            taken.swap(mHandedBack);
        }
        for (ConnectionPtr& connection : taken) {
            mOpen.push_back(connection);
            connection->place = std::prev(mOpen.end());
            connection->writing = true;
            connection->lastActivity = mNow;
            mNextCheck = std::min(mNextCheck, NextTimeOf(*connection));
            Arm(*connection, EPOLLOUT);
        }
    }

    // When the connection's next limit runs out; the head limit only while it counts.
    std::uint64_t NextTimeOf(const Connection& connection, bool headCounts = true) const {
        if (connection.writing) return EndOf(connection.lastActivity, mLimits.sendWaitLimitMs);
        const std::uint64_t end = std::min(EndOf(connection.lastActivity, mLimits.chunkTimeLimitMs),
                                           EndOf(connection.acceptedAt, mLimits.readDeadlineMs));
        return headCounts ? std::min(end, EndOf(connection.acceptedAt, mLimits.headTimeLimitMs))
                          : end;
    }

    bool HasRunOutOfTime(const Connection& connection) const {
        if (connection.writing) {
            return Passed(mNow, connection.lastActivity, mLimits.sendWaitLimitMs);
        }
        if (Passed(mNow, connection.lastActivity, mLimits.chunkTimeLimitMs) ||
            Passed(mNow, connection.acceptedAt, mLimits.readDeadlineMs)) {
            return true;
        }
        return Passed(mNow, connection.acceptedAt, mLimits.headTimeLimitMs) &&
               !HTTPRequestHead(connection.received).IsComplete();
    }

    // Connections whose limit ran out: a request being read is taken as it stands (what does
    // not parse is answered 400); an answer the peer does not take is given up.
    void CheckTimes() {
        if (!mAccepting && mAcceptResumeAt != 0 && mNow >= mAcceptResumeAt) ResumeAccepting();
        std::vector<ConnectionPtr> late;
        std::uint64_t next = ~std::uint64_t(0);
        for (const ConnectionPtr& connection : mOpen) {
            if (HasRunOutOfTime(*connection)) {
                late.push_back(connection);
                continue;
            }
            // A head limit passed by a head that is whole no longer counts.
            const bool headCounts = !Passed(mNow, connection->acceptedAt, mLimits.headTimeLimitMs);
            next = std::min(next, NextTimeOf(*connection, headCounts));
        }
        mNextCheck = next;
        for (const ConnectionPtr& connection : late) {
            Count([](HTTPServerStatistics& s) { ++s.timeOuts; });
            if (connection->writing) {
                ReportError(
                    SocketException(kTimeOutErrorCode, "time-out in select() for write").what());
                Close(*connection);
            } else {
                HandOver(*connection);
            }
        }
        mGraveyard.clear();
    }

    void CloseReadingConnections() {
        if (mAccepting || mAcceptResumeAt != 0) {
            ::epoll_ctl(mEpoll, EPOLL_CTL_DEL, mListenFd, nullptr);
            mAccepting = false;
            mAcceptResumeAt = 0;
        }
        std::vector<ConnectionPtr> reading;
        for (const ConnectionPtr& connection : mOpen) {
            if (!connection->writing) reading.push_back(connection);
        }
        for (const ConnectionPtr& connection : reading) Close(*connection);
        mGraveyard.clear();
    }

    // ---- the workers

    void Serve(const ConnectionPtr& connection) {
        Count([](HTTPServerStatistics& s) {
            --s.queuedRequests;
            ++s.busyWorkers;
        });
        std::unique_ptr<HTTPRequest> request;
        const std::size_t length = connection->received.size();
        try {
            request.reset(ParseRequest(connection->received));
        } catch (const Exception& e) {
            std::string text;
            ReportError(e.message(text));
        } catch (...) {
            ReportError("Unknown exception while parsing client request");
        }
        std::string().swap(connection->received);  // an assignment would keep its capacity
        HTTPResponse response;
        if (request) {
            try {
                response.SetCode(HTTPResponse::kInternalServerError, "");
                mOwner->HandleRequest(connection->peer, request.get(), response);
            } catch (const Exception& e) {
                std::string text;
                ReportError(e.message(text));
            } catch (...) {
                ReportError("Unknown exception while handling client request");
            }
        } else {
            response.SetCode(HTTPResponse::kBadRequest, "");
        }
        bool rendered = false;
        try {
            RenderAnswer(response, *connection);
            rendered = true;
        } catch (const Exception& e) {
            ReportError(e.what());
        } catch (...) {
            ReportError("Exception during TCP communication (responding)");
        }
        const bool bad = !request;
        request.reset();
        // What the allocator kept of a large request's peak goes back to the system now;
        // otherwise each worker would hold on to the largest request it has served.
        if (length >= kTrimAfterRequestBytes) malloc_trim(0);
        Count([&](HTTPServerStatistics& s) {
            --s.busyWorkers;
            if (bad) ++s.badRequests;
        });
        if (!rendered) {
            CloseFromWorker(*connection);
            return;
        }
        switch (connection->WriteSome()) {
            case Connection::Write::kDone:
                CloseFromWorker(*connection, true);
                return;
            case Connection::Write::kFailed:
                ReportError(SocketException(connection->sendError, "send()").what());
                CloseFromWorker(*connection);
                return;
            case Connection::Write::kBlocked:
                HandBack(connection);
                return;
        }
    }

    void CloseFromWorker(Connection& connection, bool answered = false) {
        connection.closed = true;
        ::close(connection.fd);
        connection.fd = -1;
        Count([answered](HTTPServerStatistics& s) {
            --s.openConnections;
            if (answered) ++s.answered;
        });
    }

    // The rest of the answer is written by the event thread.
    void HandBack(const ConnectionPtr& connection) {
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(mHandBackLock);
            first = mHandedBack.empty();
            mHandedBack.push_back(connection);
        }
        if (first) Wake();
    }

    HTTPServer* mOwner;
    InternetAddress mAddress;
    HTTPServerLimits mLimits;
    std::vector<char> mChunk;
    std::unique_ptr<HTTPRequest::Analyzer> mAnalyzer;
    std::unique_ptr<ThreadPool> mPool;
    std::unique_ptr<TCPSocket> mListener;
    int mListenFd = -1;
    int mEpoll = -1;
    int mWake = -1;

    // Event thread only.
    std::list<ConnectionPtr> mOpen;
    std::vector<ConnectionPtr> mGraveyard;
    std::uint64_t mNow = 0;
    std::uint64_t mNextCheck = ~std::uint64_t(0);
    bool mAccepting = false;
    std::uint64_t mAcceptResumeAt = 0;

    std::mutex mHandBackLock;
    std::vector<ConnectionPtr> mHandedBack;

    mutable std::mutex mStatisticsLock;
    HTTPServerStatistics mStatistics;

    std::mutex mPhaseLock;
    std::condition_variable mPhaseChanged;
    Phase mPhase = Phase::kRunning;
    bool mEventThreadEnded = false;

    std::mutex mStopLock;
    bool mStopped = false;
};

HTTPServer::HTTPServer(const InternetAddress& address, Protocol protocol, std::size_t workers,
                       bool startNow)
    : HTTPServer(address, protocol, workers, startNow, HTTPServerLimits()) {}

HTTPServer::HTTPServer(const InternetAddress& address, Protocol protocol, std::size_t workers,
                       bool startNow, const HTTPServerLimits& limits) {
    if (protocol != kHTTP10) return;
    try {
        mImp = new HTTPServerImp(this, address, workers, limits);
        if (startNow) mImp->StartAccepting();
    } catch (const Exception&) {
        delete mImp;
        mImp = nullptr;
    }
}

HTTPServer::~HTTPServer() {
    Stop();
    delete mImp;
}

void HTTPServer::StartAccepting() {
    if (mImp != nullptr) mImp->StartAccepting();
}

bool HTTPServer::IsRunning() const {
    return mImp != nullptr && mImp->IsListening();
}

InternetAddress HTTPServer::GetListeningAddress() const {
    return mImp != nullptr ? mImp->ListeningAddress() : InternetAddress::AnyAddress(0);
}

HTTPServerStatistics HTTPServer::GetStatistics() const {
    return mImp != nullptr ? mImp->Statistics() : HTTPServerStatistics();
}

void HTTPServer::SetRequestAnalyzer(HTTPRequest::Analyzer* analyzer) {
    if (mImp != nullptr) {
        mImp->SetAnalyzer(analyzer);
    } else {
        delete analyzer;
    }
}

void HTTPServer::Stop() {
    if (mImp != nullptr) mImp->Stop();
}

}  // namespace KelNet
