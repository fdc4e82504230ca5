/*
 * Announces a DNS-SD service through a library loaded at run time with dlopen, so Register can
 * answer false where the library is missing instead of the program failing to start. Library::Get
 * loads the library once and looks up its functions. Register calls the library's register
 * function and keeps the Registration only when that call succeeds. A Registration runs a thread
 * that passes the library's replies on until an eventfd wakes it, and destroying it joins that
 * thread before the library's reference is freed.
 */
#include <Zeroreg/Bonjour.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

namespace Bonjour {

namespace {

// The C interface of the DNS-SD library, as far as a registration uses it.
struct ServiceRefOpaque;
using ServiceRef = ServiceRefOpaque*;
using ServiceFlags = uint32_t;
using ServiceError = int32_t;
// Zero is the library's success code; any other result from registering or processing a reply
// counts as failure here.
constexpr ServiceError kNoError = 0;

extern "C" {
using RegisterReply = void (*)(ServiceRef, ServiceFlags, ServiceError, const char*, const char*,
                               const char*, void*);
using RegisterFunction = ServiceError (*)(ServiceRef*, ServiceFlags, uint32_t, const char*,
                                          const char*, const char*, const char*, uint16_t, uint16_t,
                                          const void*, RegisterReply, void*);
using DeallocateFunction = void (*)(ServiceRef);
using SockFDFunction = int (*)(ServiceRef);
using ProcessResultFunction = ServiceError (*)(ServiceRef);

// The register function needs a reply callback; this one does nothing, so replies such as a new
// name after a conflict are processed but not kept.
void IgnoreRegisterReply(ServiceRef, ServiceFlags, ServiceError, const char*, const char*,
                         const char*, void*) {}
}

// Loaded once and kept to the process end: a reply may still run in library code.
struct Library {
    RegisterFunction registerService = nullptr;
    DeallocateFunction deallocate = nullptr;
    SockFDFunction sockFD = nullptr;
    ProcessResultFunction processResult = nullptr;

    // Only registering and freeing are required; without the socket and reply functions a
    // registration still stands but no reply thread runs.
    bool IsUsable() const { return registerService != nullptr && deallocate != nullptr; }

    // A function-local static: the first caller loads, concurrent first callers wait for that
    // single load, and a failed load is never retried.
    static const Library& Get() {
        static const Library library = Load();
        return library;
    }

private:
    static Library Load() {
        Library library;
        const char* file = std::getenv(Service::kLibraryVariable);
        // An unset or empty variable falls back to the default file name.
        if (file == nullptr || *file == '\0') file = Service::kLibraryName;
        void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
        // Without a handle every pointer stays null, so IsUsable answers false and Register
        // answers false.
        if (handle == nullptr) return library;
        library.registerService =
            reinterpret_cast<RegisterFunction>(::dlsym(handle, "DNSServiceRegister"));
        library.deallocate =
            reinterpret_cast<DeallocateFunction>(::dlsym(handle, "DNSServiceRefDeallocate"));
        library.sockFD = reinterpret_cast<SockFDFunction>(::dlsym(handle, "DNSServiceRefSockFD"));
        library.processResult =
            reinterpret_cast<ProcessResultFunction>(::dlsym(handle, "DNSServiceProcessResult"));
        return library;
    }
};

const char* NullWhenEmpty(const std::string& text) {
    // Empty strings become null, which the register call takes as a request for the library's
    // default name or domain.
    return text.empty() ? nullptr : text.c_str();
}

}  // namespace

// A live registration and the thread that hands the library's replies (a renamed service after
// a name conflict) to it until the registration is withdrawn.
struct Service::Registration {
    const Library& library;
    // Null until the register call fills it, and reset to null when that call fails, so the
    // destructor frees only a reference the library handed out.
    ServiceRef ref = nullptr;
    // Stays -1 unless StartReplies got this far; the destructor writes to it to get the thread out
    // of its poll.
    int wakeFD = -1;
    std::thread replies;

    explicit Registration(const Library& lib) : library(lib) {}

    // Any failure here just leaves no thread; the announcement stands and only the replies go
    // unhandled.
    void StartReplies() {
        if (library.sockFD == nullptr || library.processResult == nullptr) return;
        const int socketFD = library.sockFD(ref);
        if (socketFD < 0) return;
        wakeFD = ::eventfd(0, EFD_CLOEXEC);
        if (wakeFD < 0) return;
        replies = std::thread([this, socketFD] {
            pollfd fds[2] = {{socketFD, POLLIN, 0}, {wakeFD, POLLIN, 0}};
            for (;;) {
                // A failed poll, for example one interrupted by a signal, is retried.
                if (::poll(fds, 2, -1) < 0) continue;
                // The wake event is checked before the socket, so teardown does not wait for a
                // pending reply to be processed.
                if (fds[1].revents != 0) return;
                if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
                if ((fds[0].revents & POLLIN) && library.processResult(ref) != kNoError) return;
            }
        });
    }

    // The thread passes ref to processResult, so it must be joined before ref is freed; writing 1
    // makes the eventfd counter non-zero and ends the poll.
    ~Registration() {
        if (replies.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t written = ::write(wakeFD, &one, sizeof one);
            replies.join();
        }
        if (wakeFD >= 0) ::close(wakeFD);
        if (ref != nullptr) library.deallocate(ref);
    }
};

Service::Service(const std::string& type, uint16_t port, const std::string& name,
                 const std::string& domain)
    : mType(type), mPort(port), mName(name), mDomain(domain) {}

// Defined here, where Registration is a complete type, because destroying the unique_ptr needs its
// full definition.
Service::~Service() = default;

bool Service::Register() {
    if (mRegistration) return true;
    const Library& library = Library::Get();
    if (!library.IsUsable()) return false;
    auto registration = std::make_unique<Registration>(library);
    // The port goes through htons because the register function takes it in network byte order;
    // flags, interface, host and TXT record are zero or null.
    const ServiceError error = library.registerService(
        &registration->ref, 0, 0, NullWhenEmpty(mName), mType.c_str(), NullWhenEmpty(mDomain),
        nullptr, htons(mPort), 0, nullptr, IgnoreRegisterReply, nullptr);
    // A non-zero error and a success without a reference both count as refused.
    if (error != kNoError || registration->ref == nullptr) {
        registration->ref = nullptr;
        return false;
    }
    // Runs only after a successful registration; whether a thread starts does not change the
    // answer.
    registration->StartReplies();
    mRegistration = std::move(registration);
    return true;
}

bool Service::IsRegistered() const {
    // True from a successful Register until the Service is destroyed, which is the only way to
    // withdraw.
    return mRegistration != nullptr;
}

}  // namespace Bonjour
