/*
 * Loads the DNS-SD library at run time with dlopen and forwards each service call through a
 * function pointer looked up by symbol name. All instances share one library handle, one reference
 * count and one set of pointers, kept in statics that a recursive mutex guards. The first LoadLib
 * opens the library and resolves the symbols, and FreeLib closes it only when the count falls back
 * to zero. A process-wide instance built in raw storage holds one reference for the whole run. A
 * forwarding method whose symbol was not found throws the int 0 instead of calling.
 */
#include <KelNet/DNSSDLibrary.h>

#include <dlfcn.h>

#include <cstdlib>
#include <new>

namespace KelNet {

// Set by the first LoadLib and left null when dlopen or dlsym fails, which is what the forwarding
// methods test before calling.
void* DNSSDLibrary::sLibInstance = nullptr;
uint32_t DNSSDLibrary::sLibRefCount = 0;
DNSServiceRegisterFunction DNSSDLibrary::sRegisterFunction = nullptr;
DNSServiceBrowseFunction DNSSDLibrary::sBrowseFunction = nullptr;
DNSServiceResolveFunction DNSSDLibrary::sResolveFunction = nullptr;
DNSServiceRefDeallocateFunction DNSSDLibrary::sDeallocateFunction = nullptr;
DNSServiceRefSockFDFunction DNSSDLibrary::sRefSockFDFunction = nullptr;
DNSServiceProcessResultFunction DNSSDLibrary::sProcessResultFunction = nullptr;
// Made before the static holder below (same unit, earlier definition).
Mutex* DNSSDLibrary::sMutex = Mutex::Create();

namespace {

// The static holder is never destroyed: unloading the DNS-SD library at process exit would pull
// its code from under threads and objects that still use it.
alignas(DNSSDLibrary) unsigned char sSharedStorage[sizeof(DNSSDLibrary)];
// This object's constructor takes the first reference during static initialisation and nothing
// releases it, so the count never returns to zero and dlclose is never reached while the process
// runs.
DNSSDLibrary* const sShared = new (sSharedStorage) DNSSDLibrary();

// dlsym returns null for a missing symbol, so a missing entry point leaves its pointer null rather
// than failing the load.
template <typename Function>
Function Lookup(void* library, const char* name) {
    return reinterpret_cast<Function>(dlsym(library, name));
}

}  // namespace

DNSSDLibrary::DNSSDLibrary() {
    LoadLib();
}

DNSSDLibrary::~DNSSDLibrary() {
    FreeLib();
}

DNSSDLibrary& DNSSDLibrary::Shared() {
    return *sShared;
}

void DNSSDLibrary::LoadLib() {
    MutexLock lock(*sMutex);
    // The post-increment lets only the holder that finds the count at 0 open the library. The
    // count still rises when dlopen fails, so later instances do not retry.
    if (sLibRefCount++ != 0) return;
    // The environment variable, when set and non-empty, replaces the default library file.
    const char* file = std::getenv(kLibraryVariable);
    if (file == nullptr || *file == '\0') file = kLibraryName;
    sLibInstance = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    // On failure every function pointer stays null, so each DNSSDLib call throws.
    if (sLibInstance == nullptr) return;
    sRegisterFunction = Lookup<DNSServiceRegisterFunction>(sLibInstance, "DNSServiceRegister");
    sBrowseFunction = Lookup<DNSServiceBrowseFunction>(sLibInstance, "DNSServiceBrowse");
    sResolveFunction = Lookup<DNSServiceResolveFunction>(sLibInstance, "DNSServiceResolve");
    sDeallocateFunction =
        Lookup<DNSServiceRefDeallocateFunction>(sLibInstance, "DNSServiceRefDeallocate");
    sRefSockFDFunction = Lookup<DNSServiceRefSockFDFunction>(sLibInstance, "DNSServiceRefSockFD");
    sProcessResultFunction =
        Lookup<DNSServiceProcessResultFunction>(sLibInstance, "DNSServiceProcessResult");
}

void DNSSDLibrary::FreeLib() {
    MutexLock lock(*sMutex);
    // The handle is closed only by the release that brings the count to zero.
    if (--sLibRefCount == 0 && sLibInstance != nullptr) dlclose(sLibInstance);
}

// Reports only whether dlopen succeeded; a single missing symbol still makes its own call throw.
bool DNSSDLibrary::IsAvailable() const {
    return IsLibLoaded();
}

bool DNSSDLibrary::IsLibLoaded() const {
    MutexLock lock(*sMutex);
    return sLibInstance != nullptr;
}

DNSServiceErrorType DNSSDLibrary::DNSSDLibServiceRegister(
    DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex, const char* name,
    const char* regtype, const char* domain, const char* host, uint16_t port, uint16_t txtLen,
    const void* txtRecord, DNSServiceRegisterReply callBack, void* context) const {
    // The thrown value is a plain int, not a KelNet Exception, so only a handler for int or catch
    // (...) receives it.
    if (sRegisterFunction == nullptr) throw 0;
    return sRegisterFunction(sdRef, flags, interfaceIndex, name, regtype, domain, host, port,
                             txtLen, txtRecord, callBack, context);
}

DNSServiceErrorType DNSSDLibrary::DNSSDLibServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                                        uint32_t interfaceIndex,
                                                        const char* regtype, const char* domain,
                                                        DNSServiceBrowseReply callBack,
                                                        void* context) const {
    if (sBrowseFunction == nullptr) throw 0;
    return sBrowseFunction(sdRef, flags, interfaceIndex, regtype, domain, callBack, context);
}

DNSServiceErrorType DNSSDLibrary::DNSSDLibServiceResolve(
    DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex, const char* name,
    const char* regtype, const char* domain, DNSServiceResolveReply callBack, void* context) const {
    if (sResolveFunction == nullptr) throw 0;
    return sResolveFunction(sdRef, flags, interfaceIndex, name, regtype, domain, callBack, context);
}

void DNSSDLibrary::DNSSDLibServiceRefDeallocate(DNSServiceRef sdRef) const {
    if (sDeallocateFunction == nullptr) throw 0;
    sDeallocateFunction(sdRef);
}

int DNSSDLibrary::DNSSDLibServiceRefSockFD(DNSServiceRef sdRef) const {
    if (sRefSockFDFunction == nullptr) throw 0;
    return sRefSockFDFunction(sdRef);
}

DNSServiceErrorType DNSSDLibrary::DNSSDLibServiceProcessResult(DNSServiceRef sdRef) const {
    if (sProcessResultFunction == nullptr) throw 0;
    return sProcessResultFunction(sdRef);
}

}  // namespace KelNet
