// Advertises one service of this machine through the DNS-SD library, from a successful
// startService until stopService, the next startService or destruction. Used from one thread at
// a time. Replies of the DNS-SD library to a registration are not read.
#pragma once

#include <KelNet/DNSSDInterface.h>
#include <KelSys/Uni16.h>

#include <cstddef>
#include <cstdint>

namespace KelNet {

class ZeroConfigService {
public:
    // Longest TXT text in UTF-8 bytes: one length byte of the record carries it.
    static constexpr size_t kMaxTextBytes = 255;

    ZeroConfigService();
    virtual ~ZeroConfigService();
    ZeroConfigService(const ZeroConfigService&) = delete;
    ZeroConfigService& operator=(const ZeroConfigService&) = delete;

    // 0 when the DNS-SD library accepted the registration, -1 otherwise (no library, refused,
    // or a text longer than kMaxTextBytes). An empty name lets the library choose (the computer's
    // name); an empty domain means the default domains. With allowRename false a name conflict
    // fails the registration (some libraries refuse that flag altogether).
    long startService(const KelSys::uni16string& type, uint16_t port,
                      const KelSys::uni16string& name, const KelSys::uni16string& text,
                      const KelSys::uni16string& domain, bool allowRename);
    // Withdraws the advertisement; always 0.
    long stopService();

    // Calls cleanUpObject, whatever the code.
    virtual void netServiceRegisterCallback(int* errorCode);

protected:
    // Withdraws the registration, if any.
    virtual void cleanUpObject();

private:
    static void RegisterReplyCallback(DNSServiceRef sdRef, DNSServiceFlags flags,
                                      DNSServiceErrorType errorCode, const char* name,
                                      const char* regtype, const char* domain, void* context);

    DNSServiceRef mRef = nullptr;
    [[maybe_unused]] bool mRegistered = false;
};

}  // namespace KelNet
