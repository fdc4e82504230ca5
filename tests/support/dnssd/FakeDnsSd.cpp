// The fake DNS-SD library: the six functions of the interface over an in-process reply queue per
// reference, each with a socket pair whose reading end is the reference's socket. Built twice:
// whole, and (FAKE_DNSSD_NO_RESOLVE) without DNSServiceResolve.
#include "FakeDnsSd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>

using KelNet::DNSServiceBrowseReply;
using KelNet::DNSServiceErrorType;
using KelNet::DNSServiceFlags;
using KelNet::DNSServiceRef;
using KelNet::DNSServiceRegisterReply;
using KelNet::DNSServiceResolveReply;

namespace {

// ProcessResult returns kErrBadReference for a reference that is not live, and kErrUnknown when no
// wake-up byte or no queued reply is there.
constexpr DNSServiceErrorType kErrUnknown = -65537;
constexpr DNSServiceErrorType kErrBadReference = -65541;

// Appends one line to the journal file that FAKE_DNSSD_JOURNAL names (nothing when unset): what
// a test of another process reads of the registrations made and withdrawn there.
void Journal(const std::string& line) {
    // The variable is read on every line, so a test may set or clear it between calls.
    const char* path = std::getenv(FakeDnsSd::kJournalVariable);
    if (path == nullptr || *path == '\0') return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    // One write with O_APPEND: a line is never split by another writer.
    [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
    close(fd);
}

// The name goes last so that a name containing spaces takes the rest of the line; for example
// regtype "_http._tcp", port 8080 and name "Office" give "register _http._tcp 8080 Office", with
// the port in host order.
std::string JournalLine(const char* what, const FakeDnsSd::Registration& registration) {
    return std::string(what) + " " + registration.regtype + " " +
           std::to_string(registration.port) + " " + registration.name;
}

// One event queued for a reference. A poke carries no data and only makes the socket readable;
// nullTxt makes the resolve callback receive a null TXT pointer instead of txt's bytes.
struct Reply {
    bool poke = false;
    DNSServiceFlags flags = 0;
    uint32_t interfaceIndex = 0;
    int32_t errorCode = 0;
    std::string name;  // browse: service name; resolve: full name
    std::string regtype;
    std::string domain;  // browse: domain; resolve: host target
    uint16_t port = 0;
    std::string txt;
    bool nullTxt = false;
};

}  // namespace

// function names the call that made the reference and chooses the callback type in ProcessResult.
// Queue writes one byte to sockets[1] for each queued reply, and ProcessResult reads one byte from
// sockets[0] for each reply it takes, so the number of readable bytes equals the length of the
// queue.
struct KelNet::DNSServiceRefOpaque {
    std::string function;
    int sockets[2] = {-1, -1};
    std::deque<Reply> queue;
    void* callback = nullptr;
    void* context = nullptr;
    // The owner's reference plus one per delivery in progress.
    int users = 1;
    // Cleared by Deallocate; the struct can still exist afterwards while a delivery holds a use.
    bool live = true;
    // Replies handed to this reference's callback, reset to zero by Reset.
    size_t delivered = 0;
    FakeDnsSd::Registration registration;
};

namespace {

// All state is guarded by mMutex. mLive answers whether a pointer is still valid before any access
// through it; mOrder keeps the live references in creation order.
class Engine final : public FakeDnsSd::Control {
public:
    // Clears the recorded calls, the results, the scripts and the counters, but leaves the live
    // references and their queued replies in place; only their delivered counts go back to zero.
    void Reset() override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.clear();
        mResults.clear();
        mScripts.clear();
        mBadSocket = false;
        mDelivered = 0;
        for (DNSServiceRef ref : mOrder) ref->delivered = 0;
        mBadDeallocations = 0;
        mBadProcessCalls = 0;
    }
    std::vector<FakeDnsSd::Call> Calls() const override {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls;
    }
    // Walks mOrder, which Deallocate prunes, so the list holds only live registrations, in the
    // order they were made.
    std::vector<FakeDnsSd::Registration> Registrations() const override {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<FakeDnsSd::Registration> out;
        for (DNSServiceRef ref : mOrder) {
            if (ref->function == "DNSServiceRegister") out.push_back(ref->registration);
        }
        return out;
    }
    // Every later call of that function returns this code until Reset; the DNS-SD functions create
    // a reference only when the code is 0.
    void SetResult(const std::string& function, int32_t code) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mResults[function] = code;
    }
    // While set, SockFD returns -1 for every reference.
    void SetBadSocket(bool bad) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mBadSocket = bad;
    }
    // Keyed by the name passed to DNSServiceResolve; each later Resolve with that name queues the
    // answer as soon as its reference is made.
    void ScriptResolve(const std::string& name, const FakeDnsSd::ResolveAnswer& answer) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mScripts[name] = answer;
    }
    bool PostBrowseReply(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                         int32_t errorCode, const std::string& name, const std::string& regtype,
                         const std::string& domain) override {
        std::lock_guard<std::mutex> lock(mMutex);
        // Also checks that Browse made the reference, so the reply never reaches a callback of
        // another type.
        if (!IsLive(ref, "DNSServiceBrowse")) return false;
        Reply reply;
        reply.flags = flags;
        reply.interfaceIndex = interfaceIndex;
        reply.errorCode = errorCode;
        reply.name = name;
        reply.regtype = regtype;
        reply.domain = domain;
        Queue(ref, reply);
        return true;
    }
    bool PostResolveReply(DNSServiceRef ref, const FakeDnsSd::ResolveAnswer& answer) override {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!IsLive(ref, "DNSServiceResolve")) return false;
        Queue(ref, ResolveReply(answer));
        return true;
    }
    // ProcessResult takes a poke and returns 0 without calling back or counting a delivery.
    bool Poke(DNSServiceRef ref) override {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!IsLive(ref, "")) return false;
        Reply reply;
        reply.poke = true;
        Queue(ref, reply);
        return true;
    }
    std::vector<DNSServiceRef> LiveRefs(const std::string& function) const override {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<DNSServiceRef> out;
        for (DNSServiceRef ref : mOrder) {
            // An empty function name selects every live reference.
            if (function.empty() || ref->function == function) out.push_back(ref);
        }
        return out;
    }
    size_t Delivered(DNSServiceRef ref) const override {
        std::lock_guard<std::mutex> lock(mMutex);
        // A null ref gives the total since Reset across all references; mLive is checked before
        // ref is dereferenced, because a freed pointer can still be passed in.
        if (ref == nullptr) return mDelivered;
        return mLive.count(ref) ? ref->delivered : 0;
    }
    size_t Pending(DNSServiceRef ref) const override {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLive.count(ref) ? ref->queue.size() : 0;
    }
    size_t BadDeallocations() const override {
        std::lock_guard<std::mutex> lock(mMutex);
        return mBadDeallocations;
    }
    size_t BadProcessCalls() const override {
        std::lock_guard<std::mutex> lock(mMutex);
        return mBadProcessCalls;
    }

    // The DNS-SD functions.

    DNSServiceErrorType Register(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t ifIndex,
                                 const char* name, const char* regtype, const char* domain,
                                 const char* host, uint16_t port, uint16_t txtLen,
                                 const void* txtRecord, DNSServiceRegisterReply callBack,
                                 void* context) {
        std::lock_guard<std::mutex> lock(mMutex);
        FakeDnsSd::Call call =
            MakeCall("DNSServiceRegister", flags, ifIndex, name, regtype, domain, context);
        call.hasHost = host != nullptr;
        if (host) call.host = host;
        // The port arrives in network byte order, as the DNS-SD interface passes it, and is
        // recorded in host order: htons(8080) is recorded as 8080.
        call.port = ntohs(port);
        call.hasTxt = txtRecord != nullptr;
        // Exactly txtLen bytes are copied, so embedded zero bytes survive.
        if (txtRecord) call.txt.assign(static_cast<const char*>(txtRecord), txtLen);
        call.result = Result(call.function);
        // A failed result or a null sdRef creates no reference, but the call is still recorded
        // below.
        if (call.result == 0 && sdRef != nullptr) {
            DNSServiceRef ref = MakeRef(call.function, reinterpret_cast<void*>(callBack), context);
            ref->registration.ref = ref;
            ref->registration.flags = flags;
            ref->registration.hasName = call.hasName;
            ref->registration.name = call.name;
            ref->registration.regtype = call.regtype;
            ref->registration.domain = call.domain;
            ref->registration.port = call.port;
            ref->registration.txt = call.txt;
            *sdRef = ref;
            call.ref = ref;
            Journal(JournalLine("register", ref->registration));
        }
        mCalls.push_back(call);
        return call.result;
    }

    DNSServiceErrorType Browse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t ifIndex,
                               const char* regtype, const char* domain,
                               DNSServiceBrowseReply callBack, void* context) {
        std::lock_guard<std::mutex> lock(mMutex);
        FakeDnsSd::Call call =
            MakeCall("DNSServiceBrowse", flags, ifIndex, nullptr, regtype, domain, context);
        call.result = Result(call.function);
        if (call.result == 0 && sdRef != nullptr) {
            call.ref = *sdRef = MakeRef(call.function, reinterpret_cast<void*>(callBack), context);
        }
        mCalls.push_back(call);
        return call.result;
    }

    DNSServiceErrorType Resolve(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t ifIndex,
                                const char* name, const char* regtype, const char* domain,
                                DNSServiceResolveReply callBack, void* context) {
        std::lock_guard<std::mutex> lock(mMutex);
        FakeDnsSd::Call call =
            MakeCall("DNSServiceResolve", flags, ifIndex, name, regtype, domain, context);
        call.result = Result(call.function);
        if (call.result == 0 && sdRef != nullptr) {
            DNSServiceRef ref = MakeRef(call.function, reinterpret_cast<void*>(callBack), context);
            call.ref = *sdRef = ref;
            const auto script = mScripts.find(call.name);
            // The scripted reply is queued before the caller has the socket, so the first poll
            // already finds it readable.
            if (script != mScripts.end()) Queue(ref, ResolveReply(script->second));
        }
        mCalls.push_back(call);
        return call.result;
    }

    void Deallocate(DNSServiceRef ref) {
        std::lock_guard<std::mutex> lock(mMutex);
        FakeDnsSd::Call call;
        call.function = "DNSServiceRefDeallocate";
        call.ref = ref;
        mCalls.push_back(call);
        // The call is recorded, and an unknown or already freed pointer is only counted here; it
        // is compared but never dereferenced.
        if (!mLive.count(ref)) {
            ++mBadDeallocations;
            return;
        }
        mLive.erase(ref);
        if (ref->function == "DNSServiceRegister") {
            Journal(JournalLine("withdraw", ref->registration));
        }
        for (auto it = mOrder.begin(); it != mOrder.end(); ++it) {
            if (*it == ref) {
                mOrder.erase(it);
                break;
            }
        }
        ref->live = false;
        // Drops the owner's use. If this reference's callback is still running, users stays above
        // zero and ProcessResult's own Release frees the struct later.
        Release(ref);
    }

    int SockFD(DNSServiceRef ref) {
        std::lock_guard<std::mutex> lock(mMutex);
        // A deallocated reference gets -1 even while its struct is kept alive by a running
        // delivery.
        if (mBadSocket || !mLive.count(ref)) return -1;
        return ref->sockets[0];
    }

    DNSServiceErrorType ProcessResult(DNSServiceRef ref) {
        std::unique_lock<std::mutex> lock(mMutex);
        if (!mLive.count(ref)) {
            ++mBadProcessCalls;
            return kErrBadReference;
        }
        char byte;
        // The reading end is non-blocking, so with no byte pending this returns at once instead of
        // waiting; the queue check covers a byte that has no reply behind it.
        if (read(ref->sockets[0], &byte, 1) != 1 || ref->queue.empty()) return kErrUnknown;
        const Reply reply = ref->queue.front();
        ref->queue.pop_front();
        if (reply.poke) return 0;
        // Takes a use so that a Deallocate made inside the callback cannot free ref before the
        // Release below.
        ++ref->users;
        ++ref->delivered;
        ++mDelivered;
        // Copied under the lock; the callback then runs unlocked, so it may call back into the
        // engine (Deallocate, Post..., Poke) without deadlocking on this non-recursive mutex.
        const std::string function = ref->function;
        void* callback = ref->callback;
        void* context = ref->context;
        lock.unlock();
        // As the real library: the reference may be deallocated inside its own reply.
        if (function == "DNSServiceBrowse") {
            reinterpret_cast<DNSServiceBrowseReply>(callback)(
                ref, reply.flags, reply.interfaceIndex, reply.errorCode, reply.name.c_str(),
                reply.regtype.c_str(), reply.domain.c_str(), context);
        } else if (function == "DNSServiceResolve") {
            // The callback receives the port in network byte order, while reply.port holds host
            // order; a TXT longer than 65535 bytes would have its length truncated by the cast.
            reinterpret_cast<DNSServiceResolveReply>(callback)(
                ref, reply.flags, reply.interfaceIndex, reply.errorCode, reply.name.c_str(),
                reply.domain.c_str(), htons(reply.port), static_cast<uint16_t>(reply.txt.size()),
                reply.nullTxt ? nullptr : reinterpret_cast<const unsigned char*>(reply.txt.data()),
                context);
        }
        lock.lock();
        // If the callback deallocated ref, this is the last use and frees the struct.
        Release(ref);
        return 0;
    }

