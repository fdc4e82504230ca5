// Ports to hand to a program that binds them itself (a server started on a chosen port). A port
// from a bind to port 0 comes from the kernel's range for port 0, from which every other
// process's bind to port 0 is served too, so on a busy machine it is often taken before the
// program binds it: these are picked at random among the ports the kernel never hands out for
// port 0, and are free when picked.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// First and last port, both included.
struct PortSpan {
    int first;
    int last;
    bool operator==(const PortSpan&) const = default;
};

inline constexpr int kLowestPort = 1024;
inline constexpr int kHighestPort = 65535;

// The ports the kernel hands out for port 0, read now; its default where that cannot be read.
inline PortSpan KernelPortRange() {
    std::ifstream setting("/proc/sys/net/ipv4/ip_local_port_range");
    PortSpan span{};
    if (setting >> span.first >> span.last) return span;
    return {32768, 60999};
}

// The ports from kLowestPort on below and above the kernel's range; all of them when that range
// leaves none.
inline std::vector<PortSpan> PortsOutside(PortSpan kernel) {
    std::vector<PortSpan> spans;
    for (const PortSpan span : {PortSpan{kLowestPort, std::min(kernel.first - 1, kHighestPort)},
                                PortSpan{std::max(kernel.last + 1, kLowestPort), kHighestPort}}) {
        if (span.first <= span.last) spans.push_back(span);
    }
    if (spans.empty()) spans.push_back({kLowestPort, kHighestPort});
    return spans;
}

// No socket holds the port: a bind to every address without SO_REUSEADDR fails when one holds
// it on 0.0.0.0, 127.0.0.1 or any other address.
inline bool PortIsFree(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// A random free port outside the kernel's range for port 0.
inline std::uint16_t FreePort() {
    // Picks that are all in use mean something is wrong, not that the machine is busy.
    constexpr int kPickTries = 1000;
    thread_local std::mt19937 random{std::random_device{}()};
    const std::vector<PortSpan> spans = PortsOutside(KernelPortRange());
    int count = 0;
    for (const PortSpan& span : spans) count += span.last - span.first + 1;
    std::uniform_int_distribution<int> offsets(0, count - 1);
    for (int pick = 0; pick < kPickTries; ++pick) {
        int offset = offsets(random);
        for (const PortSpan& span : spans) {
            if (offset <= span.last - span.first) {
                const auto port = static_cast<std::uint16_t>(span.first + offset);
                if (PortIsFree(port)) return port;
                break;
            }
            offset -= span.last - span.first + 1;
        }
    }
    throw std::runtime_error("no free port in " + std::to_string(kPickTries) + " picks");
}

}  // namespace testsupport
