/*
 * Subscribes at the event broker by RPC, opens a separate TCP stream to the port the broker
 * answers with, sends the subscription's token and expects "OK", then starts a reader thread that
 * takes length-prefixed frames from that stream and hands each unpacked dictionary to the handler.
 * The listener and its reader share one State through a shared_ptr, so the thread can outlive the
 * listener when a handler destroys its own listener. The State's mutex guards the handlers and the
 * stopping and connected flags, and its condition variable wakes a reader that waits for a handler
 * or for the stop. The destructor marks the stop, shuts the socket down to free the reader, joins
 * it and only then unsubscribes.
 */
#include <Cardo/EB_TListener.h>

#include <KelSys/DebugLog.h>
#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TClient.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TUnpacker.h>
#include <nqtypes/nqtypes.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kCategory = "Cardo";
constexpr const char* kUnit = "platform/Cardo/Private/Source/EB_TListener";

[[noreturn]] void Fail(const std::string& message) {
    NQ_THROW(NQ_EException(NQ_TString(message)));
}

[[noreturn]] void FailAbandoned() {
    NQ_THROW(NQM_EServiceUnreachable(
        NQ_TString("Setting up the event broker stream failed: abandoned"),
        NQ_TAny(NQ_TString(EB_kBrokerServiceName))));
}

NQ_TString BrokerHost() {
    const char* server = std::getenv("NQ_SERVER");
    return NQM_ResolveHost(NQ_TString(server != nullptr ? server : ""));
}

// Tries each address getaddrinfo returns, in order, with a non-blocking connect so the wait is
// bounded by EB_kConnectTimeoutMs and a current abandonment can cut it short. The socket is made
// blocking again before it is returned, so later reads rely on poll for their time limits.
int ConnectStream(const NQ_TString& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr)
        Fail("Cannot resolve the event broker host " + host.Utf8());
    int fd = -1;
    // The loop stops at the first address whose socket connected, because fd then stays
    // non-negative.
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        bool connected = false;
        bool abandoned = false;
        {
            const NQM_TAbandonment::SocketWatch watch(fd);
            if (!watch.Abandoned()) {
                connected = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
                // A non-blocking connect usually returns EINPROGRESS; writability from poll
                // followed by a zero SO_ERROR means it succeeded. A poll time-out returns 0 and
                // counts as a failure.
                if (!connected && errno == EINPROGRESS) {
                    pollfd p{fd, POLLOUT, 0};
                    int error = 0;
                    socklen_t length = sizeof error;
                    connected = ::poll(&p, 1, static_cast<int>(EB_kConnectTimeoutMs)) == 1 &&
                                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                                error == 0;
                }
            }
            abandoned = watch.Abandoned();
        }
        // A socket that connected but was abandoned is closed as well, so no descriptor is left
        // open when FailAbandoned throws.
        if (!connected || abandoned) {
            ::close(fd);
            fd = -1;
        }
        if (abandoned) {
            ::freeaddrinfo(found);
            FailAbandoned();
        }
    }
    ::freeaddrinfo(found);
    // Reached with a negative fd when every address failed to open or connect.
    if (fd < 0) Fail("Cannot connect to the event broker stream");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads exactly n bytes; false on end of stream, error or (with a limit) time-out.
bool ReadExact(int fd, char* out, size_t n, int timeoutMs) {
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        // The limit covers each wait for more bytes, not the whole read: with a 5000 ms limit,
        // three bytes arriving in three pieces can take up to 15000 ms. A limit of -1 waits
        // without end.
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        // r == 0 is the time-out; any other failure of poll ends the read as well.
        if (r <= 0) return false;
        const ssize_t k = ::recv(fd, out + got, n - got, 0);
        if (k < 0 && errno == EINTR) continue;
        // recv returning 0 means the peer closed the stream.
        if (k <= 0) return false;
        got += static_cast<size_t>(k);
    }
    return true;
}

}  // namespace

// Owned jointly by the listener and its reader thread; the socket is closed only when the last of
// them lets go, so a detached reader never reads a closed or reused descriptor.
struct EB_TListener::State {
    ~State() {
        if (fd >= 0) ::close(fd);
    }

