/*
 * TCP over IPv4, with portable logic in TCPSocketImp (loops, time limits, abort handling) running
 * on platform operations that TCPSocketImpPosix implements with POSIX calls. Sends and receives
 * switch the descriptor to non-blocking, try the call, and on "would block" poll for the remaining
 * time before trying again. Two internal exception types, for would-block and for a connect in
 * progress, are caught inside those loops; other errors reach the caller as SocketException. Abort
 * may come from another thread: it shuts the descriptor down to wake any waiting call, and its
 * flag turns the resulting failure into SocketUserAbortedException. CreateSocket returns a socket
 * that is already opened.
 */
#include <KelNet/TCPSocket.h>

#include <KelNet/Exception.h>
#include <KelSys/Clock.h>

#include "TCPSocketDetail.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

namespace KelNet {

namespace {

// Largest piece handed to one system send.
constexpr std::size_t kMaxSendPiece = 4096;
// Scratch read of a graceful close.
constexpr std::size_t kDrainBufferSize = 256;
// How long a graceful close drains when no receive wait limit is set.
constexpr std::uint32_t kDefaultDrainLimitMs = 2000;

// Indexes kSelectNames and kTimeOutNames, so Select's mode must be one of these three values.
enum SelectMode { kSelectRead = 0, kSelectWrite = 1, kSelectUrgent = 2 };

const char* const kSelectNames[] = {"select() for read", "select() for write",
                                    "select() for urgent"};
const char* const kTimeOutNames[] = {"time-out in select() for read",
                                     "time-out in select() for write",
                                     "time-out in select() for urgent"};

// Raised by non-blocking calls that would block; handled inside the loops.
class SocketWouldBlockException : public SocketException {
public:
    explicit SocketWouldBlockException(long error = 0)
        : SocketException(error, "Socket would block") {}
};

// Raised by a non-blocking connect in progress; handled inside Connect.
class SocketConnectAsyncException : public SocketException {
public:
    explicit SocketConnectAsyncException(long error = 0)
        : SocketException(error, "Socket will connect async") {}
};

// Converts the host-order address and port to network byte order.
sockaddr_in ToSockAddr(const InternetAddress& address) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(address.GetIPAddress());
    in.sin_port = htons(address.GetHostPort());
    return in;
}

// Portable socket logic over a small set of platform operations.
class TCPSocketImp : public TCPSocket {
public:
    void ConnectPair(TCPSocket& other) override;
    void Connect(const InternetAddress& address, std::uint32_t timeLimitMs) override;
    void Bind(const InternetAddress& address, bool reuse) override;
    int BindNoThrow(const InternetAddress& address, bool reuse) override;
    void Listen(int backlog) override;
    void AcceptInPlace() override;
    TCPSocket* Accept() override;
    // A wait limit caps each single poll inside the loops, while the time limit bounds the whole
    // call.
    void SetSendWaitLimit(std::uint32_t ms) override { mSendWaitLimit.store(ms); }
    std::size_t Send(const void* data, std::size_t length, std::uint32_t timeLimitMs) override {
        // On a wait that ends without readiness, Send returns the count written so far; SendAll
        // throws instead.
        return SendLoop(data, length, timeLimitMs, false);
    }
    std::size_t SendAll(const void* data, std::size_t length, std::uint32_t timeLimitMs) override {
        return SendLoop(data, length, timeLimitMs, true);
    }
    void SetReceiveWaitLimit(std::uint32_t ms) override { mReceiveWaitLimit.store(ms); }
    std::size_t Receive(void* buffer, std::size_t length, std::uint32_t timeLimitMs,
                        bool peek) override {
        // Receive returns after the first successful read. ReceiveAll keeps reading until length
        // bytes have arrived, and throws on timeout.
        return ReceiveLoop(buffer, length, timeLimitMs, peek, false);
    }
    std::size_t ReceiveWhenReady(void* buffer, std::size_t length, std::uint32_t timeLimitMs,
                                 bool peek) override;
    std::size_t ReceiveAll(void* buffer, std::size_t length, std::uint32_t timeLimitMs,
                           bool peek) override {
        return ReceiveLoop(buffer, length, timeLimitMs, peek, true);
    }
    std::pair<std::size_t, bool> ReceiveUntil(void* buffer, std::size_t length, char delimiter,
                                              std::uint32_t timeLimitMs, bool peek) override;
    std::pair<std::size_t, bool> ReceiveUntilWhenReady(void* buffer, std::size_t length,
                                                       char delimiter, std::uint32_t timeLimitMs,
                                                       bool peek) override;
    void GetLocalAddress(InternetAddress& address) override { DoGetLocalAddress(address); }
    void GetRemoteAddress(InternetAddress& address) override { DoGetRemoteAddress(address); }
    // The state flags are atomics, so another thread, such as one calling Abort, may read and
    // write them while the owner works.
    bool IsConnected() const override { return mConnected.load(); }
    bool IsBound() const override { return mBound.load(); }
    bool IsListening() const override { return mListening.load(); }
    bool WaitForReadable(std::uint32_t timeLimitMs) override {
        return Select(kSelectRead, timeLimitMs, false);
    }
    bool WaitForWritable(std::uint32_t timeLimitMs) override {
        return Select(kSelectWrite, timeLimitMs, false);
    }
    void Abort() override;
    bool IsAborted() const override { return mAborted.load(); }
    void Close(bool graceful) override;
    int GetLastError() override { return DoGetLastError(); }

protected:
    virtual void DoConnect(const InternetAddress& address) = 0;
    virtual void DoBind(const InternetAddress& address, bool reuse) = 0;
    virtual int DoBindNoThrow(const InternetAddress& address, bool reuse) = 0;
    virtual void DoListen(int backlog) = 0;
    virtual std::size_t DoSend(const void* data, std::size_t length) = 0;
    virtual std::size_t DoReceive(void* buffer, std::size_t length, bool peek) = 0;
    virtual void DoGetLocalAddress(InternetAddress& address) = 0;
    virtual void DoGetRemoteAddress(InternetAddress& address) = 0;
    virtual void DoShutdown(int how) = 0;
    virtual int DoGetLastError() = 0;
    virtual void DoCreate() = 0;
    virtual void DoClose() = 0;
    virtual void DoAccept(TCPSocketImp& target) = 0;
    virtual void DoAdopt(TCPSocketImp& source) = 0;
    virtual bool Select(int mode, std::uint32_t timeLimitMs, bool throwOnTimeOut) = 0;
    virtual void DoSetBlocking(bool blocking) = 0;
    // Connect's check of a finished non-blocking connect: throws its error, if any.
    virtual void DoCheckConnected() = 0;
    // Wakes every wait on the socket at once; safe from any thread.
    virtual void DoShutdownForAbort() = 0;
    virtual TCPSocketImp* CreateUnopened() = 0;

