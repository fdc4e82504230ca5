/*
 * Runs a locator: a loopback server on its own thread that maps service names to the host and port
 * where each service listens. Servers register over a connection they keep open. Each entry is
 * tied to that connection's id, so it disappears when the connection drops or when that connection
 * unregisters it. Clients call Locate to find a port, and Services returns a snapshot of all
 * entries.
 */
#include <NQMWare/NQM_TLocator.h>
#include <NQMWare/NQM_TServer.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {
// connection is the id of the registering connection; host is the text form of that connection's
// peer address.
struct Entry {
    uint32_t connection = 0;
    std::string host;
    uint16_t port = 0;
};

std::string AddressText(uint32_t a) {
    if (a == 0) return "127.0.0.1";
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

class LocatorServer final : public NQM_TServer {
public:
    // An empty name keeps this server from registering itself with a locator.
    explicit LocatorServer(uint16_t port) : NQM_TServer(NQ_TString(), port) {}

    void Process(const NQ_TDict& request, NQ_TAny& answer) override {
        const NQ_TString& m = NQ_DYNAMIC_CAST(NQ_TString, request["M"]);
        if (m == "Locate") {
            const NQ_TString& name = NQ_DYNAMIC_CAST(NQ_TString, request["P1"]);
            std::lock_guard<std::mutex> lock(mMutex);
            auto it = mEntries.find(name.Utf8());
            if (it == mEntries.end()) {
                // The server turns this into an Exception frame, and the client rethrows it.
                NQ_THROW(NQ_EException(NQ_TString("No such service: ") + name, NQ_TAny(name)));
            }
            NQ_TDict where;
            where["Host"] = NQ_TAny(it->second.host);
            where["Port"] = NQ_TAny(it->second.port);
            answer = NQ_TAny(std::move(where));
        } else if (m == "Register") {
            const NQ_TString& name = NQ_DYNAMIC_CAST(NQ_TString, request["P1"]);
            const uint16_t port = NQ_DYNAMIC_CAST(NQ_TUInt16, request["P2"]).Value();
            if (name.Empty() || port == 0)
                NQ_THROW(NQ_EException("Register needs a name and a port"));
            // Read from the current connection, which the server sets only while Process runs.
            // Assigning by name replaces an existing entry, whichever connection made it.
            Entry e{CurrentConnection(), AddressText(PeerAddress(CurrentConnection())), port};
            std::lock_guard<std::mutex> lock(mMutex);
            mEntries[name.Utf8()] = e;
            answer = NQ_TAny(true);
        } else if (m == "Unregister") {
            const NQ_TString& name = NQ_DYNAMIC_CAST(NQ_TString, request["P1"]);
            std::lock_guard<std::mutex> lock(mMutex);
            auto it = mEntries.find(name.Utf8());
            // Only the connection that registered a name may remove it. The answer says whether
            // anything was removed.
            const bool mine = it != mEntries.end() && it->second.connection == CurrentConnection();
            if (mine) mEntries.erase(it);
            answer = NQ_TAny(mine);
        } else {
            NQ_THROW(NQ_EException("No such method", NQ_TAny(m)));
        }
    }

    // Called after the server drops a connection, so every name that connection registered goes
    // with it.
    void ConnectionDropped(uint32_t connection) override {
        std::lock_guard<std::mutex> lock(mMutex);
        for (auto it = mEntries.begin(); it != mEntries.end();) {
            if (it->second.connection == connection)
                it = mEntries.erase(it);
            else
                ++it;
        }
    }

    NQ_TDict Snapshot() const {
        NQ_TDict d;
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& [name, e] : mEntries) {
            NQ_TDict where;
            where["Host"] = NQ_TAny(e.host);
            where["Port"] = NQ_TAny(e.port);
            d[NQ_TString(name)] = NQ_TAny(std::move(where));
        }
        return d;
    }

private:
    mutable std::mutex mMutex;
    std::map<std::string, Entry> mEntries;
};
}  // namespace

class NQM_TLocator::Impl {
public:
    // mServer is declared first, so it is already listening before the thread starts its event
    // loop.
    explicit Impl(uint16_t port) : mServer(port), mThread([this] { mServer.EventLoop(); }) {}
    // Shutdown wakes the loop and the join waits for it to end, both before the members are
    // destroyed.
    ~Impl() {
        mServer.Shutdown();
        if (mThread.joinable()) mThread.join();
    }
    LocatorServer mServer;
    std::thread mThread;
};

NQM_TLocator::NQM_TLocator(uint16_t port) : mImpl(std::make_unique<Impl>(port)) {}

NQM_TLocator::~NQM_TLocator() = default;

uint16_t NQM_TLocator::Port() const {
    return mImpl->mServer.Port();
}

NQ_TDict NQM_TLocator::Services() const {
    return mImpl->mServer.Snapshot();
}
