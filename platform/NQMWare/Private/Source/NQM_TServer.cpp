/*
 * Serves requests from many connections on the thread that calls EventLoop. A poll loop accepts
 * loopback connections, reads frames, runs each request through Process and queues the encoded
 * answer or exception for that connection. Each connection has its own frame reader, output buffer
 * and timers. Connections that fail, send bad data, stall or pass a deadline are marked, then
 * dropped together with a ConnectionDropped call each. A named server also registers with the
 * locator, and a registrar thread registers again when that connection is lost. Shutdown sets a
 * flag and wakes the loop through a pipe.
 */
#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TClient.h>
#include <NQMWare/NQM_TFrame.h>
#include <NQMWare/NQM_TServer.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TTime.h>

#include <NQMWare/NQM_Net.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

NQ_DEFINE_CLASS(NQM_TServer, "NQM_TServer", NQ_TObject)

namespace {
constexpr std::size_t kReadChunk = 1 << 16;
// Bytes read from one connection per turn, so one busy peer cannot starve the others.
constexpr std::size_t kMaxReadPerTurn = 1 << 20;
// Longest wait of one poll, so deadlines are checked even when nothing happens.
constexpr int kMaxPollMs = 1000;
// How long the answers still queued are pushed out when the loop ends.
constexpr uint32_t kShutdownFlushMs = 5000;
// Debug level from which every command is traced, and from which its arguments are.
constexpr int kTraceCommandLevel = 3;
constexpr int kTraceArgumentsLevel = 5;

// Shared by every server in the process so their debug lines do not interleave.
std::mutex gDebugOutputMutex;

// Each line carries a timestamp and the server name, or NQMWare when the server has no name, and
// is flushed at once.
void WriteDebugLine(const NQ_TString& server, const NQ_TString& text) {
    const NQ_TTime now;
    const NQ_TString stamp = now.Format("%Y-%m-%dT%H:%M:%S");
    std::lock_guard<std::mutex> lock(gDebugOutputMutex);
    std::fprintf(stderr, "%s.%03uZ %s: %s\n", stamp.c_str(), now.Micros() / 1000,
                 server.Empty() ? "NQMWare" : server.c_str(), text.c_str());
    std::fflush(stderr);
}

// The locator host comes from the NQ_SERVER environment variable and goes through NQM_ResolveHost
// like any client host.
NQ_TString LocatorHost() {
    const char* env = std::getenv("NQ_SERVER");
    return NQM_ResolveHost(NQ_TString(env ? env : ""));
}
}  // namespace

class NQM_TServer::Impl {
public:
    // State for one connection, owned by mConns. out holds queued answer bytes, and outPos is the
    // first unsent one. partialSince and stalledSince are zero when no frame is pending or no send
    // is blocked. drop marks the connection for DropMarked.
    struct Conn {
        uint32_t id = 0;
        int fd = -1;
        uint32_t peer = 0;
        NQM_TFrameReader reader{NQM_kMaxFrameSize};
        std::string out;
        std::size_t outPos = 0;
        nqm_net::Clock::time_point partialSince{};
        nqm_net::Clock::time_point stalledSince{};
        bool drop = false;
    };

    explicit Impl(NQM_TServer& owner) : mOwner(owner) {}

    // The registrar is stopped first because its thread reads the owner.
    ~Impl() {
        StopRegistrar();
        for (auto& [id, c] : mConns) nqm_net::Close(c->fd);
        nqm_net::Close(mListenFd);
        nqm_net::Close(mWake[0]);
        nqm_net::Close(mWake[1]);
    }

    void Listen(uint16_t port) {
        std::string error;
        mListenFd = nqm_net::ListenLoopback(port, error);
        if (mListenFd < 0) {
            NQ_THROW(NQ_EException(NQ_TString::Format("Cannot listen on 127.0.0.1:%u: %s",
                                                      static_cast<unsigned>(port), error.c_str())));
        }
        // Reads the port back from the socket, so Port() reports the bound port even when a port
        // of 0 lets the system choose one.
        mPort = nqm_net::LocalPort(mListenFd);
        if (!nqm_net::MakeWakePipe(mWake)) NQ_THROW(NQ_EException("Cannot make a wake-up pipe"));
    }

    // --- locator registration -------------------------------------------------

    void StartRegistrar() {
        // The first attempt runs on the constructing thread, so IsRegistered can already be true
        // when the constructor returns. Later attempts run on the registrar thread.
        TryRegister();
        mRegistrar = std::thread([this] { RegistrarLoop(); });
    }

