/*
 * Finds and resolves DNS-SD services for a browser. startBrowsing opens a browse reference, and a
 * SelectLoop delivers its replies on the timer thread through BrowseReplyCallback to
 * netServiceBrowseServiceFound. That method counts adds and removals per name in mServices and,
 * when a batch of replies ends, gives each unresolved service a ZeroConfigResolve with its own
 * loop. A good resolve reply is looked up to an IPv4 address and stored through TakeResolver.
 * Whoever erases a resolver from mResolvers deletes it: its reply or the browser's cleanUpObject.
 * One recursive mutex guards the browser's state and is released before any loop is deleted.
 */
#include <KelNet/ZeroConfigServiceBrowser.h>

#include <KelNet/SelectLoop.h>
#include <KelSys/TextFunctions.h>

#include "ZeroConfigNames.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <utility>

namespace KelNet {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// A started loop that watches `ref`.
SelectLoop* StartLoop(DNSServiceRef ref) {
    // The loop polls this socket each tick and lets the library handle a pending reply, so reply
    // functions run on the timer thread.
    const int socket = DNSSDLibrary().DNSSDLibServiceRefSockFD(ref);
    auto* loop = new SelectLoop;
    loop->AddRef(ref, socket);
    // Started only after the reference is added, since the loop must be filled before Start.
    loop->Start();
    return loop;
}

// First IPv4 address of `host` in host byte order; false when there is none.
bool LookUpIPv4(const char* host, uint32_t& address) {
    if (host == nullptr) return false;
    const std::string name = HostLookupName(host);
    addrinfo hints{};
    // Only IPv4 stream entries are requested, so the result list holds sockaddr_in entries.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) {
        return false;
    }
    bool found = false;
    // Only the first entry is examined; the size check guards the cast to sockaddr_in.
    if (result->ai_family == AF_INET && result->ai_addrlen >= sizeof(sockaddr_in)) {
        address = ntohl(reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
        found = true;
    }
    // Freed on both paths; `address` is written only when `found` becomes true.
    freeaddrinfo(result);
    return found;
}

}  // namespace

// ZeroConfigResolve

ZeroConfigResolve::ZeroConfigResolve(ZeroConfigServiceBrowser* browser) : mBrowser(browser) {}

// Ends any loop and reference left by an unfinished resolve; exceptions stop here because a
// destructor must not throw.
ZeroConfigResolve::~ZeroConfigResolve() {
    try {
        ZeroConfigResolve::cleanUpObject();
    } catch (...) {
        // A library without DNSServiceRefDeallocate: nothing more can be done here.
    }
}

// Returns -1 without touching state when the library is missing. An earlier resolve is ended
// first, so its loop cannot deliver into this one. A reference returned by the library is held and
// watched whatever the error code.
long ZeroConfigResolve::resolve(const KelSys::uni16string& type, const KelSys::uni16string& name,
                                const KelSys::uni16string& domain) {
    if (!mLibrary.IsAvailable()) return -1;
    cleanUpObject();
    const std::string typeText = ZeroConfigText(type);
    const std::string nameText = ZeroConfigText(name);
    const std::string domainText = ZeroConfigText(domain);
    const DNSServiceErrorType error =
        mLibrary.DNSSDLibServiceResolve(&mRef, 0, 0, nameText.c_str(), typeText.c_str(),
                                        domainText.c_str(), ResolveReplyCallback, this);
    if (mRef != nullptr) {
        // mHeld tells cleanUpObject that this object must deallocate mRef.
        mHeld = true;
        mLoop = StartLoop(mRef);
    }
    return error == kDNSServiceErr_NoError ? 0 : -1;
}

void ZeroConfigResolve::cleanUpObject() {
    // The loop goes first: its tick may be delivering to this resolver right now.
    SelectLoop* loop = mLoop;
    mLoop = nullptr;
    delete loop;
    if (mRef != nullptr) {
        const DNSServiceRef ref = mRef;
        const bool held = mHeld;
        // Fields are cleared before deallocation, so a throw from the library leaves nothing for a
        // second call, such as the destructor's, to free again.
        mRef = nullptr;
        mHeld = false;
        if (held) mLibrary.DNSSDLibServiceRefDeallocate(ref);
    }
}

void ZeroConfigResolve::netServiceResolveCallback(int* errorCode) {
    // The resolver is gone after this, so Finish and ResolveReplyCallback return at once without
    // touching it.
    delete this;
}

