/*
 * Wraps POSIX calls for the simulator's TCP endpoints on 127.0.0.1. Listen opens a listening
 * socket, and Accept waits for one client and hands back a non-blocking socket. SendAll,
 * PeerClosed and Close work on such sockets. Timeouts are in milliseconds, and UINT32_MAX means
 * wait without limit.
 */
#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace WorkflowSim::LoopbackSocket {

namespace {
constexpr int kListenBacklog = 64;

// Clamps to 0 once the deadline has passed, because poll treats a negative timeout as infinite.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return left < 0 ? 0 : static_cast<int>(left);
}
}  // namespace

int Listen(uint16_t port, uint16_t& boundPort) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, kListenBacklog) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    boundPort = ntohs(addr.sin_port);
    return fd;
}

int Accept(int listenFd, uint32_t timeoutMs) {
    pollfd p{listenFd, POLLIN, 0};
    const int timeout = timeoutMs == UINT32_MAX ? -1 : static_cast<int>(timeoutMs);
    // A time-out (zero) and a poll error (negative) both give -1 without calling accept.
    if (::poll(&p, 1, timeout) <= 0) return -1;
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

bool SendAll(int fd, const void* data, size_t size, uint32_t timeoutMs) {
    // The deadline covers the whole transfer, not each write, so several partial writes share one
    // timeoutMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE, and
        // MSG_DONTWAIT keeps the call from blocking even on a blocking socket.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pf{fd, POLLOUT, 0};
            const int left = timeoutMs == UINT32_MAX ? -1 : RemainingMs(deadline);
            if (left == 0) return false;
            const int r = ::poll(&pf, 1, left);
            if (r < 0 && errno == EINTR) continue;
            // An error, hang-up or invalid socket reported by poll ends the send as a failure.
            if (r <= 0 || (pf.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
            continue;
        }
        return false;
    }
    return true;
}

bool PeerClosed(int fd) {
    char c;
    // Peeking one byte leaves any pending data for the next real read.
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    // Would-block means the peer is open with nothing to read; any other error counts as closed.
    if (n < 0) return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    return false;
}

void Close(int& fd) {
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        // Setting fd to -1 makes a second Close a no-op.
        fd = -1;
    }
}

}  // namespace WorkflowSim::LoopbackSocket