    void StopRegistrar() {
        {
            // Setting the stop flag under mRegMutex means a registrar between its check and
            // wait_for cannot miss the notification.
            std::lock_guard<std::mutex> lock(mRegMutex);
            mRegStop = true;
        }
        mRegCv.notify_all();
        if (mRegistrar.joinable()) mRegistrar.join();
        mRegClient.reset();
        mRegistered.store(false);
    }

    // A failure leaves the server unregistered without throwing; the registrar tries again at its
    // next check.
    void TryRegister() {
        try {
            auto c = std::make_unique<NQM_TClient>();
            c->SetCallTimeOut(NQM_kConnectTimeoutMs);
            c->Connect(LocatorHost(), NQM_LocatorPort());
            c->RPC("Register", mOwner.mName, NQ_TAny(mPort));
            mRegClient = std::move(c);
            mRegistered.store(true);
            // Runs on the registrar thread too: no virtual call into a server
            // that may be half destroyed.
            if (mOwner.GetDebugLevel() >= 2)
                WriteDebugLine(mOwner.mName, NQ_TString("Registered with the locator"));
        } catch (const NQ_EException&) {
            mRegClient.reset();
            mRegistered.store(false);
        }
    }

    void RegistrarLoop() {
        std::unique_lock<std::mutex> lock(mRegMutex);
        while (!mRegStop) {
            // Woken by StopRegistrar, or otherwise after NQM_kRegistrationCheckMs.
            mRegCv.wait_for(lock, std::chrono::milliseconds(NQM_kRegistrationCheckMs));
            if (mRegStop) break;
            // Releasing the lock keeps StopRegistrar from waiting on mRegMutex for the length of a
            // network call.
            lock.unlock();
            // The registration lives as long as this connection: when the
            // locator went away, register again once it is back.
            if (!mRegClient || !mRegClient->IsConnected()) TryRegister();
            lock.lock();
        }
    }

    // --- event loop -------------------------------------------------------------

    void Wake() {
        const char b = 1;
        // Writes one byte so that a poll in Run returns. A failed write is ignored, and the
        // shutdown flag stays set.
        if (mWake[1] >= 0) (void)!write(mWake[1], &b, 1);
    }

