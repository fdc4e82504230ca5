#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace WorkflowSim {

// Small POSIX socket helpers, loopback only.
namespace LoopbackSocket {

// A listening TCP socket on 127.0.0.1; port 0 picks a free one. Throws std::runtime_error.
int Listen(uint16_t port, uint16_t& boundPort);
// Waits up to timeoutMs for a connection; -1 on time-out or a transient error. The new
// socket does not block.
int Accept(int listenFd, uint32_t timeoutMs);
// Writes everything; false on error or when a write stalls longer than timeoutMs.
bool SendAll(int fd, const void* data, size_t size, uint32_t timeoutMs);
// True when the peer has closed its end (or the socket failed).
bool PeerClosed(int fd);
void Close(int& fd);

}  // namespace LoopbackSocket
}  // namespace WorkflowSim
