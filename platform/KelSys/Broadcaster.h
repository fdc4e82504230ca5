// Sender of broadcast messages to receivers that subscribed. Receivers are
// held weakly: one that is gone is skipped and dropped. Delivery is
// synchronous, on the sender's thread, in subscription order, with no lock
// held, so a receiver may subscribe or unsubscribe during delivery.
#pragma once

#include <KelSys/BroadcastParameter.h>
#include <KelSys/Mutex.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace KelSys {

class Broadcaster;

class BroadcastReceiver {
public:
    virtual ~BroadcastReceiver() = default;
    // Answering false stops the delivery of this message to later receivers.
    virtual bool ReceiveMessage(const Broadcaster* origin, uint32_t code,
                                BroadcastParameter* parameter) = 0;
};

class Broadcaster {
public:
    Broadcaster() = default;
    Broadcaster(const Broadcaster&) = delete;
    Broadcaster& operator=(const Broadcaster&) = delete;
    virtual ~Broadcaster() = default;

    // A receiver subscribed twice still gets each message once.
    void AddReceiver(const std::shared_ptr<BroadcastReceiver>& receiver);
    void RemoveReceiver(const BroadcastReceiver* receiver);
    size_t GetReceiverCount() const;

    // Delivers `code` with `parameter` (may be null); false when a receiver
    // answered false.
    bool DoSendMessage(uint32_t code, BroadcastParameter* parameter) const {
        return DoSendMessageSelf(code, parameter);
    }

protected:
    virtual bool DoSendMessageSelf(uint32_t code, BroadcastParameter* parameter) const;

private:
    mutable Mutex mutex_;
    mutable std::vector<std::weak_ptr<BroadcastReceiver>> receivers_;
};

}  // namespace KelSys