    // Each turn polls the wake pipe, the listener and every connection, then handles what is
    // ready, checks deadlines and drops marked connections. A shutdown request is consumed each
    // turn. If AllowExit refuses, the loop goes on until the next request. Once the loop ends,
    // pending answers get one last flush.
    void Run() {
        auto lastActivity = nqm_net::Clock::now();
        for (;;) {
            if (mShutdown.exchange(false)) {
                if (mOwner.AllowExit()) break;
            }
            // fds holds the wake pipe at 0, the listener at 1 and connection order[i] at i + 2.
            // Both vectors are rebuilt every turn because connections come and go.
            std::vector<pollfd> fds;
            std::vector<Conn*> order;
            fds.push_back({mWake[0], POLLIN, 0});
            fds.push_back({mListenFd, POLLIN, 0});
            for (auto& [id, c] : mConns) {
                short ev = POLLIN;
                // POLLOUT is asked for only while answer bytes are waiting; otherwise poll would
                // report ready on every turn.
                if (c->outPos < c->out.size()) ev |= POLLOUT;
                fds.push_back({c->fd, ev, 0});
                order.push_back(c.get());
            }
            // For example, an idle timeout of 300 ms with 120 ms since the last activity gives a
            // 180 ms wait. With no idle timeout, the wait is kMaxPollMs.
            int timeout = kMaxPollMs;
            if (mTimeoutMs >= 0) {
                // Rounded up, or the last millisecond before the limit would be spun away.
                const auto idleLeft = std::chrono::ceil<std::chrono::milliseconds>(
                                          lastActivity + std::chrono::milliseconds(mTimeoutMs) -
                                          nqm_net::Clock::now())
                                          .count();
                if (idleLeft < timeout) timeout = idleLeft < 0 ? 0 : static_cast<int>(idleLeft);
            }
            const int pr = poll(fds.data(), fds.size(), timeout);
            // Any poll error other than an interrupted wait ends the loop.
            if (pr < 0 && errno != EINTR) break;
            bool activity = false;
            if (pr > 0) {
                if (fds[0].revents & POLLIN) {
                    char buf[64];
                    // The pipe is read until read stops returning bytes; its content matters only
                    // for waking poll.
                    while (read(mWake[0], buf, sizeof buf) > 0) {
                    }
                }
                if (fds[1].revents & POLLIN) {
                    Accept();
                    activity = true;
                }
                for (std::size_t i = 0; i < order.size(); ++i) {
                    const short re = fds[i + 2].revents;
                    if (re == 0) continue;
                    activity = true;
                    Conn& c = *order[i];
                    if (re & POLLOUT) Flush(c);
                    // Hang-up and error events go to ReadFrom too, where recv reports them and the
                    // connection is marked.
                    if (re & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ReadFrom(c);
                    if (!c.drop) HandleFrames(c);
                    // Connections not reached yet are served on a later turn, if the loop
                    // continues.
                    if (mShutdown.load()) break;
                }
            }
            CheckDeadlines();
            DropMarked();
            const auto now = nqm_net::Clock::now();
            // HandleEvent runs only after mTimeoutMs with no activity, and the timer then
            // restarts, so it repeats once per idle period. Its exceptions are logged, not passed
            // on.
            if (activity) {
                lastActivity = now;
            } else if (mTimeoutMs >= 0 &&
                       now - lastActivity >= std::chrono::milliseconds(mTimeoutMs)) {
                lastActivity = now;
                try {
                    mOwner.HandleEvent();
                } catch (const NQ_EException& e) {
                    mOwner.DBG_Type(1, NQ_TString("HandleEvent failed: ") + e.NQ_Message());
                }
            }
        }
        FlushAll();
    }

    // Accepts until nqm_net::Accept reports no more. Once NQM_kMaxConnections are open, each new
    // connection is closed at once and counted in mRefused.
    void Accept() {
        for (;;) {
            const int fd = nqm_net::Accept(mListenFd);
            if (fd < 0) {
                // EAGAIN ends the burst; anything else (EMFILE, ECONNABORTED)
                // is transient and the loop goes on.
                return;
            }
            if (mConns.size() >= NQM_kMaxConnections) {
                nqm_net::Close(fd);
                ++mRefused;
                continue;
            }
            auto c = std::make_unique<Conn>();
            // Ids skip 0 when they wrap, because 0 means no connection in mCurrent and in Peer.
            c->id = mNextId++;
            if (mNextId == 0) mNextId = 1;
            c->fd = fd;
            c->peer = nqm_net::PeerAddress(fd);
            const uint32_t id = c->id;
            mConns.emplace(id, std::move(c));
            mOwner.ConnectionAdded(id);
        }
    }

    // Reads until the socket has nothing more or kMaxReadPerTurn bytes were taken. The connection
    // is marked for dropping on an orderly close (recv returns 0), a read error or a frame header
    // the reader rejects.
    void ReadFrom(Conn& c) {
        char buf[kReadChunk];
        std::size_t total = 0;
        while (total < kMaxReadPerTurn) {
            const ssize_t r = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (r <= 0) {
                c.drop = true;
                return;
            }
            const bool hadPartial = c.reader.HasPartial();
            try {
                c.reader.Feed(buf, static_cast<std::size_t>(r));
            } catch (const NQ_EException& e) {
                mOwner.DBG_Type(1, NQ_TString::Format("Connection %u: ", c.id) + e.NQ_Message());
                c.drop = true;
                return;
            }
            // Starts the frame timer when data arrives with nothing pending. HandleFrames clears
            // the timer again if the data completed every frame.
            if (!hadPartial) c.partialSince = nqm_net::Clock::now();
            total += static_cast<std::size_t>(r);
        }
    }

    // Answers each complete frame in order. A frame that does not decode, or is not a Request,
    // drops the connection without an answer.
    void HandleFrames(Conn& c) {
        std::string payload;
        for (;;) {
            if (mShutdown.load()) return;  // the rest waits for the next loop, if any
            try {
                if (!c.reader.Next(payload)) break;
            } catch (const NQ_EException& e) {
                mOwner.DBG_Type(1, NQ_TString::Format("Connection %u: ", c.id) + e.NQ_Message());
                c.drop = true;
                return;
            }
            NQM_TMessage msg;
            try {
                msg = NQM_DecodeMessage(payload);
            } catch (const NQ_EException& e) {
                mOwner.DBG_Type(1, NQ_TString::Format("Connection %u: ", c.id) + e.NQ_Message());
                c.drop = true;
                return;
            }
            if (msg.kind != NQM_TMessageKind::Request) {
                mOwner.DBG_Type(1, NQ_TString::Format("Connection %u: not a request", c.id));
                c.drop = true;
                return;
            }
            Execute(c, msg.value);
            if (c.drop) return;
        }
        // The timer stays set while part of a frame is buffered, so CheckDeadlines can drop a peer
        // that never finishes it.
        if (c.reader.HasPartial()) {
            if (c.partialSince == nqm_net::Clock::time_point{})
                c.partialSince = nqm_net::Clock::now();
        } else {
            c.partialSince = {};
        }
    }

    // Tracing starts at kTraceCommandLevel. The line is written at the level just read, so it
    // passes DBG_Type's check.
    void Trace(uint32_t id, const NQ_TDict& request) {
        const int level = mOwner.GetDebugLevel();
        if (level < kTraceCommandLevel) return;
        const NQ_TAny& m = request["M"];
        const NQ_TString method =
            m.Is<NQ_TString>() ? NQ_DYNAMIC_CAST(NQ_TString, m) : NQ_TString("?");
        NQ_TString line = NQ_TString::Format("Command %s (connection %u)", method.c_str(), id);
        if (level >= kTraceArgumentsLevel) {
            NQ_TDict shown(request);
            // A logon's password never reaches the trace.
            if (method == "Logon" && shown.Contains("P2")) shown["P2"] = NQ_TAny("***");
            line += NQ_TString(": ") + NQ_TString(NQ_TAny(shown).ToString());
        }
        mOwner.DBG_Type(level, line);
    }

    void Execute(Conn& c, const NQ_TAny& value) {
        std::string frame;
        // mCurrent names this connection while Process runs, so CurrentConnection and PeerAddress
        // work there. Every exception type becomes an Exception frame for the caller, so one
        // failing request does not end the loop.
        mOwner.mCurrent = c.id;
        try {
            const NQ_TDict* request = value.TryCast<NQ_TDict>();
            if (request == nullptr) NQ_THROW(NQ_EException("Request is not a dictionary"));
            Trace(c.id, *request);
            NQ_TAny answer;
            mOwner.Process(*request, answer);
            frame = NQM_EncodeFrame(NQM_TMessageKind::Answer, answer);
        } catch (const NQ_EException& e) {
            frame = EncodeException(e);
        } catch (const std::exception& e) {
            frame = EncodeException(NQ_EException(NQ_TString(e.what())));
        } catch (...) {
            frame = EncodeException(NQ_EException("Unknown exception"));
        }
        mOwner.mCurrent = 0;
        // The answer goes out at once as far as the socket allows; the rest waits for POLLOUT.
        c.out.append(frame);
        Flush(c);
    }

    // If packing the exception throws, for instance because its data exceeds the frame size limit,
    // only the message is sent.
    std::string EncodeException(const NQ_EException& e) {
        try {
            return NQM_EncodeFrame(NQM_TMessageKind::Exception, e);
        } catch (const NQ_EException&) {
            // The exception's data cannot travel: send the message alone.
            NQ_EException plain(e.NQ_Message());
            return NQM_EncodeFrame(NQM_TMessageKind::Exception, plain);
        }
    }

    // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE. Progress clears the stall timer,
    // and a blocked send starts it if it is not already running. A zero-byte send or any other
    // error marks the connection.
    void Flush(Conn& c) {
        while (c.outPos < c.out.size()) {
            const ssize_t w = send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0) {
                c.outPos += static_cast<std::size_t>(w);
                c.stalledSince = {};
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (c.stalledSince == nqm_net::Clock::time_point{})
                    c.stalledSince = nqm_net::Clock::now();
                return;
            }
            c.drop = true;
            return;
        }
        c.out.clear();
        c.outPos = 0;
        c.stalledSince = {};
    }

