/*
 * Implements change messages. A Sender keeps weak handles to Receivers under its mutex. It
 * delivers a message by calling each live receiver's handler on a snapshot of the list, with the
 * lock released. Expired handles are pruned whenever a receiver is added or removed, and after any
 * delivery that met one. Receivers must be owned by a std::shared_ptr, since identity is compared
 * by owner and GetReceiver relies on shared_from_this.
 */
#include <Vessa/VessaMessaging.h>

#include <KelSys/DebugLog.h>

#include <algorithm>

namespace Vessa {

namespace {

constexpr const char* kLogCategory = "Vessa";
constexpr const char* kLogUnit = "Vessa/Private/Source/VessaMessaging";

// Identity of the owned object without taking a strong handle: a strong handle
// taken under the lock could end up as the last one and run the receiver's
// destructor with the lock held.
bool IsSameReceiver(const std::weak_ptr<Receiver>& entry,
                    const std::shared_ptr<Receiver>& receiver) {
    // Two handles share an owner exactly when neither orders before the other; this compares
    // control blocks, not the stored pointers.
    return !entry.owner_before(receiver) && !receiver.owner_before(entry);
}

}  // namespace

Receiver::Receiver() = default;

Receiver::~Receiver() = default;

// Copying the enable_shared_from_this base does not share the source's ownership, so the copy gets
// its own handle once a shared_ptr owns it.
Receiver::Receiver(const Receiver& other) : std::enable_shared_from_this<Receiver>(other) {}

// Assignment leaves the object's own weak handle alone, so it stays tied to its current owner.
Receiver& Receiver::operator=(const Receiver&) {
    return *this;
}

std::shared_ptr<Receiver> Receiver::GetReceiver() {
    return shared_from_this();
}

Sender::Sender() = default;

Sender::~Sender() = default;

void Sender::AddReceiver(const std::shared_ptr<Receiver>& receiver) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Pruning here keeps the list from filling with dead entries when receivers come and go while
    // no message is sent.
    RemoveExpiredReceivers();
    receivers_.emplace_back(receiver);
}

void Sender::RemoveReceiver(const std::shared_ptr<Receiver>& receiver) {
    std::lock_guard<std::mutex> guard(mutex_);
    RemoveExpiredReceivers();
    receivers_.erase(std::remove_if(receivers_.begin(), receivers_.end(),
                                    [&receiver](const std::weak_ptr<Receiver>& entry) {
                                        return entry.expired() || IsSameReceiver(entry, receiver);
                                    }),
                     receivers_.end());
}

bool Sender::IsReceiver(const std::shared_ptr<Receiver>& receiver) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::any_of(receivers_.begin(), receivers_.end(),
                       [&receiver](const std::weak_ptr<Receiver>& entry) {
                           return !entry.expired() && IsSameReceiver(entry, receiver);
                       });
}

bool Sender::DoSendMessage(MessageCode code, KelSys::BroadcastParameter* parameter) const {
    return DoRedirectMessage(this, code, parameter);
}

bool Sender::DoRedirectMessage(const Sender* origin, MessageCode code,
                               KelSys::BroadcastParameter* parameter) const {
    bool result = true;
    bool metExpired = false;
    // The snapshot lets a receiver add or remove receivers, or send, during delivery without
    // deadlocking on this mutex. A receiver added meanwhile hears the next message, not this one.
    std::vector<std::weak_ptr<Receiver>> copy;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (receivers_.empty()) {
            return true;
        }
        copy = receivers_;
    }
    for (const std::weak_ptr<Receiver>& entry : copy) {
        // The strong handle keeps the receiver alive for its call, even if its other owners let go
        // meanwhile.
        const std::shared_ptr<Receiver> receiver = entry.lock();
        if (!receiver) {
            metExpired = true;
            continue;
        }
        if (!receiver->ListenToMessageSelf(origin, code, parameter)) {
            result = false;
            // A false answer stops delivery to the rest and becomes the result; with no receivers
            // the result is true.
            break;
        }
    }
    // The lock is taken again only when the snapshot showed a dead entry.
    if (metExpired) {
        std::lock_guard<std::mutex> guard(mutex_);
        RemoveExpiredReceivers();
    }
    return result;
}

// Callers must hold mutex_. remove_if moves live entries to the front in order, and end minus
// firstExpired counts the dead ones: 5 entries with 2 expired give 2.
unsigned int Sender::RemoveExpiredReceivers() const {
    const auto firstExpired =
        std::remove_if(receivers_.begin(), receivers_.end(),
                       [](const std::weak_ptr<Receiver>& entry) { return entry.expired(); });
    const auto removed = static_cast<unsigned int>(receivers_.end() - firstExpired);
    receivers_.erase(firstExpired, receivers_.end());
    if (removed > 0) {
        KelSys::DebugLog::Log(kLogCategory, 4, kLogUnit, __LINE__, "Removed %d expired receivers",
                              static_cast<int>(removed));
    }
    return removed;
}

}  // namespace Vessa
