#include <KelNet/SelectLoop.h>

#include <poll.h>

#include <array>

namespace KelNet {

SelectLoop::SelectLoop() : KelSys::Timer(kTickIntervalMilliseconds) {}

SelectLoop::~SelectLoop() {
    // Before the members go: waits for a tick running on the timer thread.
    Stop();
}

void SelectLoop::AddRef(DNSServiceRef ref, int32_t socket) {
    mRefs.insert({ref, socket});
}

void SelectLoop::OnTimer() {
    if (mRefs.empty()) return;
    // poll rather than select: descriptors beyond the select set's range stay safe.
    std::array<pollfd, kMaxWatchedSockets> watched{};
    nfds_t count = 0;
    for (const auto& [ref, socket] : mRefs) {
        if (count == watched.size()) break;
        if (socket < 0) continue;
        watched[count].fd = socket;
        watched[count].events = POLLIN;
        ++count;
    }
    if (count == 0 || poll(watched.data(), count, 0) <= 0) return;
    // Ready as select's read set counts it: data, end of stream or an error to read.
    constexpr short kReady = POLLIN | POLLHUP | POLLERR;
    for (nfds_t i = 0; i < count; ++i) {
        if ((watched[i].revents & kReady) == 0) continue;
        const auto pair = mRefs.find({nullptr, watched[i].fd});
        const DNSServiceRef ref = pair->first;
        const DNSSDLibrary& library = mLibrary;
        // The reply may delete this loop: nothing of it is touched afterwards.
        library.DNSSDLibServiceProcessResult(ref);
        return;
    }
}

}  // namespace KelNet
