// Hears queue additions, changes and removals and marks every client's queues as changed.
#pragma once

#include <Vessa/VessaMessaging.h>

namespace Vessa {

class SOAPInvalidateListener : public Receiver {
public:
    // Subscribes to a queue that exists already (callers hold the access mutex).
    void Follow(Queue* queue);

protected:
    bool ListenToMessageSelf(const Sender* origin, MessageCode code,
                             KelSys::BroadcastParameter* parameter) override;
};

}  // namespace Vessa
