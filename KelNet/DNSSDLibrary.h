// Process-wide binding to the DNS-SD library, loaded by name at run time so that this library
// runs on machines without it (the zero-config operations then fail). Every object is one holder
// of a reference on the binding; the library's own static holder lives from load to process end,
// so the DNS-SD library is loaded once and never unloaded while code may still call it.
//
// The library is "libdns_sd.so.1"; the environment variable KELNET_DNSSD_LIBRARY names another
// file (tests load a fake). It is read once, when this library loads.
#pragma once

#include <KelNet/DNSSDInterface.h>
#include <KelNet/Mutex.h>

#include <cstdint>

namespace KelNet {

class DNSSDLibrary {
public:
    static constexpr const char* kLibraryName = "libdns_sd.so.1";
    static constexpr const char* kLibraryVariable = "KELNET_DNSSD_LIBRARY";

    DNSSDLibrary();
    ~DNSSDLibrary();
    DNSSDLibrary(const DNSSDLibrary&) = delete;
    DNSSDLibrary& operator=(const DNSSDLibrary&) = delete;

    // The holder that this library keeps for itself; its wrappers serve callers that hold no
    // reference of their own.
    static DNSSDLibrary& Shared();

    // Whether the DNS-SD library is loaded (the entry points are not looked at).
    bool IsAvailable() const;

    // Each passes its arguments to the DNS-SD function of the same name without "Lib" and
    // returns its result; when the library lacks that function it throws the int 0.
    DNSServiceErrorType DNSSDLibServiceRegister(
        DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex, const char* name,
        const char* regtype, const char* domain, const char* host, uint16_t port, uint16_t txtLen,
        const void* txtRecord, DNSServiceRegisterReply callBack, void* context) const;
    DNSServiceErrorType DNSSDLibServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                              uint32_t interfaceIndex, const char* regtype,
                                              const char* domain, DNSServiceBrowseReply callBack,
                                              void* context) const;
    DNSServiceErrorType DNSSDLibServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                               uint32_t interfaceIndex, const char* name,
                                               const char* regtype, const char* domain,
                                               DNSServiceResolveReply callBack,
                                               void* context) const;
    void DNSSDLibServiceRefDeallocate(DNSServiceRef sdRef) const;
    int DNSSDLibServiceRefSockFD(DNSServiceRef sdRef) const;
    DNSServiceErrorType DNSSDLibServiceProcessResult(DNSServiceRef sdRef) const;

private:
    void LoadLib();
    void FreeLib();
    bool IsLibLoaded() const;

    static void* sLibInstance;
    static uint32_t sLibRefCount;
    static DNSServiceRegisterFunction sRegisterFunction;
    static DNSServiceBrowseFunction sBrowseFunction;
    static DNSServiceResolveFunction sResolveFunction;
    static DNSServiceRefDeallocateFunction sDeallocateFunction;
    static DNSServiceRefSockFDFunction sRefSockFDFunction;
    static DNSServiceProcessResultFunction sProcessResultFunction;
    // Guards sLibRefCount and sLibInstance; never deleted.
    static Mutex* sMutex;
};

}  // namespace KelNet