    // Caches the mode so fcntl runs only on a change. mBlocking is updated only after
    // DoSetBlocking succeeds.
    void SetBlocking(bool blocking) {
        if (mBlocking == blocking) return;
        DoSetBlocking(blocking);
        mBlocking = blocking;
    }
    bool IsBlocking() const { return mBlocking; }
    void SetConnected(bool connected) { mConnected.store(connected); }
    // The wait before the next try: the rest of the time limit counted from `start` (rounded
    // up, so that no wait ends before the limit), capped by a wait limit.
    static std::uint32_t NextWait(std::chrono::steady_clock::time_point start,
                                  std::uint32_t timeLimitMs, std::uint32_t waitLimitMs) {
        // kNoTimeLimit gives the wait limit unchanged. With a 1000 ms limit, 400.3 ms elapsed
        // floors to 400, so the rest is 600, and a 250 ms wait limit gives 250. Once elapsed time
        // reaches the limit, the rest is 0, which makes a non-blocking poll.
        if (timeLimitMs == kNoTimeLimit) return waitLimitMs;
        const auto elapsed =
            std::chrono::floor<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        const std::uint32_t rest = static_cast<std::uint64_t>(elapsed) >= timeLimitMs
                                       ? 0
                                       : timeLimitMs - static_cast<std::uint32_t>(elapsed);
        return std::min(rest, waitLimitMs);
    }

private:
    std::size_t SendLoop(const void* data, std::size_t length, std::uint32_t timeLimitMs,
                         bool throwOnTimeOut);
    std::size_t ReceiveLoop(void* buffer, std::size_t length, std::uint32_t timeLimitMs, bool peek,
                            bool waitAll);
    [[noreturn]] void RethrowAfterAbortCheck();