private:
    static Reply ResolveReply(const FakeDnsSd::ResolveAnswer& answer) {
        Reply reply;
        reply.errorCode = answer.errorCode;
        reply.name = answer.fullname;
        reply.domain = answer.hosttarget;
        reply.port = answer.port;
        reply.txt = answer.txt;
        reply.nullTxt = answer.nullTxt;
        return reply;
    }

    FakeDnsSd::Call MakeCall(const char* function, DNSServiceFlags flags, uint32_t ifIndex,
                             const char* name, const char* regtype, const char* domain,
                             void* context) {
        FakeDnsSd::Call call;
        call.function = function;
        call.flags = flags;
        call.interfaceIndex = ifIndex;
        call.hasName = name != nullptr;
        if (name) call.name = name;
        if (regtype) call.regtype = regtype;
        call.hasDomain = domain != nullptr;
        if (domain) call.domain = domain;
        call.context = context;
        return call;
    }

    int32_t Result(const std::string& function) const {
        const auto it = mResults.find(function);
        return it == mResults.end() ? 0 : it->second;
    }

    DNSServiceRef MakeRef(const std::string& function, void* callback, void* context) {
        auto* ref = new KelNet::DNSServiceRefOpaque;
        ref->function = function;
        ref->callback = callback;
        ref->context = context;
        // If socketpair fails the sockets stay -1, so Queue's write fails and every reply for this
        // reference is dropped.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ref->sockets) == 0) {
            // Only the reading end is made non-blocking, since ProcessResult must not wait on it.
            fcntl(ref->sockets[0], F_SETFL, O_NONBLOCK);
        }
        mLive.insert(ref);
        mOrder.push_back(ref);
        return ref;
    }

    bool IsLive(DNSServiceRef ref, const char* function) const {
        if (!mLive.count(ref)) return false;
        // An empty function name accepts any live reference.
        return *function == '\0' || ref->function == function;
    }

    static void Queue(DNSServiceRef ref, const Reply& reply) {
        ref->queue.push_back(reply);
        const char byte = 1;
        // A reply whose byte cannot be written is removed again, which keeps the queue and the
        // pending bytes equal.
        if (write(ref->sockets[1], &byte, 1) != 1) ref->queue.pop_back();
    }

    static void Release(DNSServiceRef ref) {
        // Both ends are closed and the struct is deleted only when the last use is dropped.
        if (--ref->users > 0) return;
        close(ref->sockets[0]);
        close(ref->sockets[1]);
        delete ref;
    }

    mutable std::mutex mMutex;
    std::vector<FakeDnsSd::Call> mCalls;
    std::map<std::string, int32_t> mResults;
    std::map<std::string, FakeDnsSd::ResolveAnswer> mScripts;
    std::set<DNSServiceRef> mLive;
    std::vector<DNSServiceRef> mOrder;
    bool mBadSocket = false;
    size_t mDelivered = 0;
    size_t mBadDeallocations = 0;
    size_t mBadProcessCalls = 0;
};

