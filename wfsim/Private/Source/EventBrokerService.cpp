/*
 * Exposes an event broker as a request service. Callers can subscribe to get a subscription ID, a
 * token and the stream port, narrow what they receive with text filters, unsubscribe, or publish
 * events. Publish gives mBroker each event in two forms: its text-valued fields for filter
 * matching, and the whole event packed as one value for delivery. A BrokerError raised inside
 * either entry point is rethrown through the service's Throw, so callers see the usual service
 * error.
 */
#include <wfsim/EventBrokerService.h>

#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TPacker.h>
#include <nqtypes/NQ_TScalar.h>

namespace WorkflowSim {

namespace {
constexpr size_t kMaxListenerName = 256;
}  // namespace

// Only text-valued entries survive here; numbers, times and nested values are dropped, so a filter
// can only ever match on text fields of an event.
EventBroker::EventTexts EventBrokerService::TextsOf(const NQ_TDict& event) {
    EventBroker::EventTexts texts;
    for (const auto& [key, value] : event) {
        if (const auto* text = value.TryCast<NQ_TString>()) texts[key] = text->Utf8();
    }
    return texts;
}

uint64_t EventBrokerService::Publish(const NQ_TDict& event) {
    // Checked before packing, so an event without a "Type" key never reaches mBroker.
    if (!event.Contains(NQ_TString("Type"))) Throw("an event needs a \"Type\"");
    try {
        return mBroker.Publish(TextsOf(event), NQ_PackValue(NQ_TAny(event)));
    } catch (const BrokerError& e) {
        Throw(e.what());
    }
}

void EventBrokerService::Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) {
    const std::string method = Method(request);
    try {
        if (method == "Subscribe") {
            std::string name;
            // P1 is optional: an absent P1 subscribes with an empty name, and a given one is cut
            // to kMaxListenerName bytes.
            if (HasArgument(request, 1))
                name = TextArgument(request, 1).Utf8().substr(0, kMaxListenerName);
            const auto subscription = mBroker.Subscribe(name);
            NQ_TDict out;
            out.Add(NQ_TString("ID"), NQ_TAny(NQ_TUInt64(subscription.id)));
            out.Add(NQ_TString("Token"), NQ_TAny(NQ_TString(subscription.token)));
            out.Add(NQ_TString("Port"), NQ_TAny(NQ_TUInt16(mBroker.StreamPort())));
            answer = NQ_TAny(std::move(out));
        } else if (method == "AddFilter") {
            // IDs run from 1 to INT64_MAX, and the token handed out by Subscribe is passed along
            // with the ID.
            const auto id = static_cast<uint64_t>(IntegerArgument(request, 1, 1, INT64_MAX));
            const std::string token = TextArgument(request, 2).Utf8();
            EventBroker::Filter filter;
            for (const auto& [key, value] : DictArgument(request, 3)) {
                const auto* text = value.TryCast<NQ_TString>();
                // Every filter value must be text, in line with the text-only fields that TextsOf
                // hands to mBroker on Publish.
                if (text == nullptr) Throw("filter value of \"" + key + "\" must be a text");
                filter[key] = text->Utf8();
            }
            mBroker.AddFilter(id, token, std::move(filter));
            answer = NQ_TAny(NQ_TBool(true));
        } else if (method == "Unsubscribe") {
            const auto id = static_cast<uint64_t>(IntegerArgument(request, 1, 1, INT64_MAX));
            // Answers whatever bool mBroker reports rather than throwing for an unknown
            // subscription.
            answer = NQ_TAny(NQ_TBool(mBroker.Unsubscribe(id, TextArgument(request, 2).Utf8())));
        } else if (method == "Publish") {
            answer = NQ_TAny(NQ_TUInt64(Publish(DictArgument(request, 1))));
        } else {
            ThrowNoSuchMethod(method);
        }
    } catch (const BrokerError& e) {
        Throw(e.what());
    }
}

}  // namespace WorkflowSim