    std::atomic<std::uint32_t> mSendWaitLimit{kNoTimeLimit};
    std::atomic<std::uint32_t> mReceiveWaitLimit{kNoTimeLimit};
    bool mBlocking = true;
    std::atomic<bool> mConnected{false};
    std::atomic<bool> mBound{false};
    std::atomic<bool> mListening{false};
    std::atomic<bool> mAborted{false};
    // Set through Detail::KeepOpenOnPeerClose. It stops ReceiveLoop from closing the socket when
    // the peer closes.
    std::atomic<bool> mKeepOpenOnPeerClose{false};

    friend class TCPSocketImpPosix;
    friend void Detail::KeepOpenOnPeerClose(TCPSocket& socket);
};

// Converts the exception in flight after an Abort; rethrows it otherwise.
void TCPSocketImp::RethrowAfterAbortCheck() {
    // Called only from catch blocks, so the bare throw rethrows the active exception. After Abort,
    // any failure is reported as a user abort.
    if (mAborted.load()) throw SocketUserAbortedException();
    throw;
}

// Connects this socket and other into a pair. This socket listens (binding first to
// LocalAddress(0) if unbound), other starts a connect with time limit 0 so it does not wait, and
// AcceptInPlace turns this socket into the accepted end. The connect must not block, because the
// accept that completes it runs afterwards on the same thread.
void TCPSocketImp::ConnectPair(TCPSocket& other) {
    if (!IsBound()) Bind(InternetAddress::LocalAddress(0), true);
    Listen(1);
    InternetAddress address;
    GetLocalAddress(address);
    other.Connect(address, 0);
    AcceptInPlace();
    // A zero time limit makes this a check without waiting.
    if (!other.WaitForWritable(0)) {
        throw SocketException(kTimeOutErrorCode, kTimeOutNames[kSelectWrite]);
    }
}

// Connects in non-blocking mode. With time limit 0, a connect still in progress returns at once
// and is marked connected without a check; otherwise it waits for writability and then reads the
// outcome through DoCheckConnected.
void TCPSocketImp::Connect(const InternetAddress& address, std::uint32_t timeLimitMs) {
    try {
        SetBlocking(false);
        try {
            DoConnect(address);
        } catch (const SocketConnectAsyncException&) {
            if (timeLimitMs != 0) {
                Select(kSelectWrite, timeLimitMs, true);
                DoCheckConnected();
            }
        }
    } catch (const Exception&) {
        // After Abort, errors are swallowed here and replaced by the user-abort throw below.
        if (!mAborted.load()) throw;
    }
    if (mAborted.load()) throw SocketUserAbortedException();
    mConnected.store(true);
}

void TCPSocketImp::Bind(const InternetAddress& address, bool reuse) {
    SetBlocking(true);
    DoBind(address, reuse);
    mBound.store(true);
}

// Returns 0 or -1 and never throws; on a socket error, the code is available from GetLastError.
int TCPSocketImp::BindNoThrow(const InternetAddress& address, bool reuse) {
    try {
        SetBlocking(true);
    } catch (const Exception&) {
        return -1;
    }
    const int result = DoBindNoThrow(address, reuse);
    if (result == 0) mBound.store(true);
    return result == 0 ? 0 : -1;
}

void TCPSocketImp::Listen(int backlog) {
    SetBlocking(true);
    DoListen(backlog);
    mListening.store(true);
}

// Accepts a connection and then becomes it. The listening descriptor is closed and the accepted
// one is moved into this object. The temporary wrapper is left holding -1, so its destructor
// closes nothing.
void TCPSocketImp::AcceptInPlace() {
    std::unique_ptr<TCPSocket> accepted(Accept());
    Close(false);
    auto& imp = static_cast<TCPSocketImp&>(*accepted);
    DoAdopt(imp);
    mConnected.store(imp.IsConnected());
}

// Waits in blocking mode until a connection arrives or an error occurs. The new socket is created
// unopened and receives the descriptor from DoAccept.
TCPSocket* TCPSocketImp::Accept() {
    std::unique_ptr<TCPSocketImp> accepted(CreateUnopened());
    SetBlocking(true);
    DoAccept(*accepted);
    accepted->mConnected.store(true);
    return accepted.release();
}

// Partial sends advance the offset. On would-block, it polls for writability for the smaller of
// the remaining time and the send wait limit. A poll that ends without readiness, at either limit,
// returns the bytes sent so far unless throwOnTimeOut is set.
std::size_t TCPSocketImp::SendLoop(const void* data, std::size_t length, std::uint32_t timeLimitMs,
                                   bool throwOnTimeOut) {
    const char* bytes = static_cast<const char*>(data);
    std::size_t sent = 0;
    try {
        SetBlocking(false);
        const auto start = std::chrono::steady_clock::now();
        while (sent < length) {
            try {
                sent += DoSend(bytes + sent, length - sent);
            } catch (const SocketWouldBlockException&) {
                const std::uint32_t wait = NextWait(start, timeLimitMs, mSendWaitLimit.load());
                if (!Select(kSelectWrite, wait, throwOnTimeOut)) return sent;
            }
        }
    } catch (const Exception&) {
        RethrowAfterAbortCheck();
    }
    return sent;
}

// A single read unless waitAll is set. On would-block, it polls for readability within the limits
// and then retries.
std::size_t TCPSocketImp::ReceiveLoop(void* buffer, std::size_t length, std::uint32_t timeLimitMs,
                                      bool peek, bool waitAll) {
    char* bytes = static_cast<char*>(buffer);
    std::size_t got = 0;
    try {
        SetBlocking(false);
        const auto start = std::chrono::steady_clock::now();
        while (got < length) {
            std::size_t n = 0;
            try {
                n = DoReceive(bytes + got, length - got, peek);
            } catch (const SocketWouldBlockException&) {
                const std::uint32_t wait = NextWait(start, timeLimitMs, mReceiveWaitLimit.load());
                if (!Select(kSelectRead, wait, waitAll)) return got;
                continue;
            }
            // recv returning 0 means the peer closed. The socket is closed unless keep-open is
            // set, and the caller gets SocketPeerDisconnectedException.
            if (n == 0) {
                if (!mKeepOpenOnPeerClose.load()) Close(false);
                throw SocketPeerDisconnectedException();
            }
            got += n;
            // A peek, or a call without waitAll, stops after the first data. Only a non-peek
            // ReceiveAll loops until length is filled.
            if (peek || !waitAll) break;
        }
    } catch (const Exception&) {
        RethrowAfterAbortCheck();
    }
    return got;
}

// Waits up to the time limit for readability and throws on timeout. It then reads with time limit
// 0, so only what is already there is returned.
std::size_t TCPSocketImp::ReceiveWhenReady(void* buffer, std::size_t length,
                                           std::uint32_t timeLimitMs, bool peek) {
    try {
        Select(kSelectRead, timeLimitMs, true);
    } catch (const Exception&) {
        RethrowAfterAbortCheck();
    }
    return ReceiveLoop(buffer, length, 0, peek, false);
}

std::pair<std::size_t, bool> TCPSocketImp::ReceiveUntil(void* buffer, std::size_t length,
                                                        char delimiter, std::uint32_t timeLimitMs,
                                                        bool peek) {
    // Peeks first, so the search sees the data without consuming it, then consumes exactly through
    // the delimiter. For "ab\ncd" with delimiter '\n', 5 bytes are peeked, bytes is 3, and "cd"
    // stays queued.
    const std::size_t peeked = Receive(buffer, length, timeLimitMs, true);
    // A zero count means the wait ended with no data.
    if (peeked == 0) return {0, false};
    const void* at = std::memchr(buffer, delimiter, peeked);
    const bool found = at != nullptr;
    const std::size_t bytes =
        found
            ? static_cast<std::size_t>(static_cast<const char*>(at) - static_cast<char*>(buffer)) +
                  1
            : peeked;
    // Reads the same bytes again, this time consuming them; they are already queued, so time limit
    // 0 is enough.
    if (!peek) ReceiveAll(buffer, bytes, 0, false);
    return {bytes, found};
}

std::pair<std::size_t, bool> TCPSocketImp::ReceiveUntilWhenReady(void* buffer, std::size_t length,
                                                                 char delimiter,
                                                                 std::uint32_t timeLimitMs,
                                                                 bool peek) {
    try {
        Select(kSelectRead, timeLimitMs, true);
    } catch (const Exception&) {
        RethrowAfterAbortCheck();
    }
    return ReceiveUntil(buffer, length, delimiter, 0, peek);
}

// exchange lets only the first call act. Shutdown errors are ignored, and the descriptor stays
// open until Close.
void TCPSocketImp::Abort() {
    if (mAborted.exchange(true)) return;
    try {
        DoShutdownForAbort();
    } catch (...) {
    }
    mConnected.store(false);
    mBound.store(false);
    mListening.store(false);
}

// A graceful close shuts down the sending side, then waits up to the receive wait limit (2 seconds
// when there is none) for peer data or peer close. It reads at most one scratch chunk and then
// closes. Errors during the drain are ignored, and after Abort the drain is skipped.
void TCPSocketImp::Close(bool graceful) {
    if (graceful && mConnected.load() && !mAborted.load()) {
        try {
            DoShutdown(SHUT_WR);
            const std::uint32_t limit = mReceiveWaitLimit.load();
            const std::uint32_t drain = limit == kNoTimeLimit ? kDefaultDrainLimitMs : limit;
            SetBlocking(false);
            char scratch[kDrainBufferSize];
            if (Select(kSelectRead, drain, false)) DoReceive(scratch, sizeof(scratch), false);
        } catch (...) {
        }
    }
    DoClose();
    mConnected.store(false);
    mBound.store(false);
    mListening.store(false);
}

class TCPSocketImpPosix : public TCPSocketImp {
public:
    TCPSocketImpPosix() = default;
    // Destructors must not throw, so close errors are dropped.
    ~TCPSocketImpPosix() override {
        try {
            Close(false);
        } catch (...) {
        }
    }

