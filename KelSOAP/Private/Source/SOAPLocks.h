#pragma once

namespace KelNet {
class Mutex;
}

namespace KelSOAP::Detail {

// The process-wide locks of the library; never held together and never while a handler runs.
KelNet::Mutex& RequestParseLock();
KelNet::Mutex& FinalizeLock();

}  // namespace KelSOAP::Detail
