// The middleware RPC library: module initialiser, locator port, limits.
#pragma once

#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TUnpacker.h>

#include <cstddef>
#include <cstdint>

// The locator's standard port.
constexpr uint16_t NQM_kStandardLocatorPort = 8088;
// Largest frame (one request or answer) accepted or sent.
constexpr std::size_t NQM_kMaxFrameSize = NQ_kMaxPackedSize;
// Time limits in milliseconds; all ones means no limit.
constexpr uint32_t NQM_kNoTimeLimit = 0xFFFFFFFFu;
constexpr uint32_t NQM_kConnectTimeoutMs = 5000;
constexpr uint32_t NQM_kDefaultCallTimeoutMs = NQM_kNoTimeLimit;
// A peer that leaves a frame half-sent, or does not take its answer, this long is dropped.
constexpr uint32_t NQM_kFrameReadTimeoutMs = 30000;
constexpr uint32_t NQM_kSendTimeoutMs = 30000;
// Connections one server accepts at a time; more are refused.
constexpr std::size_t NQM_kMaxConnections = 1024;
// How often a server checks its locator registration.
constexpr uint32_t NQM_kRegistrationCheckMs = 200;

// The locator port of this process: the one set by NQM_SetLocatorPort, else
// the environment variable NQ_LOCATOR_PORT, else 8088.
uint16_t NQM_LocatorPort();
// Overrides the locator port for this process (0 clears the override).
void NQM_SetLocatorPort(uint16_t port);
// The host to reach for `host`: an empty host means 127.0.0.1.
NQ_TString NQM_ResolveHost(const NQ_TString& host);

// A call that never reached its service or got no answer from it: the service cannot be
// located or connected (the data names the service), or the connection broke or no answer came
// in time (the data names the method). Failures the service itself reports keep their classes.
NQ_DECLARE_EXCEPTION_SUBCLASS(NQM_EServiceUnreachable, NQ_EException)

// Registers the library's classes (idempotent).
extern "C" bool __NQ_INITIALIZATION_FUNCTION_NQMWare__();
