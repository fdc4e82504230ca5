// A subscription at the installation's event broker. Events that match one of the
// listener's filters (every entry of the filter equals the event's entry) reach the handler
// once each, one at a time and in publication order, on the listener's own thread. Events
// published after AddFilter returns are delivered; those that arrive before SetHandler
// wait for it. A frame that does not hold an event is logged and skipped; a broken stream
// ends the listener's connection for good. When the destructor returns, no callback runs or
// will run.
#pragma once

#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TString.h>

#include <cstdint>
#include <memory>

class NQM_TClient;

// The broker's middleware service name.
constexpr const char* EB_kBrokerServiceName = "EventBroker";
// Time limits of the listener's own calls and of its stream set-up, in milliseconds.
constexpr uint32_t EB_kCallTimeoutMs = 10000;
constexpr uint32_t EB_kConnectTimeoutMs = 5000;
// Unsubscribing is a courtesy (the broker drops a subscription whose stream closed), so a stop
// waits little for it.
constexpr uint32_t EB_kUnsubscribeTimeoutMs = 500;

class EB_TListener {
public:
    using THandler = void (*)(const NQ_TDict& event, void* context);
    using TDisconnectHandler = void (*)(void* context);

    // Subscribes at the broker on the NQ_SERVER host (empty: 127.0.0.1). Throws
    // NQ_EException when the broker cannot be reached or refuses. Under an abandonment current
    // on the thread (NQM_TAbandonment::Scope) the locate, the call and the stream set-up are
    // given up when it abandons, with NQM_EServiceUnreachable.
    explicit EB_TListener(const NQ_TString& name);
    ~EB_TListener();
    EB_TListener(const EB_TListener&) = delete;
    EB_TListener& operator=(const EB_TListener&) = delete;

    // Filter values are texts. Throws NQ_EException when the broker refuses the filter.
    void AddFilter(const NQ_TDict& filter);
    // A null handler holds the events back again.
    void SetHandler(THandler handler, void* context);

    // Called once, on the listener's thread after its last event, when the stream ends while
    // the listener is not being destroyed. Not called for an end that came before it was set:
    // ask IsConnected after setting it.
    void SetDisconnectHandler(TDisconnectHandler handler, void* context);

    // False once the broker has dropped the stream (logged when it happens).
    bool IsConnected() const;

private:
    struct State;
    static void ReadEvents(const std::shared_ptr<State>& state);
    std::unique_ptr<NQM_TClient> mClient;
    std::shared_ptr<State> mState;
    uint64_t mId = 0;
    NQ_TString mToken;
};

// Registers the library's classes (idempotent).
extern "C" bool __NQ_INITIALIZATION_FUNCTION_Cardo__();
