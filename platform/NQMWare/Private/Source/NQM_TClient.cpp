/*
 * Sends requests to a service over one TCP connection and waits for the single matching answer.
 * Another thread can abandon calls that are in progress. Connect stores the target and resolves
 * the host; when the port is 0, it asks the locator on that host for the service's port through a
 * nested client. Each Call holds the call mutex, reconnects when the socket is gone or the peer
 * closed it, sends one request frame and reads exactly one reply frame before a deadline. Any
 * failure closes the socket and throws NQM_EServiceUnreachable. Abandonment works through a
 * thread-local pointer set by NQM_TAbandonment::Scope; Abandon shuts down the sockets of
 * registered calls so their waits return.
 */
#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TClient.h>
#include <NQMWare/NQM_TFrame.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>

#include <NQMWare/NQM_Net.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace {
// Size of the receive buffer that Call reads the answer into, one recv at a time.
constexpr std::size_t kReadChunk = 1 << 16;

// Names the peer in error text: the service name when there is one, otherwise host:port. For
// example, host "h" with port 4000 gives "h:4000".
NQ_TString Describe(const NQ_TString& host, const NQ_TString& service, uint16_t port) {
    if (!service.Empty()) return service;
    return NQ_TString::Format("%s:%u", host.c_str(), static_cast<unsigned>(port));
}

// The abandonment of the current thread's innermost Scope, or null. CallWatch and SocketWatch read
// it when they are built, so only work started on this thread inside a Scope is governed by it.
thread_local NQM_TAbandonment* tAbandonment = nullptr;
}  // namespace

// --- abandonment ---

NQM_TAbandonment::Scope::Scope(NQM_TAbandonment& abandonment) : mPrevious(tAbandonment) {
    // Saves the previous pointer so that scopes nest: the destructor restores the outer
    // abandonment, not null.
    tAbandonment = &abandonment;
}

NQM_TAbandonment::Scope::~Scope() {
    tAbandonment = mPrevious;
}

// Sets the flag and shuts down every recorded socket, under the same mutex that Enter and
// SocketWatch take. Shutting a socket down makes a blocked poll or recv in the owning thread
// return, so that Call fails at once instead of waiting for its deadline. Work that starts later
// sees the flag instead.
void NQM_TAbandonment::Abandon() {
    std::lock_guard<std::mutex> lock(mMutex);
    mAbandoned = true;
    // ShutdownSocket takes the client's fd mutex, so the fd cannot be closed and its number reused
    // while it is being shut down here.
    for (NQM_TClient* client : mCalls) client->ShutdownSocket();
    for (int fd : mSockets) shutdown(fd, SHUT_RDWR);
}

bool NQM_TAbandonment::Abandoned() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAbandoned;
}

// Once abandoned, nothing more is recorded. The caller's own Abandoned check must catch that case,
// as Call does right after building its CallWatch.
void NQM_TAbandonment::Enter(NQM_TClient& client) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mAbandoned) mCalls.insert(&client);
}

void NQM_TAbandonment::Leave(NQM_TClient& client) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.erase(&client);
}

// Ties a raw socket to the thread's abandonment. If the abandonment has already happened, the
// socket is shut down at once so any use of it fails; otherwise it is recorded until the watch is
// destroyed.
NQM_TAbandonment::SocketWatch::SocketWatch(int fd) : mAbandonment(tAbandonment), mFd(fd) {
    if (mAbandonment == nullptr) return;
    std::lock_guard<std::mutex> lock(mAbandonment->mMutex);
    if (mAbandonment->mAbandoned) {
        shutdown(mFd, SHUT_RDWR);
    } else {
        mAbandonment->mSockets.insert(mFd);
    }
}

NQM_TAbandonment::SocketWatch::~SocketWatch() {
    if (mAbandonment == nullptr) return;
    std::lock_guard<std::mutex> lock(mAbandonment->mMutex);
    mAbandonment->mSockets.erase(mFd);
}