    // Used once the loop ends. All connections share one kShutdownFlushMs deadline, and a
    // connection whose flush fails is dropped.
    void FlushAll() {
        const auto deadline = nqm_net::DeadlineIn(kShutdownFlushMs);
        for (auto& [id, c] : mConns) {
            if (c->drop || c->outPos >= c->out.size()) continue;
            const std::string_view rest(c->out.data() + c->outPos, c->out.size() - c->outPos);
            if (!nqm_net::SendAll(c->fd, rest, deadline)) c->drop = true;
            c->out.clear();
            c->outPos = 0;
        }
        DropMarked();
    }

    // A frame still incomplete NQM_kFrameReadTimeoutMs after its first bytes arrived drops the
    // connection, even if bytes keep trickling in. An answer blocked longer than
    // NQM_kSendTimeoutMs drops it too.
    void CheckDeadlines() {
        const auto now = nqm_net::Clock::now();
        for (auto& [id, c] : mConns) {
            if (c->reader.HasPartial() && c->partialSince != nqm_net::Clock::time_point{} &&
                now - c->partialSince > std::chrono::milliseconds(NQM_kFrameReadTimeoutMs)) {
                mOwner.DBG_Type(
                    1, NQ_TString::Format("Connection %u: frame not completed in time", id));
                c->drop = true;
            }
            if (c->stalledSince != nqm_net::Clock::time_point{} &&
                now - c->stalledSince > std::chrono::milliseconds(NQM_kSendTimeoutMs)) {
                mOwner.DBG_Type(1,
                                NQ_TString::Format("Connection %u: answer not taken in time", id));
                c->drop = true;
            }
        }
    }