    std::mutex mutex;
    std::condition_variable changed;
    THandler handler = nullptr;
    void* context = nullptr;
    TDisconnectHandler disconnectHandler = nullptr;
    void* disconnectContext = nullptr;
    // Set only by the destructor; once true, no handler is called again.
    bool stopping = false;
    // Starts true and becomes false only when the reader loop ends.
    bool connected = true;
    // Stays -1 until ConnectStream succeeds, so the State destructor closes only a real
    // descriptor.
    int fd = -1;
    std::thread reader;
    // How the log names the listener: its name, else its subscription.
    std::string label;
};

// mState is made first so the label and fd have somewhere to live; if a later step throws,
// destroying mState closes a socket that was already connected.
EB_TListener::EB_TListener(const NQ_TString& name) : mState(std::make_shared<State>()) {
    __NQ_INITIALIZATION_FUNCTION_Cardo__();
    const NQ_TString host = BrokerHost();
    mClient = std::make_unique<NQM_TClient>(host, NQ_TString(EB_kBrokerServiceName));
    mClient->SetCallTimeOut(EB_kCallTimeoutMs);
    const NQ_TAny answer = mClient->RPC(NQ_TString("Subscribe"), NQ_TAny(name));
    // The answer must be a dictionary holding an unsigned 64-bit ID, a text Token and a 16-bit
    // Port.
    const NQ_TDict& subscription = NQ_DYNAMIC_CAST(NQ_TDict, answer);
    mId = NQ_DYNAMIC_CAST(NQ_TUInt64, subscription[NQ_TString("ID")]).Value();
    mToken = NQ_DYNAMIC_CAST(NQ_TString, subscription[NQ_TString("Token")]);
    const uint16_t port = NQ_DYNAMIC_CAST(NQ_TUInt16, subscription[NQ_TString("Port")]).Value();

    // An unnamed listener is labelled by its subscription ID: ID 7 gives "#7".
    if (name.Empty()) {
        mState->label.push_back('#');
        mState->label += std::to_string(mId);
    } else {
        mState->label = name.Utf8();
    }
    mState->fd = ConnectStream(host, port);
    // The token is sent as one line; the broker must answer with exactly the three bytes "OK\n"
    // within EB_kConnectTimeoutMs. MSG_NOSIGNAL keeps a stream the broker already closed from
    // raising SIGPIPE.
    const std::string hello = mToken.Utf8() + "\n";
    char reply[3] = {};
    {
        const NQM_TAbandonment::SocketWatch watch(mState->fd);
        const bool accepted =
            ::send(mState->fd, hello.data(), hello.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(hello.size()) &&
            ReadExact(mState->fd, reply, sizeof reply, static_cast<int>(EB_kConnectTimeoutMs)) &&
            std::string(reply, 3) == "OK\n";
        // Abandonment is checked before acceptance, so a handshake cut short throws
        // NQM_EServiceUnreachable rather than the plain refusal.
        if (watch.Abandoned()) FailAbandoned();
        if (!accepted) Fail("The event broker refused the listener");
    }

    // The thread holds its own copy of the shared pointer. It starts only after the handshake, so
    // the "OK" reply is never taken for a frame header.
    std::shared_ptr<State> state = mState;
    mState->reader = std::thread([state] { ReadEvents(state); });
}

EB_TListener::~EB_TListener() {
    {
        // Clearing both handlers under the lock means that, once it is released, the reader can
        // start neither an event callback nor the disconnect callback.
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->stopping = true;
        mState->handler = nullptr;
        mState->disconnectHandler = nullptr;
    }
    // The notification frees a reader waiting for a handler; the shutdown ends a reader blocked in
    // ReadExact. Either way it then sees stopping and calls no one.
    mState->changed.notify_all();
    ::shutdown(mState->fd, SHUT_RDWR);
    try {
        if (mState->reader.joinable()) {
            // A handler that destroys its own listener: the thread ends after the handler.
            if (mState->reader.get_id() == std::this_thread::get_id())
                mState->reader.detach();
            else
                mState->reader.join();
        }
        // The short limit applies to this last call only; any failure here or from the join is
        // swallowed by the catch below.
        mClient->SetCallTimeOut(EB_kUnsubscribeTimeoutMs);
        mClient->RPC(NQ_TString("Unsubscribe"), NQ_TAny(NQ_TUInt64(mId)), NQ_TAny(mToken));
    } catch (...) {
        // The broker drops the subscription by itself once the stream is closed.
    }
}

void EB_TListener::AddFilter(const NQ_TDict& filter) {
    mClient->RPC(NQ_TString("AddFilter"), NQ_TAny(NQ_TUInt64(mId)), NQ_TAny(mToken),
                 NQ_TAny(filter));
}

void EB_TListener::SetHandler(THandler handler, void* context) {
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        // The reader copies handler and context under this lock before each event, so a change
        // made during a callback takes effect from the next event.
        mState->handler = handler;
        mState->context = context;
    }
    mState->changed.notify_all();
}