bool NQM_TAbandonment::SocketWatch::Abandoned() const {
    return mAbandonment != nullptr && mAbandonment->Abandoned();
}

// One call under the thread's abandonment, if any: recorded there while it runs.
class NQM_TClient::CallWatch {
public:
    // Captures the abandonment pointer once, so the destructor leaves the same abandonment it
    // entered.
    explicit CallWatch(NQM_TClient& client) : mClient(client), mAbandonment(tAbandonment) {
        if (mAbandonment != nullptr) mAbandonment->Enter(client);
    }
    ~CallWatch() {
        if (mAbandonment != nullptr) mAbandonment->Leave(mClient);
    }
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

    // For good once true: an abandonment is never taken back.
    bool Abandoned() const { return mAbandonment != nullptr && mAbandonment->Abandoned(); }

private:
    NQM_TClient& mClient;
    NQM_TAbandonment* const mAbandonment;
};

NQM_TClient::NQM_TClient() : mCallTimeoutMs(NQM_kDefaultCallTimeoutMs) {}

// Connects at once, so construction throws just as Connect does when the service cannot be
// reached.
NQM_TClient::NQM_TClient(const NQ_TString& host, const NQ_TString& service, uint16_t port,
                         TLocationMode mode)
    : NQM_TClient() {
    Connect(host, service, port, mode);
}

NQM_TClient::~NQM_TClient() {
    CloseSocket();
}

// Waits for any running Call, because it takes the call mutex, and then replaces the previous
// endpoint. The target is stored and mConfigured is set before OpenEndpoint runs. If that first
// connect throws, a later Call still retries the same target through EnsureConnected. The location
// mode is not used here.
void NQM_TClient::Connect(const NQ_TString& host, const NQ_TString& service, uint16_t port,
                          TLocationMode) {
    std::lock_guard<std::mutex> lock(mCallMutex);
    CloseSocket();
    mHost = NQM_ResolveHost(host);
    mService = service;
    mPort = port;
    mConfigured = true;
    OpenEndpoint();
}

// Connects to a fixed port with no service name, so error text names host:port.
void NQM_TClient::Connect(const NQ_TString& host, uint16_t port) {
    Connect(host, NQ_TString(), port, kLocateByName);
}

// Clearing mConfigured makes later calls throw instead of reconnecting, which CloseSocket alone
// would not do.
void NQM_TClient::Disconnect() {
    std::lock_guard<std::mutex> lock(mCallMutex);
    CloseSocket();
    mConfigured = false;
}

bool NQM_TClient::IsConnected() const {
    std::lock_guard<std::mutex> lock(mCallMutex);
    return mFd >= 0 && !PeerClosed();
}

// Closing under mFdMutex keeps ShutdownSocket, which may run on an abandoning thread, from
// touching an fd number that is being released.
void NQM_TClient::CloseSocket() {
    {
        std::lock_guard<std::mutex> lock(mFdMutex);
        nqm_net::Close(mFd);
        mFd = -1;
    }
    mEndpointPort = 0;
}

// Called from NQM_TAbandonment::Abandon on another thread. It only shuts the socket down and
// leaves closing it to the owning call.
void NQM_TClient::ShutdownSocket() {
    std::lock_guard<std::mutex> lock(mFdMutex);
    if (mFd >= 0) shutdown(mFd, SHUT_RDWR);
}

// Polls without waiting. Error or hang-up flags, or an fd that poll rejects, count as closed. No
// ready events count as open.
bool NQM_TClient::PeerClosed() const {
    if (mFd < 0) return true;
    pollfd p{mFd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) return true;
    // Between calls nothing may arrive: data here means a stale or broken stream.
    return (p.revents & POLLIN) != 0;
}

