// One connection to one middleware service. Calls block the calling thread.
// A broken connection is made again, through the locator, on the next call;
// a call whose connection breaks while it is in flight fails and is never sent
// again. Used by one thread at a time.
#pragma once

#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TString.h>

#include <cstdint>
#include <mutex>
#include <set>

class NQM_TClient;

// Calls that a thread makes while an abandonment is current on it (through a Scope) can be
// given up from another thread: Abandon() makes each such call in progress fail at once and
// every later one fail before it is sent, for good, with NQM_EServiceUnreachable. For work
// that a stop must not wait for when a service does not answer.
class NQM_TAbandonment {
public:
    NQM_TAbandonment() = default;
    NQM_TAbandonment(const NQM_TAbandonment&) = delete;
    NQM_TAbandonment& operator=(const NQM_TAbandonment&) = delete;

    void Abandon();
    bool Abandoned() const;

    // Makes `abandonment` current on the constructing thread until destruction; scopes nest.
    class Scope {
    public:
        explicit Scope(NQM_TAbandonment& abandonment);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        NQM_TAbandonment* mPrevious;
    };

    // A wait of the constructing thread on a socket of its own, given up with the thread's
    // current abandonment, if any: Abandon() shuts the socket down, which ends the wait, and a
    // socket watched once abandoned is shut down at once. Ends before the socket is closed.
    class SocketWatch {
    public:
        explicit SocketWatch(int fd);
        ~SocketWatch();
        SocketWatch(const SocketWatch&) = delete;
        SocketWatch& operator=(const SocketWatch&) = delete;

        // For good once true.
        bool Abandoned() const;

    private:
        NQM_TAbandonment* const mAbandonment;
        const int mFd;
    };

private:
    friend class NQM_TClient;
    // Records a call in progress, unless abandoned already.
    void Enter(NQM_TClient& client);
    void Leave(NQM_TClient& client);

    mutable std::mutex mMutex;
    bool mAbandoned = false;
    std::set<NQM_TClient*> mCalls;  // in progress
    std::set<int> mSockets;         // watched
};

class NQM_TClient {
public:
    enum TLocationMode : uint8_t {
        // Find the service by name at the locator on the host (port 0), or
        // connect to the given port directly.
        kLocateByName = 0,
    };

    NQM_TClient();
    // Same as default construction followed by Connect.
    NQM_TClient(const NQ_TString& host, const NQ_TString& service, uint16_t port = 0,
                TLocationMode mode = kLocateByName);
    virtual ~NQM_TClient();
    NQM_TClient(const NQM_TClient&) = delete;
    NQM_TClient& operator=(const NQM_TClient&) = delete;

    // Connects to the named service on `host` (empty: 127.0.0.1). With port 0
    // the locator on the host tells the service's endpoint. Throws
    // NQ_EException when the service cannot be reached.
    void Connect(const NQ_TString& host, const NQ_TString& service, uint16_t port,
                 TLocationMode mode);
    // Connects to host and port directly (the locator's own clients).
    void Connect(const NQ_TString& host, uint16_t port);
    void Disconnect();
    bool IsConnected() const;

    // Positional calls: the request {"M": method, "P1": a1, ...}.
    NQ_TAny RPC(const NQ_TString& method);
    NQ_TAny RPC(const NQ_TString& method, const NQ_TAny& a1);
    NQ_TAny RPC(const NQ_TString& method, const NQ_TAny& a1, const NQ_TAny& a2);
    NQ_TAny RPC(const NQ_TString& method, const NQ_TAny& a1, const NQ_TAny& a2, const NQ_TAny& a3);
    NQ_TAny RPC(const NQ_TString& method, const NQ_TAny& a1, const NQ_TAny& a2, const NQ_TAny& a3,
                const NQ_TAny& a4);
    // Request-dictionary calls: "M", "P1"... and any further entries.
    NQ_TAny RPC(const NQ_TDict& request);
    void RPC(const NQ_TDict& request, NQ_TAny& result);

    // Time limit of one call, in ms (all ones: none, the default). Connecting, locating
    // included, takes the smaller of it and NQM_kConnectTimeoutMs.
    void SetCallTimeOut(uint32_t ms) { mCallTimeoutMs = ms; }
    uint32_t GetCallTimeOut() const { return mCallTimeoutMs; }

    const NQ_TString& Host() const { return mHost; }
    const NQ_TString& Service() const { return mService; }
    // The endpoint port of the current connection (0 when none).
    uint16_t EndpointPort() const { return mEndpointPort; }

private:
    friend class NQM_TAbandonment;
    class CallWatch;

    void EnsureConnected();
    void OpenEndpoint();
    void CloseSocket();
    // Wakes a call in progress from another thread; its own thread closes the socket.
    void ShutdownSocket();
    bool PeerClosed() const;
    NQ_TAny Call(const NQ_TDict& request);

    mutable std::mutex mCallMutex;
    // Guards mFd against ShutdownSocket; the calling thread reads it without, as only it
    // changes it.
    std::mutex mFdMutex;
    NQ_TString mHost;
    NQ_TString mService;
    uint16_t mPort = 0;  // 0: locate by name
    bool mConfigured = false;
    int mFd = -1;
    uint16_t mEndpointPort = 0;
    uint32_t mCallTimeoutMs;
};