// Never destroyed: references may outlive static destruction.
Engine& TheEngine() {
    // A function-local static is created on first use, so a DNS-SD call made during another
    // object's static initialisation still finds the engine.
    static Engine* engine = new Engine;
    return *engine;
}

}  // namespace

extern "C" {

// Gives tests the control interface of the same engine that serves the DNS-SD functions below.
__attribute__((visibility("default"))) FakeDnsSd::Control* FakeDnsSdControl() {
    return &TheEngine();
}

// Each exported function forwards to the single engine; the default visibility keeps it exported
// even when the library hides its symbols by default.
__attribute__((visibility("default"))) DNSServiceErrorType DNSServiceRegister(
    DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex, const char* name,
    const char* regtype, const char* domain, const char* host, uint16_t port, uint16_t txtLen,
    const void* txtRecord, DNSServiceRegisterReply callBack, void* context) {
    return TheEngine().Register(sdRef, flags, interfaceIndex, name, regtype, domain, host, port,
                                txtLen, txtRecord, callBack, context);
}

__attribute__((visibility("default"))) DNSServiceErrorType DNSServiceBrowse(
    DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex, const char* regtype,
    const char* domain, DNSServiceBrowseReply callBack, void* context) {
    return TheEngine().Browse(sdRef, flags, interfaceIndex, regtype, domain, callBack, context);
}

#ifndef FAKE_DNSSD_NO_RESOLVE
// Left out under FAKE_DNSSD_NO_RESOLVE, so that build has no DNSServiceResolve symbol, while
// Engine::Resolve is still compiled.
__attribute__((visibility("default"))) DNSServiceErrorType DNSServiceResolve(
    DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex, const char* name,
    const char* regtype, const char* domain, DNSServiceResolveReply callBack, void* context) {
    return TheEngine().Resolve(sdRef, flags, interfaceIndex, name, regtype, domain, callBack,
                               context);
}
#endif

__attribute__((visibility("default"))) void DNSServiceRefDeallocate(DNSServiceRef sdRef) {
    TheEngine().Deallocate(sdRef);
}

__attribute__((visibility("default"))) int DNSServiceRefSockFD(DNSServiceRef sdRef) {
    return TheEngine().SockFD(sdRef);
}

__attribute__((visibility("default"))) DNSServiceErrorType DNSServiceProcessResult(
    DNSServiceRef sdRef) {
    return TheEngine().ProcessResult(sdRef);
}

}  // extern "C"
