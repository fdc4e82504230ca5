// Finds the services of one DNS-SD type, keeps them by name, resolves every new one with a
// ZeroConfigResolve and tells its receivers:
//   "ZCrs"  a batch of browse replies ended and held at least one removal;
//   "ZCas"  a resolve was stored and no known service is unresolved any more.
// Receivers then read the lists. Replies arrive on the timer thread (SelectLoop); the public
// operations may be called from any thread meanwhile, and from within a message (a receiver
// may stop or restart browsing there, but must not delete the browser).
//
// A subclass must call stopBrowsing() first in its destructor, so that no reply reaches a
// half-destroyed object.
#pragma once

#include <KelNet/DNSSDInterface.h>
#include <KelNet/DNSSDLibrary.h>
#include <KelNet/ZeroConfigServiceInfo.h>
#include <KelSys/Broadcaster.h>
#include <KelSys/FourCharCode.h>
#include <KelSys/Uni16.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace KelNet {

class SelectLoop;
class ZeroConfigServiceBrowser;

// One resolve of a service for its browser. Made by the browser's createResolver; deleted
// exactly once, by whoever takes it out of its browser's set of live resolvers: its own reply,
// or the browser's clean-up (which ends its loop first).
class ZeroConfigResolve {
public:
    ZeroConfigResolve(const ZeroConfigResolve&) = delete;
    ZeroConfigResolve& operator=(const ZeroConfigResolve&) = delete;

    // The base version deletes the resolver, whatever the code.
    virtual void netServiceResolveCallback(int* errorCode);
    ZeroConfigServiceBrowser* GetBrowser() const { return mBrowser; }

protected:
    explicit ZeroConfigResolve(ZeroConfigServiceBrowser* browser);
    virtual ~ZeroConfigResolve();

    // 0 when the resolve was started, -1 otherwise.
    long resolve(const KelSys::uni16string& type, const KelSys::uni16string& name,
                 const KelSys::uni16string& domain);
    // Ends the loop and the reference; the resolver can be used again.
    virtual void cleanUpObject();

private:
    friend class ZeroConfigServiceBrowser;

    static void ResolveReplyCallback(DNSServiceRef sdRef, DNSServiceFlags flags,
                                     uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                     const char* fullname, const char* hosttarget, uint16_t port,
                                     uint16_t txtLen, const unsigned char* txtRecord,
                                     void* context);
    // Ends the resolver after its reply, when the reply owns it.
    void Finish(DNSServiceErrorType errorCode);

    DNSServiceRef mRef = nullptr;
    bool mHeld = false;
    ZeroConfigServiceBrowser* mBrowser;
    DNSSDLibrary mLibrary;
    SelectLoop* mLoop = nullptr;
};

class ZeroConfigServiceBrowser : public KelSys::Broadcaster {
public:
    static constexpr uint32_t kServicesRemovedMessage = KelSys::MakeFourCharCode("ZCrs");
    static constexpr uint32_t kAllServicesResolvedMessage = KelSys::MakeFourCharCode("ZCas");

    ZeroConfigServiceBrowser();
    ~ZeroConfigServiceBrowser() override;

    // Ends a browse in progress and forgets its services, then browses `type` in `domain` (the
    // default domains when empty). 0 when the browse was started, -1 otherwise.
    long startBrowsing(const KelSys::uni16string& type, const KelSys::uni16string& domain);
    // Ends the browse and its resolves and forgets the services; always 0.
    long stopBrowsing();

    // Every resolved service in name order (out is emptied first).
    void getAllServices(std::vector<ZeroConfigServiceInfo>& out) const;
    // Appends the resolved services that equal no record of `previous`.
    void getAddedServices(const std::vector<ZeroConfigServiceInfo>& previous,
                          std::vector<ZeroConfigServiceInfo>& out) const;
    // Appends the records of `previous` whose name is no longer known.
    void getRemovedServices(const std::vector<ZeroConfigServiceInfo>& previous,
                            std::vector<ZeroConfigServiceInfo>& out) const;

    // Stores the result of a resolve of `name`; "ZCas" when nothing is left unresolved.
    void resolveService(const KelSys::uni16string& name, const ZeroConfigServiceInfo& info);

    // A new resolver of this browser; a subclass may return its own.
    virtual ZeroConfigResolve* createResolver() const;

    // One reply of the browse made with `reference`; replies of a browse that has ended are
    // ignored. `info` names the service (flag kDNSServiceFlagsAdd: added, else removed).
    virtual void netServiceBrowseServiceFound(DNSServiceRef reference, unsigned flags,
                                              ZeroConfigServiceInfo* info);

protected:
    // Ends the browse and its resolves and forgets the services.
    virtual void cleanUpObject();
    // Called with the browser's lock held.
    virtual void addService(const ZeroConfigServiceInfo& info);
    virtual void removeService(const ZeroConfigServiceInfo& info);
    void startResolving();

private:
    friend class ZeroConfigResolve;

    struct KnownService {
        ZeroConfigServiceInfo info;
        // Add replies not yet balanced by removal replies.
        unsigned adds;
    };

    static void BrowseReplyCallback(DNSServiceRef sdRef, DNSServiceFlags flags,
                                    uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                    const char* serviceName, const char* regtype,
                                    const char* replyDomain, void* context);
    // Takes `resolver` out of the live set; false when it was not there (the clean-up owns it).
    // When taken and `info` is given, stores it as resolveService does (with "ZCas").
    bool TakeResolver(ZeroConfigResolve* resolver, const ZeroConfigServiceInfo* info);
    // Stores a resolve; true when "ZCas" is due. Lock held.
    bool StoreResolved(const KelSys::uni16string& name, const ZeroConfigServiceInfo& info);
    void SendMessage(uint32_t code) const;

    // Guards everything below except mLibrary; never held while a loop is deleted.
    mutable std::recursive_mutex mMutex;
    std::map<KelSys::uni16string, KnownService> mServices;
    DNSServiceRef mBrowseRef = nullptr;
    bool mBrowsing = false;
    KelSys::uni16string mType;
    KelSys::uni16string mDomain;
    DNSSDLibrary mLibrary;
    SelectLoop* mLoop = nullptr;
    bool mAddedMark = false;
    bool mRemovedMark = false;
    std::set<ZeroConfigResolve*> mResolvers;
    // Resolvers whose resolve could not be started, deleted once the lock is released.
    std::vector<ZeroConfigResolve*> mFailedResolvers;
};

}  // namespace KelNet