// Runs with the call mutex held, either from Connect or through EnsureConnected in Call. With port
// 0, the endpoint comes from the locator's Locate answer, a dictionary with Host and Port. Any
// NQ_EException raised during that lookup is rethrown as NQM_EServiceUnreachable carrying the
// locator's message. The fd and mEndpointPort are set only after the connect succeeds.
void NQM_TClient::OpenEndpoint() {
    std::string host = mHost.Utf8();
    uint16_t port = mPort;
    // Finding the service again after a failed call waits no longer than a call may.
    const uint32_t limit = std::min(NQM_kConnectTimeoutMs, mCallTimeoutMs);
    if (port == 0) {
        // Ask the locator on the host where the service listens.
        try {
            // The nested client's call registers with this thread's abandonment too, so abandoning
            // the outer call also ends the lookup.
            NQM_TClient locator;
            locator.SetCallTimeOut(limit);
            locator.Connect(mHost, NQM_LocatorPort());
            NQ_TAny a = locator.RPC("Locate", mService, NQ_TAny(static_cast<uint16_t>(0)),
                                    NQ_TAny(static_cast<uint8_t>(2)));
            const NQ_TDict& where = NQ_DYNAMIC_CAST(NQ_TDict, a);
            host = NQ_DYNAMIC_CAST(NQ_TString, where["Host"]).Utf8();
            port = NQ_DYNAMIC_CAST(NQ_TUInt16, where["Port"]).Value();
        } catch (const NQ_EException& e) {
            NQ_THROW(NQM_EServiceUnreachable(
                mService + NQ_TString(" is not available: ") + e.NQ_Message(), NQ_TAny(mService)));
        }
    }
    std::string error;
    // nqm_net::Connect reports failure through a negative fd and the error text rather than by
    // throwing. That text fills the message, prefixed with the service name when one is set.
    const int fd = nqm_net::Connect(host, port, limit, error);
    if (fd < 0) {
        const NQ_TString where = NQ_TString::Format("cannot connect to %s:%u: ", host.c_str(),
                                                    static_cast<unsigned>(port)) +
                                 NQ_TString(error);
        NQ_THROW(NQM_EServiceUnreachable(
            mService.Empty() ? where : mService + NQ_TString(" is not available: ") + where,
            NQ_TAny(mService)));
    }
    {
        std::lock_guard<std::mutex> lock(mFdMutex);
        mFd = fd;
    }
    mEndpointPort = port;
}

// Reconnects lazily. A socket that is gone, hung up or holding unexpected data is closed and the
// endpoint opened again. When the port is 0, this asks the locator again.
void NQM_TClient::EnsureConnected() {
    if (!mConfigured) NQ_THROW(NQ_EException("Middleware client is not connected"));
    if (mFd >= 0 && !PeerClosed()) return;
    CloseSocket();
    OpenEndpoint();
}

