/*
 * Keeps the logged-in client contexts keyed by client ID, plus one context that stands for
 * unauthorized clients. Login creates a context and asks the access rights; only on code 0 is it
 * marked logged in and stored. Find, Remove, Clear, PurgeStale and MarkQueuesChanged take the
 * registry mutex. Removal moves contexts out of the map, so their destructors, which log out
 * through the access rights, run after the mutex is released.
 */
#include <VessaSOAPServer/SOAPClientRegistry.h>

#include "SOAPServiceState.h"

#include <VessaSOAPServer/SOAPAccessRights.h>
#include <VessaSOAPServer/SOAPOperation.h>

#include <KelSys/DebugLog.h>

#include <vector>

namespace Vessa {

namespace {

constexpr char kUnit[] = "VessaSOAPServer/Private/Source/ClientFunctions";

}  // namespace

SOAPClientRegistry& SOAPClientRegistry::Instance() {
    return SOAPServiceState::Instance().registry;
}

// The unauthorized context is never logged in and has a last access of 0. Its random ID is never
// put into contexts_.
SOAPClientRegistry::SOAPClientRegistry() : unauthorized_(std::make_shared<SOAPClient>()) {}

SOAPClientRegistry::~SOAPClientRegistry() {
    Clear();
}

int SOAPClientRegistry::Login(const KelNet::InternetAddress& peer, const uni16string& userName,
                              const uni16string& password, SOAPClientPtr& client) {
    SOAPClientPtr context;
    // If building the context or the rights' Login throws, the result is 1 and nothing is stored.
    int code = 1;
    try {
        context = std::make_shared<SOAPClient>(peer, userName);
        code = GetAccessRights().Login(peer, userName, password);
    } catch (...) {
        return 1;
    }
    // A refused context is dropped unmarked, so its destructor makes no Logout call.
    if (code != 0) return code;
    context->SetLoggedIn(true);
    KelSys::DebugLog::Log(kSOAPLogCategory, 4, kUnit, __LINE__, "ClientID = %s",
                          ClientIDForLog(context->GetClientID()).c_str());
    // The out parameter is set only on success.
    client = context;
    KelSys::MutexGuard guard(mutex_);
    // The ID is freshly random; an entry that already had the same ID would be replaced.
    contexts_[context->GetClientID()] = context;
    return 0;
}

SOAPClientPtr SOAPClientRegistry::Find(const std::string& clientID) const {
    KelSys::MutexGuard guard(mutex_);
    const auto it = contexts_.find(clientID);
    return it != contexts_.end() ? it->second : SOAPClientPtr();
}

void SOAPClientRegistry::Remove(const std::string& clientID) {
    SOAPClientPtr removed;
    {
        KelSys::MutexGuard guard(mutex_);
        const auto it = contexts_.find(clientID);
        if (it == contexts_.end()) return;
        removed = std::move(it->second);
        contexts_.erase(it);
    }
    // The context logs out when the last holder lets go: here, outside the registry mutex.
}

void SOAPClientRegistry::Clear() {
    // The swap empties the map under the mutex. The contexts are destroyed, and so log out, when
    // removed goes out of scope after the unlock.
    std::map<std::string, SOAPClientPtr> removed;
    {
        KelSys::MutexGuard guard(mutex_);
        removed.swap(contexts_);
    }
}

void SOAPClientRegistry::PurgeStale() {
    // A context last touched, through TakeChanges or login, more than kStaleSeconds before now
    // falls below this limit.
    const std::uint32_t limit = SOAPClient::Now() - kStaleSeconds;
    std::vector<SOAPClientPtr> removed;
    {
        KelSys::MutexGuard guard(mutex_);
        for (auto it = contexts_.begin(); it != contexts_.end();) {
            // The comparison is strict, so a context exactly at the limit stays.
            if (it->second->GetLastAccess() < limit) {
                KelSys::DebugLog::Log(kSOAPLogCategory, 3, kUnit, __LINE__,
                                      "Stale client context (Client ID = %s) was purged",
                                      ClientIDForLog(it->first).c_str());
                removed.push_back(std::move(it->second));
                it = contexts_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void SOAPClientRegistry::MarkQueuesChanged() {
    KelSys::MutexGuard guard(mutex_);
    // Each context takes its own mutex while the registry mutex is held, in that order.
    for (auto& entry : contexts_) entry.second->MarkQueuesChanged();
}

bool SOAPClientRegistry::IsUnauthorized(const std::string& clientID) const {
    // Read without the registry mutex; the unauthorized context is not in contexts_.
    return clientID == unauthorized_->GetClientID();
}

const std::string& SOAPClientRegistry::GetUnauthorizedClientID() const {
    return unauthorized_->GetClientID();
}

std::size_t SOAPClientRegistry::GetNumberOfClients() const {
    KelSys::MutexGuard guard(mutex_);
    return contexts_.size();
}

}  // namespace Vessa
