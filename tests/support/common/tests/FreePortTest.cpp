// The port pick for programs started on a chosen port: outside the kernel's range for port 0,
// and free.
#include "FreePort.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::FreePort;
using testsupport::KernelPortRange;
using testsupport::PortIsFree;
using testsupport::PortsOutside;
using testsupport::PortSpan;

namespace {

// Many picks, so that a port inside the kernel's range would turn up if PortsOutside or FreePort's
// mapping of offsets to spans let one through.
constexpr int kPicks = 2000;

}  // namespace

TEST(FreePort, NeverOneTheKernelHandsOutForPortZero) {
    const PortSpan kernel = KernelPortRange();
    for (int pick = 0; pick < kPicks; ++pick) {
        const int port = FreePort();
        ASSERT_GE(port, 1024);
        ASSERT_LE(port, 65535);
        // The range is read once before the loop; a failure prints the port together with the
        // range it fell into.
        ASSERT_FALSE(port >= kernel.first && port <= kernel.last)
            << port << " in " << kernel.first << "-" << kernel.last;
    }
}

TEST(FreePort, TheSpansOutsideTheKernelRangeAreBelowAndAboveItOrAllWhenItLeavesNone) {
    // The cases are the kernel's default range, which leaves spans below and above it; a range
    // starting at 1024, which leaves only the span above; a range ending at 65535, which leaves
    // only the span below; and a range covering 1024-65535, which leaves nothing, so PortsOutside
    // falls back to every port.
    const struct {
        PortSpan kernel;
        std::vector<PortSpan> outside;
    } cases[] = {
        {{32768, 60999}, {{1024, 32767}, {61000, 65535}}},
        {{1024, 60999}, {{61000, 65535}}},
        {{2000, 65535}, {{1024, 1999}}},
        {{1024, 65535}, {{1024, 65535}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kernel.first) + "-" + std::to_string(c.kernel.last));
        // Compares through PortSpan's defaulted operator== and vector's element-by-element
        // equality, so both the order and the number of spans must match.
        EXPECT_EQ(PortsOutside(c.kernel), c.outside);
    }
}

TEST(FreePort, APortHeldOnAnyAddressIsNotFree) {
    const struct {
        const char* address;
        bool listening;
    } holders[] = {{"127.0.0.1", true}, {"0.0.0.0", true}, {"127.0.0.1", false}};
    for (const auto& holder : holders) {
        SCOPED_TRACE(std::string(holder.address) + (holder.listening ? " listening" : " bound"));
        const std::uint16_t port = FreePort();
        // The port is free before the holder binds it, so the false result below comes from the
        // holder alone.
        EXPECT_TRUE(PortIsFree(port));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, holder.address, &address.sin_addr);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (holder.listening) {
            ASSERT_EQ(::listen(fd, 1), 0);
        }
        EXPECT_FALSE(PortIsFree(port));
        ::close(fd);
    }
}
