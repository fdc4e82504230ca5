// Change messages: senders deliver four-character codes to weakly held receivers.
#pragma once

#include <Vessa/VessaExport.h>
#include <Vessa/VessaTypes.h>

#include <KelSys/BroadcastParameter.h>
#include <KelSys/FourCharCode.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Vessa {

using MessageCode = std::uint32_t;

// Four ASCII characters, the first in the most significant byte.
constexpr MessageCode FourCharCode(const char (&text)[5]) {
    return KelSys::MakeFourCharCode(text);
}

// Codes of the job model. Payloads are KelSys::BroadcastSingleParameter of the
// object concerned where noted.
inline constexpr MessageCode kJobAddedMessage = FourCharCode("Vzja");             // Job*
inline constexpr MessageCode kJobDeletedMessage = FourCharCode("Vzjd");           // Job*
inline constexpr MessageCode kJobChangedMessage = FourCharCode("Vzjc");           // none
inline constexpr MessageCode kJobPassOnMessage = FourCharCode("Vzjn");            // none
inline constexpr MessageCode kQueueAddedMessage = FourCharCode("Vzqa");           // Queue*
inline constexpr MessageCode kQueueDeletedMessage = FourCharCode("Vzqd");         // Queue*
inline constexpr MessageCode kQueueChangedMessage = FourCharCode("Vzqc");         // none
inline constexpr MessageCode kCollectionAddedMessage = FourCharCode("Vzca");      // JobCollection*
inline constexpr MessageCode kCollectionRemovedMessage = FourCharCode("Vzcd");    // JobCollection*
inline constexpr MessageCode kCollectionBeginMessage = FourCharCode("Vzcb");      // none
inline constexpr MessageCode kCollectionEndMessage = FourCharCode("Vzce");        // none
inline constexpr MessageCode kJobJoinedCollectionMessage = FourCharCode("Vzci");  // Job*
inline constexpr MessageCode kJobLeftCollectionMessage = FourCharCode("Vzcr");    // Job*
inline constexpr MessageCode kCollectionFilterAppliedMessage = FourCharCode("Vzcc");  // none
inline constexpr MessageCode kNeedsAttentionChangedMessage = FourCharCode("Vzc!");    // none

using JobParameter = KelSys::BroadcastSingleParameter<Job*>;
using QueueParameter = KelSys::BroadcastSingleParameter<Queue*>;
using JobCollectionParameter = KelSys::BroadcastSingleParameter<JobCollection*>;

// A listener. It always lives in a std::shared_ptr; senders hold it weakly.
class VESSA_EXPORT Receiver : public std::enable_shared_from_this<Receiver> {
public:
    Receiver();
    virtual ~Receiver();

protected:
    // A copy is not subscribed anywhere and has its own shared handle.
    Receiver(const Receiver& other);
    Receiver& operator=(const Receiver& other);

    // Handles one message; false stops the delivery to later receivers.
    virtual bool ListenToMessageSelf(const Sender* origin, MessageCode code,
                                     KelSys::BroadcastParameter* parameter) = 0;

    // The receiver's own shared handle; throws std::bad_weak_ptr when no
    // std::shared_ptr owns the receiver.
    std::shared_ptr<Receiver> GetReceiver();

    friend class Sender;
};

// A broadcaster. Its lock guards only the receiver list and is the innermost
// lock of the system; it is never held while a receiver runs.
class VESSA_EXPORT Sender {
public:
    Sender();
    virtual ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // No duplicate check: a receiver added twice hears every message twice.
    void AddReceiver(const std::shared_ptr<Receiver>& receiver);
    // Removes every entry of that receiver (by identity) and every expired one.
    void RemoveReceiver(const std::shared_ptr<Receiver>& receiver);
    bool IsReceiver(const std::shared_ptr<Receiver>& receiver) const;

    bool DoSendMessage(MessageCode code, KelSys::BroadcastParameter* parameter) const;
    // Delivers to this sender's receivers with `origin` as the sender, as a
    // relay of another sender's message.
    bool DoRedirectMessage(const Sender* origin, MessageCode code,
                           KelSys::BroadcastParameter* parameter) const;

private:
    unsigned int RemoveExpiredReceivers() const;

    // Changed by const operations too (pruning, delivery).
    mutable std::mutex mutex_;
    mutable std::vector<std::weak_ptr<Receiver>> receivers_;
};

}  // namespace Vessa