    void Open() { DoCreate(); }

protected:
    // A code of -1 means errno is read. Would-block errors in non-blocking mode become the
    // internal exception that the loops catch; every other error becomes a SocketException.
    [[noreturn]] void ThrowError(int code, const char* name) {
        if (code == -1) code = errno;
        mLastError.store(code);
        if (!IsBlocking() && (code == EAGAIN || code == EWOULDBLOCK)) {
            throw SocketWouldBlockException(code);
        }
        throw SocketException(code, name);
    }

    void DoConnect(const InternetAddress& address) override {
        const sockaddr_in in = ToSockAddr(address);
        int rc;
        do {
            rc = ::connect(mFd, reinterpret_cast<const sockaddr*>(&in), sizeof(in));
        } while (rc != 0 && errno == EINTR && IsBlocking());
        if (rc == 0) return;
        const int error = errno;
        mLastError.store(error);
        if (!IsBlocking() &&
            (error == EINPROGRESS || error == EALREADY || error == EAGAIN || error == EINTR)) {
            throw SocketConnectAsyncException(error);
        }
        throw SocketException(error, "connect()");
    }

    // After writability, SO_ERROR holds the outcome of the non-blocking connect; 0 means
    // connected.
    void DoCheckConnected() override {
        int error = 0;
        socklen_t size = sizeof(error);
        if (::getsockopt(mFd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        if (error != 0) {
            mLastError.store(error);
            throw SocketException(error, "connect()");
        }
    }

    void DoBind(const InternetAddress& address, bool reuse) override {
        const sockaddr_in in = ToSockAddr(address);
        // SO_REUSEADDR is set before bind, which is when it has to be in place.
        if (reuse) {
            const int on = 1;
            if (::setsockopt(mFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
                ThrowError(-1, "setsockopt()");
            }
        }
        if (::bind(mFd, reinterpret_cast<const sockaddr*>(&in), sizeof(in)) != 0) {
            ThrowError(-1, "bind()");
        }
    }

    int DoBindNoThrow(const InternetAddress& address, bool reuse) override {
        try {
            DoBind(address, reuse);
            return 0;
        } catch (const SocketException& e) {
            // Records a socket error's code. Other library exceptions give -1 without updating the
            // last error.
            mLastError.store(static_cast<int>(e.error()));
        } catch (const Exception&) {
        }
        return -1;
    }

    void DoListen(int backlog) override {
        if (::listen(mFd, backlog) != 0) ThrowError(-1, "listen()");
    }

    std::size_t DoSend(const void* data, std::size_t length) override {
        // Caps each send at 4096 bytes; SendLoop adds up the partial results.
        const std::size_t piece = std::min(length, kMaxSendPiece);
        ssize_t n;
        do {
            // MSG_NOSIGNAL makes sending to a closed peer fail with EPIPE instead of raising
            // SIGPIPE.
            n = ::send(mFd, data, piece, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n < 0) ThrowError(-1, "send()");
        return static_cast<std::size_t>(n);
    }

    std::size_t DoReceive(void* buffer, std::size_t length, bool peek) override {
        ssize_t n;
        do {
            // A 0 return is passed up unchanged; ReceiveLoop treats it as peer close.
            n = ::recv(mFd, buffer, length, peek ? MSG_PEEK : 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) ThrowError(-1, "recv()");
        return static_cast<std::size_t>(n);
    }

    void DoGetLocalAddress(InternetAddress& address) override {
        sockaddr_in in{};
        socklen_t size = sizeof(in);
        if (::getsockname(mFd, reinterpret_cast<sockaddr*>(&in), &size) != 0) {
            ThrowError(-1, "getsockname()");
        }
        address = InternetAddress(ntohl(in.sin_addr.s_addr), ntohs(in.sin_port));
    }

    void DoGetRemoteAddress(InternetAddress& address) override {
        sockaddr_in in{};
        socklen_t size = sizeof(in);
        if (::getpeername(mFd, reinterpret_cast<sockaddr*>(&in), &size) != 0) {
            ThrowError(-1, "getpeername()");
        }
        address = InternetAddress(ntohl(in.sin_addr.s_addr), ntohs(in.sin_port));
    }

    // Does nothing on a socket not marked connected, and does not treat ENOTCONN as an error.
    void DoShutdown(int how) override {
        if (!IsConnected()) return;
        if (::shutdown(mFd, how) != 0 && errno != ENOTCONN) ThrowError(-1, "shutdown()");
    }

    void DoShutdownForAbort() override {
        // In every state (listening, connecting, connected): wakes accept, poll, recv and send.
        // The descriptor stays open until its owner closes it, so its number is not reused
        // under a thread that still works on it.
        std::lock_guard<std::mutex> lock(mFdLock);
        if (mFd >= 0) ::shutdown(mFd, SHUT_RDWR);
    }

    int DoGetLastError() override { return mLastError.load(); }

    void DoCreate() override {
        // SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) ThrowError(-1, "socket()");
        std::lock_guard<std::mutex> lock(mFdLock);
        mFd = fd;
    }

    // The descriptor is taken and set to -1 under the lock before close, so a concurrent Abort
    // sees -1 instead of a closed number. EINTR from close is not thrown.
    void DoClose() override {
        int old;
        {
            std::lock_guard<std::mutex> lock(mFdLock);
            old = mFd;
            mFd = -1;
        }
        if (old >= 0 && ::close(old) != 0 && errno != EINTR) ThrowError(-1, "close()");
    }

    void DoAccept(TCPSocketImp& target) override {
        int fd;
        do {
            fd = ::accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
        } while (fd < 0 && errno == EINTR && !IsAborted());
        if (fd < 0) ThrowError(-1, "accept()");
        auto& posix = static_cast<TCPSocketImpPosix&>(target);
        std::lock_guard<std::mutex> lock(posix.mFdLock);
        posix.mFd = fd;
    }

    // Moves the descriptor out of source, leaving -1 there, and copies its blocking flag so the
    // cached mode matches the descriptor.
    void DoAdopt(TCPSocketImp& source) override {
        auto& posix = static_cast<TCPSocketImpPosix&>(source);
        int fd;
        {
            std::lock_guard<std::mutex> lock(posix.mFdLock);
            fd = posix.mFd;
            posix.mFd = -1;
        }
        std::lock_guard<std::mutex> lock(mFdLock);
        mFd = fd;
        mBlocking = posix.mBlocking;
    }

    bool Select(int mode, std::uint32_t timeLimitMs, bool throwOnTimeOut) override {
        // A closed socket makes every wait fail with EBADF.
        if (mFd < 0) {
            mLastError.store(EBADF);
            throw SocketException(EBADF, kSelectNames[mode]);
        }
        pollfd entry{};
        entry.fd = mFd;
        // Urgent data maps to POLLPRI.
        entry.events = mode == kSelectRead ? POLLIN : mode == kSelectWrite ? POLLOUT : POLLPRI;
        // Counted on the fine clock, the rest rounded up: a whole-millisecond count would end
        // the wait up to a millisecond before its limit.
        using FineClock = std::chrono::steady_clock;
        const FineClock::time_point deadline =
            FineClock::now() + std::chrono::milliseconds(timeLimitMs);
        for (;;) {
            int wait = -1;
            if (timeLimitMs != kNoTimeLimit) {
                const auto rest =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - FineClock::now())
                        .count();
                // The remaining time is rounded up and clamped to poll's int range. For example,
                // 2.3 ms left becomes 3. kNoTimeLimit keeps -1, which waits without end.
                wait = static_cast<int>(std::clamp<long long>(rest, 0, INT_MAX));
            }
            entry.revents = 0;
            const int rc = ::poll(&entry, 1, wait);
            if (rc > 0) return true;  // errors and hang-ups count as ready: the next call reports
            if (rc < 0) {
                if (errno == EINTR) continue;
                ThrowError(-1, kSelectNames[mode]);
            }
            // When poll returns 0, the loop checks the deadline against the clock instead of
            // relying on poll's own timing.
            if (timeLimitMs != kNoTimeLimit && FineClock::now() >= deadline) break;
        }
        // On timeout, the error code is recorded and the call either throws or returns false.
        if (throwOnTimeOut) {
            mLastError.store(static_cast<int>(kTimeOutErrorCode));
            throw SocketException(kTimeOutErrorCode, kTimeOutNames[mode]);
        }
        return false;
    }

    void DoSetBlocking(bool blocking) override {
        const int flags = ::fcntl(mFd, F_GETFL);
        if (flags < 0) ThrowError(-1, "ioctlsocket()");
        // Changes only O_NONBLOCK and skips the write when the flags already match.
        const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
        if (wanted != flags && ::fcntl(mFd, F_SETFL, wanted) != 0) ThrowError(-1, "ioctlsocket()");
    }

    TCPSocketImp* CreateUnopened() override { return new TCPSocketImpPosix(); }

private:
    // Guards the descriptor against Abort from another thread; the owner's transfers read it
    // without the lock, as only the owner closes it.
    std::mutex mFdLock;
    int mFd = -1;
    std::atomic<int> mLastError{0};

    friend int Detail::NativeHandle(TCPSocket& socket);
};

}  // namespace

// Has no effect on TCPSocket implementations other than TCPSocketImp.
void Detail::KeepOpenOnPeerClose(TCPSocket& socket) {
    if (auto* imp = dynamic_cast<TCPSocketImp*>(&socket)) imp->mKeepOpenOnPeerClose.store(true);
}

// Returns -1 for other implementations or a closed socket; the descriptor is read under its lock.
int Detail::NativeHandle(TCPSocket& socket) {
    auto* posix = dynamic_cast<TCPSocketImpPosix*>(&socket);
    if (posix == nullptr) return -1;
    std::lock_guard<std::mutex> lock(posix->mFdLock);
    return posix->mFd;
}

// The socket is opened at creation; if socket() fails, the unique_ptr deletes the object before
// the exception leaves.
TCPSocket* TCPSocket::CreateSocket() {
    auto socket = std::make_unique<TCPSocketImpPosix>();
    socket->Open();
    return socket.release();
}

// These overloads bind to LocalAddress with the given port, or with port 0.
void TCPSocket::Bind(bool reuse) {
    Bind(InternetAddress::LocalAddress(0), reuse);
}

void TCPSocket::Bind(std::uint16_t port, bool reuse) {
    Bind(InternetAddress::LocalAddress(port), reuse);
}

int TCPSocket::BindNoThrow(bool reuse) {
    return BindNoThrow(InternetAddress::LocalAddress(0), reuse);
}

int TCPSocket::BindNoThrow(std::uint16_t port, bool reuse) {
    return BindNoThrow(InternetAddress::LocalAddress(port), reuse);
}

// Reports whether a connect within the time limit succeeds, and turns every exception into false.
// Abort then wakes and shuts the socket, and the unique_ptr closes it.
bool IsReachable(const InternetAddress& address, std::uint32_t timeLimitMs) {
    try {
        std::unique_ptr<TCPSocket> socket(TCPSocket::CreateSocket());
        socket->Connect(address, timeLimitMs);
        const bool connected = socket->IsConnected();
        socket->Abort();
        return connected;
    } catch (...) {
        return false;
    }
}

}  // namespace KelNet
