/*
 * Keeps weak references to receivers and delivers messages to those still alive. Adding ignores
 * null and duplicates, and removal and each send also drop expired entries. A send copies the live
 * receivers into strong references under the mutex and then calls them unlocked, so a receiver may
 * add or remove receivers during delivery, and each copy keeps its receiver alive until its call
 * returns.
 */
#include <KelSys/Broadcaster.h>

#include <algorithm>

namespace KelSys {

void Broadcaster::AddReceiver(const std::shared_ptr<BroadcastReceiver>& receiver) {
    if (!receiver) return;
    MutexGuard guard(mutex_);
    for (const auto& held : receivers_) {
        // Expired entries lock to null and never match, so they stay until the next removal or
        // send prunes them.
        if (held.lock() == receiver) return;
    }
    receivers_.push_back(receiver);
}

void Broadcaster::RemoveReceiver(const BroadcastReceiver* receiver) {
    MutexGuard guard(mutex_);
    receivers_.erase(std::remove_if(receivers_.begin(), receivers_.end(),
                                    [receiver](const std::weak_ptr<BroadcastReceiver>& held) {
                                        auto live = held.lock();
                                        return !live || live.get() == receiver;
                                    }),
                     receivers_.end());
}

size_t Broadcaster::GetReceiverCount() const {
    MutexGuard guard(mutex_);
    size_t count = 0;
    for (const auto& held : receivers_) count += held.expired() ? 0 : 1;
    return count;
}

bool Broadcaster::DoSendMessageSelf(uint32_t code, BroadcastParameter* parameter) const {
    std::vector<std::shared_ptr<BroadcastReceiver>> live;
    {
        MutexGuard guard(mutex_);
        // Pruning changes receivers_ inside a const method, which requires the member to be
        // mutable.
        receivers_.erase(std::remove_if(receivers_.begin(), receivers_.end(),
                                        [&live](const std::weak_ptr<BroadcastReceiver>& held) {
                                            auto receiver = held.lock();
                                            if (!receiver) return true;
                                            live.push_back(std::move(receiver));
                                            return false;
                                        }),
                         receivers_.end());
    }
    for (const auto& receiver : live) {
        // Delivery stops at the first receiver that returns false, the send reports false, and
        // later receivers do not get the message.
        if (!receiver->ReceiveMessage(this, code, parameter)) return false;
    }
    return true;
}

}  // namespace KelSys