    // ConnectionDropped is called after the entry is erased, so PeerAddress for that id returns 0
    // inside it.
    void DropMarked() {
        for (auto it = mConns.begin(); it != mConns.end();) {
            if (!it->second->drop) {
                ++it;
                continue;
            }
            const uint32_t id = it->first;
            nqm_net::Close(it->second->fd);
            it = mConns.erase(it);
            mOwner.ConnectionDropped(id);
        }
    }

    uint32_t Peer(uint32_t id) const {
        auto it = mConns.find(id);
        return it == mConns.end() ? 0 : it->second->peer;
    }

    NQM_TServer& mOwner;
    int mListenFd = -1;
    int mWake[2] = {-1, -1};
    uint16_t mPort = 0;
    std::map<uint32_t, std::unique_ptr<Conn>> mConns;
    uint32_t mNextId = 1;
    uint64_t mRefused = 0;
    // Optional callback used by the default Process; mUser is passed back to it.
    TProcessor mProcessor = nullptr;
    void* mUser = nullptr;
    // -1 disables the idle timer, and with it HandleEvent.
    int32_t mTimeoutMs = -1;
    std::atomic<bool> mShutdown{false};

    std::thread mRegistrar;
    std::mutex mRegMutex;
    std::condition_variable mRegCv;
    bool mRegStop = false;
    std::unique_ptr<NQM_TClient> mRegClient;  // used by the registrar thread only
    // Read by IsRegistered, from any thread.
    std::atomic<bool> mRegistered{false};
};

// Throws when listening fails. A non-empty name starts locator registration. The third and fourth
// arguments are not used here.
NQM_TServer::NQM_TServer(const NQ_TString& name, uint16_t port, uint8_t, bool)
    : mImpl(std::make_unique<Impl>(*this)), mName(name) {
    mImpl->Listen(port);
    if (!mName.Empty()) mImpl->StartRegistrar();
}

NQM_TServer::~NQM_TServer() {
    // Stops the registrar thread while the name it reads still exists.
    mImpl.reset();
}

void NQM_TServer::SetProcessor(TProcessor processor, void* user) {
    mImpl->mProcessor = processor;
    mImpl->mUser = user;
}

void NQM_TServer::SetTimeOut(int32_t ms) {
    // Any negative value becomes -1, meaning no idle timeout.
    mImpl->mTimeoutMs = ms < 0 ? -1 : ms;
}

void NQM_TServer::EventLoop() {
    mImpl->Run();
}

// Can be called from another thread or from within Process. The loop sees the flag between frames
// or at its next turn.
void NQM_TServer::Shutdown() {
    mImpl->mShutdown.store(true);
    mImpl->Wake();
}

void NQM_TServer::SetDebugLevel(int level) {
    mDebugLevel.store(level);
}

void NQM_TServer::DBG_Type(int level, const NQ_TString& text) {
    // Messages at or below the current debug level are written.
    if (level > mDebugLevel.load()) return;
    WriteDebugLine(mName, text);
}

void NQM_TServer::HandleEvent() {}

void NQM_TServer::Process(const NQ_TDict& request, NQ_TAny& answer) {
    // With no processor set, every request fails with No such method, carrying the request's M
    // value.
    if (mImpl->mProcessor == nullptr) {
        NQ_EException e("No such method", request["M"]);
        __PREPARE_FOR_THROW__(e);
        throw e;
    }
    mImpl->mProcessor(*this, request, answer, mImpl->mUser);
}

void NQM_TServer::ConnectionAdded(uint32_t) {}

void NQM_TServer::ConnectionDropped(uint32_t) {}

// An override can refuse a Shutdown request; the request is then consumed and the loop goes on.
bool NQM_TServer::AllowExit() {
    return true;
}

uint16_t NQM_TServer::Port() const {
    return mImpl->mPort;
}

uint32_t NQM_TServer::PeerAddress(uint32_t connection) const {
    return mImpl->Peer(connection);
}

bool NQM_TServer::IsRegistered() const {
    return mImpl->mRegistered.load();
}
