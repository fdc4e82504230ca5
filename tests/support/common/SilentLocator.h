// A locator whose port takes connections (the kernel's backlog) but never answers, as a frozen
// installation's does: the process's clients locate there while it lives. Link NQMWare.
#pragma once

#include <NQMWare/NQMWare.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace testsupport {

class SilentLocator {
public:
    // `restore`: the locator port set again at the end (0: the standard one).
    explicit SilentLocator(uint16_t restore = 0)
        : mFd(socket(AF_INET, SOCK_STREAM, 0)), mRestore(restore) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (mFd < 0 || bind(mFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(mFd, 16) != 0 ||
            getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (mFd >= 0) close(mFd);
            throw std::runtime_error("no silent locator");
        }
        NQM_SetLocatorPort(ntohs(address.sin_port));
    }
    ~SilentLocator() {
        NQM_SetLocatorPort(mRestore);
        close(mFd);
    }
    // True once a client has connected (and waits for its answer), within `limit`.
    bool WaitConnected(std::chrono::milliseconds limit) {
        pollfd p{mFd, POLLIN, 0};
        return poll(&p, 1, static_cast<int>(limit.count())) == 1;
    }
    SilentLocator(const SilentLocator&) = delete;
    SilentLocator& operator=(const SilentLocator&) = delete;

private:
    int mFd;
    uint16_t mRestore;
};

}  // namespace testsupport
