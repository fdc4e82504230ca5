// Socket helpers of the library and of its loopback neighbours (the simulated
// installation's event broker): loopback listeners, accepts, connects with a time
// limit, sends with a deadline. Sockets are non-blocking.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace nqm_net {
using Clock = std::chrono::steady_clock;

// Deadline `ms` from now; all ones means none (time_point::max()).
Clock::time_point DeadlineIn(uint32_t ms);
// Milliseconds left for poll(), rounded up: -1 for no deadline, 0 when passed.
int PollTimeout(Clock::time_point deadline);
// Waits for `fds` until the deadline, however often one poll ends before it (interrupted, or
// at the longest wait of one poll): >0 ready, 0 only once the deadline passed, <0 failed.
int PollUntil(pollfd* fds, nfds_t count, Clock::time_point deadline);
// For tests: the poll that PollUntil calls (nullptr for the system's); answers the one before.
using PollFunction = int (*)(pollfd*, nfds_t, int);
PollFunction SwapPoll(PollFunction poll);

// A non-blocking listening socket on 127.0.0.1:port; -1 with `error` set.
int ListenLoopback(uint16_t port, std::string& error);
uint16_t LocalPort(int fd);
// The next waiting connection, non-blocking and without Nagle delay; -1 when none
// is waiting or accepting failed (errno tells).
int Accept(int listenFd);
// A connected non-blocking socket; -1 with `error` set.
int Connect(const std::string& host, uint16_t port, uint32_t timeoutMs, std::string& error);
// Sends everything before the deadline; false on failure or time-out.
bool SendAll(int fd, std::string_view data, Clock::time_point deadline);
void Close(int fd);
// The peer has closed its end, or the socket failed; never waits.
bool PeerClosed(int fd);
// Small frames go out at once (no Nagle delay).
void NoDelay(int fd);
// IPv4 address of the peer as a number, 0 when not IPv4.
uint32_t PeerAddress(int fd);
// Makes a pipe whose write end wakes a poll; both ends non-blocking.
bool MakeWakePipe(int fds[2]);
}  // namespace nqm_net
