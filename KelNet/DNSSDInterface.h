// The published DNS-SD C interface, as far as this library calls it. The library that carries it
// is loaded at run time (DNSSDLibrary.h), so only these declarations are needed to build.
#pragma once

#include <cstdint>

namespace KelNet {

struct DNSServiceRefOpaque;
// One operation of the DNS-SD library (a registration, a browse or a resolve).
using DNSServiceRef = DNSServiceRefOpaque*;
using DNSServiceFlags = uint32_t;
using DNSServiceErrorType = int32_t;

// Flag values of the interface.
inline constexpr DNSServiceFlags kDNSServiceFlagsMoreComing = 0x1;
inline constexpr DNSServiceFlags kDNSServiceFlagsAdd = 0x2;
inline constexpr DNSServiceFlags kDNSServiceFlagsNoAutoRename = 0x8;
inline constexpr DNSServiceErrorType kDNSServiceErr_NoError = 0;

extern "C" {

using DNSServiceRegisterReply = void (*)(DNSServiceRef sdRef, DNSServiceFlags flags,
                                         DNSServiceErrorType errorCode, const char* name,
                                         const char* regtype, const char* domain, void* context);
using DNSServiceBrowseReply = void (*)(DNSServiceRef sdRef, DNSServiceFlags flags,
                                       uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                       const char* serviceName, const char* regtype,
                                       const char* replyDomain, void* context);
// `port` in network byte order; `txtRecord` holds `txtLen` bytes of length-prefixed strings.
using DNSServiceResolveReply = void (*)(DNSServiceRef sdRef, DNSServiceFlags flags,
                                        uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                        const char* fullname, const char* hosttarget, uint16_t port,
                                        uint16_t txtLen, const unsigned char* txtRecord,
                                        void* context);

// The six entry points, as function pointer types.
using DNSServiceRegisterFunction = DNSServiceErrorType (*)(
    DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex, const char* name,
    const char* regtype, const char* domain, const char* host, uint16_t port, uint16_t txtLen,
    const void* txtRecord, DNSServiceRegisterReply callBack, void* context);
using DNSServiceBrowseFunction = DNSServiceErrorType (*)(
    DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex, const char* regtype,
    const char* domain, DNSServiceBrowseReply callBack, void* context);
using DNSServiceResolveFunction = DNSServiceErrorType (*)(
    DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex, const char* name,
    const char* regtype, const char* domain, DNSServiceResolveReply callBack, void* context);
using DNSServiceRefDeallocateFunction = void (*)(DNSServiceRef sdRef);
using DNSServiceRefSockFDFunction = int (*)(DNSServiceRef sdRef);
using DNSServiceProcessResultFunction = DNSServiceErrorType (*)(DNSServiceRef sdRef);

}  // extern "C"

}  // namespace KelNet
