/*
 * Turns queue broadcasts into a flag on the client registry: an added, changed or deleted queue
 * marks every client's queues as changed. The listener also subscribes itself to each added queue
 * and unsubscribes from each deleted one, so that later change messages of a queue keep reaching
 * it.
 */
#include "SOAPInvalidateListener.h"

#include <VessaSOAPServer/SOAPClientRegistry.h>

#include <Vessa/Queue.h>

namespace Vessa {

namespace {

// Null when the parameter is not a QueueParameter, a null parameter included.
Queue* QueueOf(KelSys::BroadcastParameter* parameter) {
    auto* payload = dynamic_cast<QueueParameter*>(parameter);
    return payload != nullptr ? payload->GetValue() : nullptr;
}

}  // namespace

// The receiver is removed before it is added, so following the same queue again leaves one
// subscription rather than stacking another.
void SOAPInvalidateListener::Follow(Queue* queue) {
    if (queue == nullptr) return;
    queue->RemoveReceiver(GetReceiver());
    queue->AddReceiver(GetReceiver());
}

bool SOAPInvalidateListener::ListenToMessageSelf(const Sender* /*origin*/, MessageCode code,
                                                 KelSys::BroadcastParameter* parameter) {
    if (code == kQueueAddedMessage) {
        Follow(QueueOf(parameter));
        SOAPClientRegistry::Instance().MarkQueuesChanged();
    } else if (code == kQueueChangedMessage) {
        SOAPClientRegistry::Instance().MarkQueuesChanged();
    } else if (code == kQueueDeletedMessage) {
        if (Queue* queue = QueueOf(parameter)) queue->RemoveReceiver(GetReceiver());
        SOAPClientRegistry::Instance().MarkQueuesChanged();
    }
    // Every message counts as handled, including codes this listener ignores.
    return true;
}

}  // namespace Vessa
