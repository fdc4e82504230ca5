#pragma once

#include <wfsim/EventBroker.h>
#include <wfsim/SimService.h>

namespace WorkflowSim {

// The event broker as a middleware service ("EventBroker"): listeners subscribe and add
// filters through it and then read their events from the broker's stream port; services
// publish through it (or in-process through Publish).
//
//   "Subscribe"(name)                   -> {"ID": uint64, "Token": text, "Port": uint16}
//   "AddFilter"(ID, token, filter dict) -> true; filter values are texts
//   "Unsubscribe"(ID, token)            -> bool
//   "Publish"(event dict)               -> uint64 sequence number
class EventBrokerService : public SimService {
public:
    static constexpr const char* kServiceName = "EventBroker";

    explicit EventBrokerService(EventBroker& broker) : mBroker(broker) {}

    const char* Name() const override { return kServiceName; }
    void Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) override;

    // Packs the event and hands it to the broker; throws NQ_EException.
    uint64_t Publish(const NQ_TDict& event);

    // The text entries of an event, on which filters match.
    static EventBroker::EventTexts TextsOf(const NQ_TDict& event);

private:
    EventBroker& mBroker;
};

}  // namespace WorkflowSim