void ZeroConfigResolve::Finish(DNSServiceErrorType errorCode) {
    // With a browser, the resolver is deleted only if this reply removed it from the live set.
    // Without a browser, the reply always owns it. Null info stores nothing.
    if (mBrowser != nullptr && !mBrowser->TakeResolver(this, nullptr)) return;
    int code = errorCode;
    netServiceResolveCallback(&code);
}

void ZeroConfigResolve::ResolveReplyCallback(DNSServiceRef, DNSServiceFlags, uint32_t,
                                             DNSServiceErrorType errorCode, const char* fullname,
                                             const char* hosttarget, uint16_t port, uint16_t txtLen,
                                             const unsigned char* txtRecord, void* context) {
    // context is the resolver that resolve passed to DNSSDLibServiceResolve.
    if (context == nullptr) return;
    auto* resolver = static_cast<ZeroConfigResolve*>(context);
    ZeroConfigServiceBrowser* browser = resolver->mBrowser;
    ServiceFullName parts;
    uint32_t address = 0;
    // A library error, no browser, an unsplittable full name or no IPv4 address for the host all
    // end the resolver without storing a result.
    if (errorCode != kDNSServiceErr_NoError || browser == nullptr || fullname == nullptr ||
        !SplitServiceFullName(fullname, parts) || !LookUpIPv4(hosttarget, address)) {
        resolver->Finish(errorCode);
        return;
    }
    // The port arrives in network order and is converted; the TXT bytes and their length go to
    // TXTRecordText.
    const ZeroConfigServiceInfo info(
        KelSys::FromUTF8(parts.instance), KelSys::FromUTF8(TXTRecordText(txtRecord, txtLen)),
        address, ntohs(port), KelSys::FromUTF8(parts.type), KelSys::FromUTF8(parts.domain));
    // Not in the browser's set any more: the browser's clean-up owns this resolver.
    if (!browser->TakeResolver(resolver, &info)) return;
    // Reached only when this reply took the resolver out of the set; the browser has stored info
    // and may have sent "ZCas".
    int code = errorCode;
    resolver->netServiceResolveCallback(&code);
}

// ZeroConfigServiceBrowser

ZeroConfigServiceBrowser::ZeroConfigServiceBrowser() = default;

ZeroConfigServiceBrowser::~ZeroConfigServiceBrowser() {
    try {
        // Qualified call: the subclass part is already destroyed here, so only this class's
        // clean-up can run.
        ZeroConfigServiceBrowser::cleanUpObject();
    } catch (...) {
        // A library without DNSServiceRefDeallocate: nothing more can be done here.
    }
}

long ZeroConfigServiceBrowser::startBrowsing(const KelSys::uni16string& type,
                                             const KelSys::uni16string& domain) {
    if (!mLibrary.IsAvailable()) return -1;
    // Called before the lock is taken: cleanUpObject deletes loops, and a loop deleted under the
    // lock could wait on a tick that is itself waiting for the lock.
    cleanUpObject();
    const std::string typeText = ZeroConfigText(type);
    const std::string domainText = ZeroConfigText(domain);
    // Held until the return, so a reply from the new loop blocks until mBrowseRef is set instead
    // of being dropped as a mismatch.
    Lock lock(mMutex);
    mType = type;
    mDomain = domain;
    DNSServiceRef ref = nullptr;
    // An empty domain is passed as null, which asks the library for its default domains.
    const DNSServiceErrorType error = mLibrary.DNSSDLibServiceBrowse(
        &ref, 0, 0, typeText.c_str(), domain.empty() ? nullptr : domainText.c_str(),
        BrowseReplyCallback, this);
    mBrowseRef = ref;
    mBrowsing = ref != nullptr;
    if (ref != nullptr) mLoop = StartLoop(ref);
    return error == kDNSServiceErr_NoError ? 0 : -1;
}

long ZeroConfigServiceBrowser::stopBrowsing() {
    cleanUpObject();
    return 0;
}

