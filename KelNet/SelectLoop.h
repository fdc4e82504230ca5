// Delivers the replies of DNS-SD references: a periodic timer whose tick polls the references'
// sockets without waiting and lets the DNS-SD library process one pending reply, so the reply
// functions run on the timer thread. Filled by its owner before Start; deleted by its owner
// before the references go, possibly from within a reply (the tick touches nothing of the loop
// after handing over).
#pragma once

#include <KelNet/DNSSDInterface.h>
#include <KelNet/DNSSDLibrary.h>
#include <KelSys/Timer.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>

namespace KelNet {

class SelectLoop : public KelSys::Timer {
public:
    // Time between ticks.
    static constexpr double kTickIntervalMilliseconds = 2.0;
    // Sockets watched per tick: the lowest ones.
    static constexpr size_t kMaxWatchedSockets = 64;

    SelectLoop();
    ~SelectLoop() override;

    // Adds a reference and its socket; a second reference with a socket already present is
    // ignored. A negative socket is never watched.
    void AddRef(DNSServiceRef ref, int32_t socket);

protected:
    void OnTimer() override;

private:
    struct BySocket {
        bool operator()(const std::pair<DNSServiceRef, int32_t>& a,
                        const std::pair<DNSServiceRef, int32_t>& b) const {
            return a.second < b.second;
        }
    };

    std::set<std::pair<DNSServiceRef, int32_t>, BySocket> mRefs;
    DNSSDLibrary mLibrary;
};

}  // namespace KelNet
