#include "SOAPLocks.h"

#include <KelNet/Mutex.h>

namespace KelSOAP::Detail {

// Kept until the process ends, so that a worker still parsing while the process exits never
// meets a destroyed lock.
KelNet::Mutex& RequestParseLock() {
    static KelNet::Mutex* const lock = KelNet::Mutex::Create();
    return *lock;
}

KelNet::Mutex& FinalizeLock() {
    static KelNet::Mutex* const lock = KelNet::Mutex::Create();
    return *lock;
}

namespace {
// Make both while the library loads, as its users expect.
[[maybe_unused]] const bool locksMade = (RequestParseLock(), FinalizeLock(), true);
}  // namespace

}  // namespace KelSOAP::Detail