// Everything is swapped out under the lock and torn down after it. The loop goes first, so no
// browse reply runs while the reference is freed. A racing resolve reply finds its resolver gone
// from the set and leaves its deletion to this method.
void ZeroConfigServiceBrowser::cleanUpObject() {
    SelectLoop* loop = nullptr;
    DNSServiceRef ref = nullptr;
    std::set<ZeroConfigResolve*> resolvers;
    std::vector<ZeroConfigResolve*> failed;
    {
        Lock lock(mMutex);
        std::swap(loop, mLoop);
        std::swap(ref, mBrowseRef);
        mBrowsing = false;
        resolvers.swap(mResolvers);
        failed.swap(mFailedResolvers);
        mServices.clear();
        // Reset so a half-finished batch of the old browse cannot start resolves or send "ZCrs" in
        // the next one.
        mAddedMark = false;
        mRemovedMark = false;
    }
    // Unlocked: deleting a loop waits for its tick, which may be waiting for the lock.
    delete loop;
    if (ref != nullptr) mLibrary.DNSSDLibServiceRefDeallocate(ref);
    for (ZeroConfigResolve* resolver : resolvers) delete resolver;
    for (ZeroConfigResolve* resolver : failed) delete resolver;
}

void ZeroConfigServiceBrowser::getAllServices(std::vector<ZeroConfigServiceInfo>& out) const {
    Lock lock(mMutex);
    out.clear();
    for (const auto& [name, known] : mServices) {
        if (!known.info.isUnresolved()) out.push_back(known.info);
    }
}

void ZeroConfigServiceBrowser::getAddedServices(const std::vector<ZeroConfigServiceInfo>& previous,
                                                std::vector<ZeroConfigServiceInfo>& out) const {
    Lock lock(mMutex);
    for (const auto& [name, known] : mServices) {
        if (known.info.isUnresolved()) continue;
        bool seen = false;
        for (const ZeroConfigServiceInfo& record : previous) {
            // Whole-record equality: a service whose address, port or text changed since
            // `previous` is reported as added again.
            if (record == known.info) {
                seen = true;
                break;
            }
        }
        if (!seen) out.push_back(known.info);
    }
}

void ZeroConfigServiceBrowser::getRemovedServices(
    const std::vector<ZeroConfigServiceInfo>& previous,
    std::vector<ZeroConfigServiceInfo>& out) const {
    Lock lock(mMutex);
    for (const ZeroConfigServiceInfo& record : previous) {
        // Matches by name only, so a re-resolved service with new details is not reported as
        // removed.
        if (mServices.find(record.getName()) == mServices.end()) out.push_back(record);
    }
}

void ZeroConfigServiceBrowser::resolveService(const KelSys::uni16string& name,
                                              const ZeroConfigServiceInfo& info) {
    bool allResolved = false;
    {
        Lock lock(mMutex);
        allResolved = StoreResolved(name, info);
    }
    // Sent after the lock is released.
    if (allResolved) SendMessage(kAllServicesResolvedMessage);
}

ZeroConfigResolve* ZeroConfigServiceBrowser::createResolver() const {
    // The const_cast lets this const method give the resolver a mutable browser pointer.
    return new ZeroConfigResolve(const_cast<ZeroConfigServiceBrowser*>(this));
}

void ZeroConfigServiceBrowser::netServiceBrowseServiceFound(DNSServiceRef reference, unsigned flags,
                                                            ZeroConfigServiceInfo* info) {
    if (info == nullptr) return;
    bool removed = false;
    std::vector<ZeroConfigResolve*> failed;
    {
        Lock lock(mMutex);
        // A reply of a browse that has ended (or of another one) changes nothing.
        if (reference == nullptr || reference != mBrowseRef) return;
        const auto known = mServices.find(info->getName());
        // A known name keeps its stored record, so a removal or repeated add works on the data and
        // IP set already held rather than on the bare reply.
        const ZeroConfigServiceInfo record = known != mServices.end() ? known->second.info : *info;
        if ((flags & kDNSServiceFlagsAdd) != 0) {
            addService(record);
            mAddedMark = true;
        } else {
            removeService(record);
            mRemovedMark = true;
        }
        // A batch ends when MoreComing is clear. Three adds flagged MoreComing, MoreComing, then
        // clear give three adds but a single startResolving call, on the third.
        if ((flags & kDNSServiceFlagsMoreComing) == 0) {
            if (mAddedMark) {
                mAddedMark = false;
                startResolving();
            }
            removed = mRemovedMark;
            mRemovedMark = false;
        }
        // Resolvers that failed to start are deleted only after the lock is released, because
        // deleting one deletes its loop.
        failed.swap(mFailedResolvers);
    }
    for (ZeroConfigResolve* resolver : failed) delete resolver;
    if (removed) SendMessage(kServicesRemovedMessage);
}

