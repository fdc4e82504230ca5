/*
 * Shared helpers for the per-service client proxies: choosing the host, connecting a client with
 * the process-wide call timeout, and reading query numbers sent as signed 16- or 32-bit or
 * unsigned 32-bit values. The timeout lives in one atomic that SetRPCTimeOut writes and
 * ConnectProxy reads. A client therefore takes the value current when it connects.
 */
#include <core/DV_TProxy.h>

#include <Fsmend/Fsmend.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>

#include <atomic>

namespace {
// Read by every thread that makes a client; written by start-up.
std::atomic<uint32_t> gRPCTimeOutMs{kDefaultRPCTimeOutMs};
}  // namespace

// An explicit non-empty host wins. Otherwise NQ_SERVER is used if it is set, even to an empty
// value, and failing both the result is the empty string. Unlike GetServerHost, this applies no
// case folding or dot removal and caches nothing.
NQ_TString ProxyHost(const char* host) {
    if (host != nullptr && *host != '\0') return NQ_TString(host);
    if (std::optional<std::string> server = getenv_utf8("NQ_SERVER")) return NQ_TString(*server);
    return NQ_TString(host == nullptr ? "" : host);
}

void ConnectProxy(NQM_TClient& client, const char* host, const char* service) {
    // The timeout is applied before Connect, with the value current at this moment.
    client.SetCallTimeOut(GetRPCTimeOut());
    client.Connect(ProxyHost(host), NQ_TString(service), 0, NQM_TClient::kLocateByName);
}

// Tries Int32, then Int16, then falls back to the unsigned cast, which throws for any other type.
// Unsigned values above 2147483647 come out negative, so 4294967295 gives -1.
int32_t ReadQueryNumber(const NQ_TAny& value) {
    if (const auto* v = value.TryCast<NQ_TInt32>()) return v->Value();
    if (const auto* v = value.TryCast<NQ_TInt16>()) return v->Value();
    return static_cast<int32_t>(NQ_DYNAMIC_CAST(NQ_TUInt32, value).Value());
}

// Relaxed ordering is enough because this single value guards no other data.
void SetRPCTimeOut(uint32_t ms) {
    gRPCTimeOutMs.store(ms, std::memory_order_relaxed);
}

uint32_t GetRPCTimeOut() {
    return gRPCTimeOutMs.load(std::memory_order_relaxed);
}