// The call mutex allows one request in flight per client. The reply must be exactly one frame. An
// Answer returns its value, an Exception rethrows the carried exception when it is throwable, and
// anything else counts as a broken connection. Every error path goes through broken, which closes
// the socket, so the next call starts on a fresh connection.
NQ_TAny NQM_TClient::Call(const NQ_TDict& request) {
    std::lock_guard<std::mutex> lock(mCallMutex);
    const NQ_TAny& m = request["M"];
    // A missing or non-string M gives an empty method name, which is used only in error text.
    const NQ_TString method = m.Is<NQ_TString>() ? NQ_DYNAMIC_CAST(NQ_TString, m) : NQ_TString();
    // Recorded before connecting: finding the service again is given up with the call.
    const CallWatch watch(*this);
    // broken always throws, so no code after a failing check runs.
    auto broken = [&](const char* what) {
        // Never sent again: the service may already have acted on it.
        const NQ_TString target = Describe(mHost, mService, mEndpointPort);
        CloseSocket();
        // When the call was abandoned, that reason replaces the symptom it caused, such as a lost
        // connection or a timeout.
        if (watch.Abandoned()) what = "abandoned";
        NQ_THROW(NQM_EServiceUnreachable(
            NQ_TString::Format("Call %s to %s failed: %s", method.c_str(), target.c_str(), what),
            NQ_TAny(method)));
    };
    if (watch.Abandoned()) broken("abandoned");
    EnsureConnected();
    // Abandoned while connecting, before there was a socket to wake.
    if (watch.Abandoned()) broken("abandoned");
    const std::string frame = NQM_EncodeFrame(NQM_TMessageKind::Request, request);
    // One deadline covers both sending and the whole wait for the answer.
    const auto deadline = nqm_net::DeadlineIn(mCallTimeoutMs);
    if (!nqm_net::SendAll(mFd, frame, deadline)) broken("connection lost while sending");
    NQM_TFrameReader reader(NQM_kMaxFrameSize);
    std::string payload;
    std::string buf(kReadChunk, '\0');
    for (;;) {
        try {
            // Next is tried before each poll, so the loop ends as soon as a full frame is
            // buffered.
            if (reader.Next(payload)) break;
        } catch (const NQ_EException&) {
            broken("malformed answer");
        }
        pollfd p{mFd, POLLIN, 0};
        const int pr = nqm_net::PollUntil(&p, 1, deadline);
        if (pr == 0) broken("no answer in time");
        if (pr < 0) broken("poll failed");
        // MSG_DONTWAIT keeps a spurious readiness from blocking past the deadline. EINTR and
        // EAGAIN just go back to polling.
        const ssize_t r = recv(mFd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // A result of 0 is an orderly close by the peer.
        if (r <= 0) broken("connection lost while waiting for the answer");
        try {
            reader.Feed(buf.data(), static_cast<std::size_t>(r));
        } catch (const NQ_EException&) {
            broken("malformed answer");
        }
    }
    // Bytes beyond the one answer mean the stream is out of step, and the next call could misread
    // them.
    if (reader.HasPartial()) broken("unexpected data after the answer");
    NQM_TMessage msg;
    try {
        msg = NQM_DecodeMessage(payload);
    } catch (const NQ_EException&) {
        broken("malformed answer");
    }
    if (msg.kind == NQM_TMessageKind::Answer) return std::move(msg.value);
    if (msg.kind == NQM_TMessageKind::Exception) {
        // An Exception whose value is not throwable falls through to broken.
        if (auto* t = dynamic_cast<const NQ_IThrowable*>(msg.value.Object())) t->NQ_Throw();
    }
    broken("unexpected answer");
    return NQ_TAny();  // not reached
}

NQ_TAny NQM_TClient::RPC(const NQ_TDict& request) {
    return Call(request);
}

void NQM_TClient::RPC(const NQ_TDict& request, NQ_TAny& result) {
    result = Call(request);
}

// These overloads build the request dictionary with the method under M and the arguments under P1
// to P4, in order.
NQ_TAny NQM_TClient::RPC(const NQ_TString& method) {
    NQ_TDict r;
    r["M"] = method;
    return Call(r);
}

NQ_TAny NQM_TClient::RPC(const NQ_TString& method, const NQ_TAny& a1) {
    NQ_TDict r;
    r["M"] = method;
    r["P1"] = a1;
    return Call(r);
}

NQ_TAny NQM_TClient::RPC(const NQ_TString& method, const NQ_TAny& a1, const NQ_TAny& a2) {
    NQ_TDict r;
    r["M"] = method;
    r["P1"] = a1;
    r["P2"] = a2;
    return Call(r);
}

NQ_TAny NQM_TClient::RPC(const NQ_TString& method, const NQ_TAny& a1, const NQ_TAny& a2,
                         const NQ_TAny& a3) {
    NQ_TDict r;
    r["M"] = method;
    r["P1"] = a1;
    r["P2"] = a2;
    r["P3"] = a3;
    return Call(r);
}

NQ_TAny NQM_TClient::RPC(const NQ_TString& method, const NQ_TAny& a1, const NQ_TAny& a2,
                         const NQ_TAny& a3, const NQ_TAny& a4) {
    NQ_TDict r;
    r["M"] = method;
    r["P1"] = a1;
    r["P2"] = a2;
    r["P3"] = a3;
    r["P4"] = a4;
    return Call(r);
}
