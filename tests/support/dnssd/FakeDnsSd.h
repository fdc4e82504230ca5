// Control of the fake DNS-SD library (libdns_sd.so.1 of this folder) from tests. The fake exports
// the six DNS-SD functions and records every call; replies are queued by the test (or by a
// script) and delivered the way the real library delivers them: each queued reply makes the
// reference's socket readable, and DNSServiceProcessResult runs one reply on the calling thread.
//
// Tests load the fake by setting KELNET_DNSSD_LIBRARY to its path before the process starts;
// FakeDnsSd::Engine() finds the already loaded fake (never loads a second copy).
#pragma once

#include <KelNet/DNSSDInterface.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace FakeDnsSd {

// One call of a DNS-SD function.
struct Call {
    std::string function;                 // "DNSServiceRegister", ...
    KelNet::DNSServiceRef ref = nullptr;  // made (Register, Browse, Resolve) or passed
    KelNet::DNSServiceFlags flags = 0;
    uint32_t interfaceIndex = 0;
    bool hasName = false;  // name (instance name), null when false
    std::string name;
    std::string regtype;
    bool hasDomain = false;
    std::string domain;
    bool hasHost = false;
    std::string host;
    uint16_t port = 0;  // host byte order (passed in network order)
    bool hasTxt = false;
    std::string txt;  // the record's bytes as passed
    void* context = nullptr;
    int32_t result = 0;
};

// A registration that has not been deallocated.
struct Registration {
    KelNet::DNSServiceRef ref = nullptr;
    KelNet::DNSServiceFlags flags = 0;
    bool hasName = false;
    std::string name;
    std::string regtype;
    std::string domain;
    uint16_t port = 0;  // host byte order
    std::string txt;
};

// What a resolve of a given instance name answers when scripted.
struct ResolveAnswer {
    int32_t errorCode = 0;
    std::string fullname;
    std::string hosttarget;
    uint16_t port = 0;  // host byte order
    std::string txt;
    bool nullTxt = false;
};

class Control {
public:
    // Forgets calls, scripts and results; references stay as they are.
    virtual void Reset() = 0;
    virtual std::vector<Call> Calls() const = 0;
    virtual std::vector<Registration> Registrations() const = 0;
    // Result of the next calls of "DNSServiceRegister", "DNSServiceBrowse" or
    // "DNSServiceResolve" (0 until set). With a non-zero result no reference is made.
    virtual void SetResult(const std::string& function, int32_t code) = 0;
    // DNSServiceRefSockFD answers -1 while set.
    virtual void SetBadSocket(bool bad) = 0;
    // Answers of resolves of `name`: queued as soon as the resolve starts.
    virtual void ScriptResolve(const std::string& name, const ResolveAnswer& answer) = 0;
    // Queue a reply on a live reference of the matching kind; false when there is none.
    virtual bool PostBrowseReply(KelNet::DNSServiceRef ref, KelNet::DNSServiceFlags flags,
                                 uint32_t interfaceIndex, int32_t errorCode,
                                 const std::string& name, const std::string& regtype,
                                 const std::string& domain) = 0;
    virtual bool PostResolveReply(KelNet::DNSServiceRef ref, const ResolveAnswer& answer) = 0;
    // Make the reference's socket readable without a reply queued.
    virtual bool Poke(KelNet::DNSServiceRef ref) = 0;
    // References made and not yet deallocated, by function name ("" = all).
    virtual std::vector<KelNet::DNSServiceRef> LiveRefs(const std::string& function) const = 0;
    // Replies delivered through DNSServiceProcessResult, per reference or (null) in total.
    virtual size_t Delivered(KelNet::DNSServiceRef ref) const = 0;
    // Replies queued and not yet delivered on a live reference.
    virtual size_t Pending(KelNet::DNSServiceRef ref) const = 0;
    // Deallocations of references that were not live (double or foreign).
    virtual size_t BadDeallocations() const = 0;
    // DNSServiceProcessResult calls made while that reference was in a callback already, or on
    // a reference that was not live.
    virtual size_t BadProcessCalls() const = 0;

protected:
    ~Control() = default;
};

// Names a file to which the fake appends a line for every registration made ("register TYPE
// PORT NAME") and withdrawn ("withdraw TYPE PORT NAME"): for tests of another process, such as a
// server program started with KELNET_DNSSD_LIBRARY naming the fake.
inline constexpr const char* kJournalVariable = "FAKE_DNSSD_JOURNAL";

// The fake's symbol that answers its control.
inline constexpr const char* kControlSymbol = "FakeDnsSdControl";

// The control of the fake that this process loaded through KELNET_DNSSD_LIBRARY; null when the
// variable is unset or names a library that is not loaded or is not the fake.
inline Control* Engine() {
    const char* path = std::getenv("KELNET_DNSSD_LIBRARY");
    if (path == nullptr) return nullptr;
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    using Getter = Control* (*)();
    auto getter = reinterpret_cast<Getter>(dlsym(handle, kControlSymbol));
    Control* control = getter ? getter() : nullptr;
    dlclose(handle);  // drops only the count RTLD_NOLOAD added
    return control;
}

}  // namespace FakeDnsSd
