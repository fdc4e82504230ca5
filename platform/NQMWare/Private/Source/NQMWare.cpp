/*
 * Works out this process's locator port and the host to connect to, and registers the library's
 * classes. The port is the override stored by NQM_SetLocatorPort if it is non-zero, else a valid
 * NQ_LOCATOR_PORT, else the standard port. Class registration runs once at static initialisation
 * through gRegistered and may be called again at no cost.
 */
#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TServer.h>
#include <nqtypes/nqtypes.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {
std::atomic<uint16_t> gLocatorPortOverride{0};
}

NQ_DEFINE_EXCEPTION_SUBCLASS(NQM_EServiceUnreachable, NQ_EException)

uint16_t NQM_LocatorPort() {
    const uint16_t o = gLocatorPortOverride.load();
    if (o != 0) return o;
    if (const char* env = std::getenv("NQ_LOCATOR_PORT")) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(env, &end, 10);
        // Only a whole decimal number from 1 to 65535 counts: "8090" is taken, while "80x", "0",
        // "70000" and an empty value fall back to 8088.
        if (end != env && *end == '\0' && v > 0 && v <= 65535) return static_cast<uint16_t>(v);
    }
    return NQM_kStandardLocatorPort;
}

void NQM_SetLocatorPort(uint16_t port) {
    gLocatorPortOverride.store(port);
}

NQ_TString NQM_ResolveHost(const NQ_TString& host) {
    return host.Empty() ? NQ_TString("127.0.0.1") : host;
}

extern "C" bool __NQ_INITIALIZATION_FUNCTION_NQMWare__() {
    static std::atomic<bool> done{false};
    if (done.load()) return true;
    const bool ok = __NQ_INITIALIZATION_FUNCTION_nqtypes__() &&
                    NQ_TClass::Initialize(NQM_TServer::StaticClassObject()) &&
                    NQ_TClass::Initialize(NQM_EServiceUnreachable::StaticClassObject());
    // Only a successful run is remembered, so a failed registration is tried again on the next
    // call.
    if (ok) done.store(true);
    return ok;
}

namespace {
const bool gRegistered = __NQ_INITIALIZATION_FUNCTION_NQMWare__();
}