void ZeroConfigServiceBrowser::addService(const ZeroConfigServiceInfo& info) {
    Lock lock(mMutex);
    const auto known = mServices.find(info.getName());
    if (known == mServices.end()) {
        // A new name starts with one unbalanced add.
        mServices.emplace(info.getName(), KnownService{info, 1});
        return;
    }
    known->second.info.AddIPs(info.getIPs());
    ++known->second.adds;
}

void ZeroConfigServiceBrowser::removeService(const ZeroConfigServiceInfo& info) {
    Lock lock(mMutex);
    const auto known = mServices.find(info.getName());
    if (known == mServices.end()) return;
    // The library reports a service once per interface (and protocol): it is gone when every
    // report of it has been withdrawn.
    if (known->second.adds > 0) --known->second.adds;
    // Two adds from two interfaces give adds 2. The first removal leaves 1 and keeps the entry;
    // the second erases it.
    if (known->second.adds == 0) mServices.erase(known);
}

void ZeroConfigServiceBrowser::startResolving() {
    Lock lock(mMutex);
    for (const auto& [name, known] : mServices) {
        // Only entries with neither an address nor a port get a resolver.
        if (!known.info.isUnresolved()) continue;
        ZeroConfigResolve* resolver = createResolver();
        if (resolver == nullptr) continue;
        // In the set before it starts, so that its reply finds it.
        mResolvers.insert(resolver);
        if (resolver->resolve(known.info.getType(), known.info.getName(), known.info.getDomain()) ==
            -1) {
            mResolvers.erase(resolver);
            // Not deleted here: the lock is held, and deleting a resolver deletes its loop.
            mFailedResolvers.push_back(resolver);
        }
    }
}

void ZeroConfigServiceBrowser::BrowseReplyCallback(DNSServiceRef sdRef, DNSServiceFlags flags,
                                                   uint32_t, DNSServiceErrorType errorCode,
                                                   const char* serviceName, const char* regtype,
                                                   const char* replyDomain, void* context) {
    // Browse errors are dropped; null strings from the library become empty text.
    if (context == nullptr || errorCode != kDNSServiceErr_NoError) return;
    // A browse reply has no address or port (both 0), so the record stays unresolved until a
    // resolve is stored for it.
    ZeroConfigServiceInfo info(
        KelSys::FromUTF8(serviceName ? serviceName : ""), KelSys::uni16string(), 0, 0,
        KelSys::FromUTF8(regtype ? regtype : ""), KelSys::FromUTF8(replyDomain ? replyDomain : ""));
    static_cast<ZeroConfigServiceBrowser*>(context)->netServiceBrowseServiceFound(sdRef, flags,
                                                                                  &info);
}

bool ZeroConfigServiceBrowser::TakeResolver(ZeroConfigResolve* resolver,
                                            const ZeroConfigServiceInfo* info) {
    Lock lock(mMutex);
    // Both replies and cleanUpObject erase under this lock, so exactly one of them finds the
    // resolver and owns it.
    if (mResolvers.erase(resolver) == 0) return false;
    // Sent under the lock: the owner's clean-up no longer waits for this resolver's tick, so
    // the lock is what keeps the browser alive until the message is out.
    if (info != nullptr && StoreResolved(info->getName(), *info)) {
        SendMessage(kAllServicesResolvedMessage);
    }
    return true;
}

bool ZeroConfigServiceBrowser::StoreResolved(const KelSys::uni16string& name,
                                             const ZeroConfigServiceInfo& info) {
    // Returns false when the name was forgotten in the meantime, for example by a removal.
    const auto known = mServices.find(name);
    if (known == mServices.end()) return false;
    const ZeroConfigServiceInfo& old = known->second.info;
    // Keeps the known name, type and domain and takes only the text, port and IPs from the
    // resolve; the 0 address adds nothing before AddIPs.
    ZeroConfigServiceInfo record(old.getName(), info.getProtocolSpecific(), 0, info.getPort(),
                                 old.getType(), old.getDomain());
    record.AddIPs(info.getIPs());
    known->second.info = record;
    for (const auto& [otherName, other] : mServices) {
        // "ZCas" is due only when no entry of the map is unresolved.
        if (other.info.isUnresolved()) return false;
    }
    return true;
}

void ZeroConfigServiceBrowser::SendMessage(uint32_t code) const {
    DoSendMessage(code, nullptr);
}

}  // namespace KelNet
