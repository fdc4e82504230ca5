// What every sibling-service proxy shares: the host it connects to and the connection made
// in its constructor. A proxy is an NQM_TClient bound to one named service; it is used by
// one holder at a time.
#pragma once

#include <NQMWare/NQM_TClient.h>
#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TString.h>

#include <cstdint>

// The host a proxy connects to: the given text when it is not empty, else NQ_SERVER when
// that is set, else the given text as it is (empty or none: the middleware's own host).
NQ_TString ProxyHost(const char* host);

// Connects `client` to `service` on ProxyHost(host), located by name, with the call time limit
// of GetRPCTimeOut. Throws NQ_EException when the service cannot be reached.
void ConnectProxy(NQM_TClient& client, const char* host, const char* service);

// The time limit of one sibling-service call when "dv.rpc.timeout" is not set.
inline constexpr uint32_t kDefaultRPCTimeOutSeconds = 60;
inline constexpr uint32_t kDefaultRPCTimeOutMs = kDefaultRPCTimeOutSeconds * 1000;

// The call time limit in ms (NQM_kNoTimeLimit: none) that every client of a sibling service
// made from now on takes; set by start-up before the pools are built (ReadRPCTimeOut).
void SetRPCTimeOut(uint32_t ms);
uint32_t GetRPCTimeOut();

// A query handle that names no open query.
inline constexpr int32_t kNoQueryHandle = -2;
// The handle of an open query that has nothing to fetch.
inline constexpr int32_t kEmptyQueryHandle = -1;

// A query handle or count as the services answer it: a signed 32-bit number, also taken from
// a 16-bit or unsigned 32-bit one. Throws NQ_EIllegalCast for anything else.
int32_t ReadQueryNumber(const NQ_TAny& value);
