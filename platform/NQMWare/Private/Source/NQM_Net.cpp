/*
 * POSIX socket helpers used by the middleware: loopback listeners, accepts, connects and sends on
 * non-blocking sockets, all bounded by deadlines. DeadlineIn turns a limit in milliseconds into a
 * steady-clock deadline, with all ones meaning none, and PollTimeout and PollUntil turn that
 * deadline back into poll waits. The connects and sends that must wait go through PollUntil, whose
 * poll function tests can swap with SwapPoll.
 */
#include <NQMWare/NQM_Net.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace nqm_net {
namespace {
constexpr int kListenBacklog = 128;
// Longest wait of one poll; a longer limit takes several.
constexpr long long kLongestPollMs = 1000000;

// Atomic so that a test can swap the function while other threads are polling.
std::atomic<PollFunction> gPoll{&::poll};
}  // namespace

void NoDelay(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Clock::time_point DeadlineIn(uint32_t ms) {
    if (ms == 0xFFFFFFFFu) return Clock::time_point::max();
    return Clock::now() + std::chrono::milliseconds(ms);
}

int PollTimeout(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    // Rounded up: poll waits whole milliseconds, and a wait cut short would end before its
    // deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // Example: 2,500,000 ms left gives a wait of 1,000,000, and PollUntil polls again after it
    // returns.
    return left > kLongestPollMs ? static_cast<int>(kLongestPollMs) : static_cast<int>(left);
}

int PollUntil(pollfd* fds, nfds_t count, Clock::time_point deadline) {
    for (;;) {
        // The timeout is worked out again on each pass, so a poll after an interruption or a
        // capped wait waits only for the time left.
        const int ready = gPoll.load()(fds, count, PollTimeout(deadline));
        if (ready > 0) return ready;
        if (ready < 0 && errno != EINTR) return ready;
        if (ready == 0 && Clock::now() >= deadline) return 0;
    }
}

PollFunction SwapPoll(PollFunction poll) {
    // A null argument brings back the system's poll.
    return gPoll.exchange(poll != nullptr ? poll : &::poll);
}

int ListenLoopback(uint16_t port, std::string& error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    const int one = 1;
    // Lets a server bind again to a port whose earlier connections are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(fd, kListenBacklog) != 0) {
        error = std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // For a listener bound to port 0, this is where the port chosen by the system is read; 0 means
    // failure.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

int Accept(int listenFd) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) NoDelay(fd);
    return fd;
}

int Connect(const std::string& host, uint16_t port, uint32_t timeoutMs, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (rc != 0) {
        error = gai_strerror(rc);
        return -1;
    }
    // A single deadline covers every address tried, so the whole connect takes at most timeoutMs,
    // not that much per address.
    const Clock::time_point deadline = DeadlineIn(timeoutMs);
    int fd = -1;
    error = "no address";
    for (addrinfo* ai = res; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            error = std::strerror(errno);
            continue;
        }
        int r;
        do {
            r = connect(fd, ai->ai_addr, ai->ai_addrlen);
        } while (r != 0 && errno == EINTR);
        // A non-blocking connect reports EINPROGRESS; the socket becomes writable once the attempt
        // ends, and SO_ERROR then tells whether it succeeded.
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            const int pr = PollUntil(&p, 1, deadline);
            int soerr = 0;
            socklen_t len = sizeof soerr;
            if (pr == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0) {
                r = 0;
            } else {
                // A poll result of 0 means the deadline passed; otherwise the socket's own error
                // is preferred to errno.
                error = pr == 0 ? "connection timed out" : std::strerror(soerr ? soerr : errno);
            }
        } else if (r != 0) {
            error = std::strerror(errno);
        }
        if (r != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    if (fd >= 0) NoDelay(fd);
    return fd;
}

bool SendAll(int fd, std::string_view data, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t w =
            send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            // A full send buffer means waiting for room; running out of time or a failing poll
            // gives up.
            if (PollUntil(&p, 1, deadline) <= 0) return false;
            // An error or hang-up gives up at once rather than trying another send.
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
            continue;
        }
        return false;
    }
    return true;
}

void Close(int fd) {
    if (fd >= 0) close(fd);
}

bool PeerClosed(int fd) {
    char c;
    // MSG_PEEK leaves the byte in the buffer for the real reader; 0 means an orderly close, and
    // EAGAIN means the connection is open with nothing to read yet.
    const ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    return false;
}

uint32_t PeerAddress(int fd) {
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&s), &len) != 0) return 0;
    if (s.ss_family != AF_INET) return 0;
    return ntohl(reinterpret_cast<sockaddr_in*>(&s)->sin_addr.s_addr);
}

bool MakeWakePipe(int fds[2]) {
    return pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0;
}
}  // namespace nqm_net