// No notification is needed: the reader reads these fields once, under the lock, after its loop
// ends.
void EB_TListener::SetDisconnectHandler(TDisconnectHandler handler, void* context) {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->disconnectHandler = handler;
    mState->disconnectContext = context;
}

bool EB_TListener::IsConnected() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->connected;
}

// Each frame is a 4-byte big-endian length followed by that many payload bytes; the loop ends on
// end of stream, a read error or an unusable length.
void EB_TListener::ReadEvents(const std::shared_ptr<State>& state) {
    std::string payload;
    for (;;) {
        unsigned char header[4];
        if (!ReadExact(state->fd, reinterpret_cast<char*>(header), sizeof header, -1)) break;
        // For example, a header of 00 00 01 02 gives a size of 258.
        const uint32_t size = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) |
                              (uint32_t(header[2]) << 8) | uint32_t(header[3]);
        // Without a usable length the next frame cannot be found: the stream is broken.
        if (size == 0 || size > NQ_kMaxPackedSize) {
            KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__,
                                  "ERROR: Event broker sent a frame of %u bytes", size);
            break;
        }
        // The buffer is reused from frame to frame.
        payload.resize(size);
        if (!ReadExact(state->fd, payload.data(), size, -1)) break;
        NQ_TDict event;
        try {
            event = NQ_DYNAMIC_CAST(NQ_TDict, NQ_UnpackValue(payload));
        } catch (const NQ_EException& e) {
            KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__,
                                  "ERROR: Unreadable event from the event broker: %s", e.what());
            // A payload that does not unpack is skipped: its length was usable, so the next frame
            // starts right after it.
            continue;
        }
        THandler handler;
        void* context;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            // Events wait here until a handler is set; meanwhile later frames stay unread in the
            // socket.
            state->changed.wait(lock, [&] { return state->stopping || state->handler != nullptr; });
            if (state->stopping) return;
            handler = state->handler;
            context = state->context;
        }
        // A handler that throws is logged and reading goes on, so one failing event does not end
        // the stream.
        try {
            handler(event, context);
        } catch (const NQ_EException& e) {
            KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "ERROR: Event handler failed: %s",
                                  e.what());
        } catch (const std::exception& e) {
            KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "ERROR: Event handler failed: %s",
                                  e.what());
        } catch (...) {
            KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "ERROR: Event handler failed");
        }
    }
    // Reached when the stream ended, failed or sent an unusable length; connected becomes false in
    // every case.
    TDisconnectHandler disconnected = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->connected = false;
        // During destruction the loss is neither logged nor reported to the disconnect handler.
        if (state->stopping) return;
        KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__,
                              "ERROR: Event listener %s lost its event broker connection",
                              state->label.c_str());
        disconnected = state->disconnectHandler;
        context = state->disconnectContext;
    }
    // Outside the lock: the handler may ask the listener's state.
    if (disconnected != nullptr) disconnected(context);
}

extern "C" bool __NQ_INITIALIZATION_FUNCTION_Cardo__() {
    return __NQ_INITIALIZATION_FUNCTION_nqtypes__() && __NQ_INITIALIZATION_FUNCTION_NQMWare__();
}
