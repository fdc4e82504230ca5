/*
 * Registers one service with DNS-SD through the shared DNSSDLibrary and holds its reference until
 * released. startService replaces any earlier registration. stopService, the destructor and every
 * register reply, whether success or error, release it through cleanUpObject. The reply callback
 * finds the object through the context pointer passed at registration.
 */
#include <KelNet/ZeroConfigService.h>

#include <KelNet/DNSSDLibrary.h>

#include "ZeroConfigNames.h"

#include <arpa/inet.h>

#include <string>

namespace KelNet {

ZeroConfigService::ZeroConfigService() = default;

ZeroConfigService::~ZeroConfigService() {
    try {
        ZeroConfigService::cleanUpObject();
    } catch (...) {
        // A library without DNSServiceRefDeallocate: nothing more can be done here.
    }
}

long ZeroConfigService::startService(const KelSys::uni16string& type, uint16_t port,
                                     const KelSys::uni16string& name,
                                     const KelSys::uni16string& text,
                                     const KelSys::uni16string& domain, bool allowRename) {
    const DNSSDLibrary& library = DNSSDLibrary::Shared();
    // -1 reports failure without touching the current registration when the library is not
    // available.
    if (!library.IsAvailable()) return -1;
    const std::string textText = ZeroConfigText(text);
    // Refused before anything is called: the registration held stays.
    if (textText.size() > kMaxTextBytes) return -1;
    if (mRef != nullptr) cleanUpObject();
    const std::string typeText = ZeroConfigText(type);
    const std::string nameText = ZeroConfigText(name);
    const std::string domainText = ZeroConfigText(domain);
    // One TXT string: its length byte, then its bytes; an empty text is an empty record.
    std::string record;
    if (!textText.empty()) {
        // For "a=1" the record is 4 bytes: the length byte 3, then the three text bytes.
        record.push_back(static_cast<char>(textText.size()));
        record += textText;
    }
    // An empty name is passed as null so that DNS-SD chooses the default name; the port goes in
    // network byte order, and flags 0 allow renaming on a conflict.
    const DNSServiceErrorType error = library.DNSSDLibServiceRegister(
        &mRef, allowRename ? 0 : kDNSServiceFlagsNoAutoRename, 0,
        name.empty() ? nullptr : nameText.c_str(), typeText.c_str(), domainText.c_str(), nullptr,
        htons(port), static_cast<uint16_t>(record.size()), record.data(), RegisterReplyCallback,
        this);
    // Follows whether a reference came back, whatever error says.
    mRegistered = mRef != nullptr;
    return error == kDNSServiceErr_NoError ? 0 : -1;
}

long ZeroConfigService::stopService() {
    cleanUpObject();
    return 0;
}

void ZeroConfigService::netServiceRegisterCallback(int* errorCode) {
    cleanUpObject();
}

void ZeroConfigService::cleanUpObject() {
    if (mRef == nullptr) return;
    // The member is cleared before deallocating, so a second call finds nothing to free, even
    // after a throw.
    const DNSServiceRef ref = mRef;
    mRef = nullptr;
    mRegistered = false;
    DNSSDLibrary::Shared().DNSSDLibServiceRefDeallocate(ref);
}

void ZeroConfigService::RegisterReplyCallback(DNSServiceRef, DNSServiceFlags,
                                              DNSServiceErrorType errorCode, const char*,
                                              const char*, const char*, void* context) {
    // A reply without a context has no object to reach.
    if (context == nullptr) return;
    int code = errorCode;
    static_cast<ZeroConfigService*>(context)->netServiceRegisterCallback(&code);
}

}  // namespace KelNet
