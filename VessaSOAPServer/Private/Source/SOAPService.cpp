/*
 * Keeps the job service's installed database, parameter accessor and super-user client ID in the
 * one SOAPServiceState, and answers user and host lookups through its client registry. Installing
 * a database attaches a fresh invalidate listener to it and to every queue it already holds.
 * Uninstalling releases held job file copies and detaches the listener. DatabaseAccessGuard locks
 * the installed database's access object mutex for its lifetime and does nothing when none is
 * installed.
 */
#include <VessaSOAPServer/SOAPService.h>

#include "JobFileFunctions.h"
#include "SOAPInvalidateListener.h"
#include "SOAPServiceState.h"

#include <VessaSOAPServer/KelTrackParametersAccessor.h>

#include <Vessa/Database.h>

namespace Vessa {

SOAPServiceState& SOAPServiceState::Instance() {
    // A function-local static, made on first use and destroyed at exit.
    static SOAPServiceState state;
    return state;
}

SOAPServiceState::SOAPServiceState() : rights(std::make_unique<DefaultAccessRights>()) {}

SOAPServiceState::~SOAPServiceState() {
    // The registry is cleared in the destructor body, before any member is destroyed, so its
    // clients go while rights still exists.
    registry.Clear();
}

bool InstallVessaDatabase(Database* database, KelTrackParametersAccessor* accessor) {
    if (database == nullptr) return false;
    SOAPServiceState& state = SOAPServiceState::Instance();
    // Reinstalling detaches the listener from the previous database first, so the old database
    // does not keep notifying a listener that is about to be replaced.
    if (state.database != nullptr && state.listener) {
        state.database->RemoveReceiver(state.listener);
    }
    state.database = database;
    state.accessor = accessor;
    state.listener = std::make_shared<SOAPInvalidateListener>();
    // Queues loaded before the installation would otherwise never report their changes.
    DatabaseAccessGuard access;
    database->AddReceiver(state.listener);
    for (auto it = database->GetQueueIteratorBegin(); it != database->GetQueueIteratorEnd(); ++it) {
        state.listener->Follow(it->second);
    }
    return true;
}

bool UninstallVessaDatabase() {
    SOAPServiceState& state = SOAPServiceState::Instance();
    // Copies that clients never released would otherwise outlive the database.
    if (state.database != nullptr) ReleaseHeldJobFileAccess();
    if (state.database != nullptr && state.listener) {
        state.database->RemoveReceiver(state.listener);
    }
    state.listener.reset();
    state.database = nullptr;
    state.accessor = nullptr;
    return true;
}

Database* GetInstalledDatabase() {
    return SOAPServiceState::Instance().database;
}

KelTrackParametersAccessor* GetInstalledAccessor() {
    return SOAPServiceState::Instance().accessor;
}

bool IsParameterAssistantEnabled() {
    return SOAPServiceState::Instance().accessor != nullptr;
}

bool IsUnauthorizedUser(const std::string& clientID) {
    return SOAPServiceState::Instance().registry.IsUnauthorized(clientID);
}

bool IsSuperUser(const std::string& clientID) {
    const SOAPServiceState& state = SOAPServiceState::Instance();
    KelSys::MutexGuard guard(state.superUserMutex);
    // An empty ID never matches, so an empty client ID is not a super user even before one is set.
    return !state.superUserClientID.empty() && state.superUserClientID == clientID;
}

void SetSuperUserClientID(const std::string& clientID) {
    SOAPServiceState& state = SOAPServiceState::Instance();
    KelSys::MutexGuard guard(state.superUserMutex);
    state.superUserClientID = clientID;
}

uni16string GetUserNameFromSOAPClientID(const std::string& clientID) {
    const SOAPClientPtr client = SOAPServiceState::Instance().registry.Find(clientID);
    // An unknown client ID answers an empty name.
    return client ? client->GetUserName() : uni16string();
}

KelNet::InternetAddress GetHostFromSOAPClientID(const std::string& clientID) {
    const SOAPClientPtr client = SOAPServiceState::Instance().registry.Find(clientID);
    return client ? client->GetPeer() : KelNet::InternetAddress();
}

DatabaseAccessGuard::DatabaseAccessGuard() : DatabaseAccessGuard(GetInstalledDatabase()) {}

DatabaseAccessGuard::DatabaseAccessGuard(Database* database) : database_(database) {
    // A null database, as when none is installed, makes the guard lock nothing.
    if (database_ != nullptr) database_->AcquireAccessObjectMutex();
}

DatabaseAccessGuard::~DatabaseAccessGuard() {
    if (database_ != nullptr) database_->ReleaseAccessObjectMutex();
}

}  // namespace Vessa

KelTrackParametersAccessor::~KelTrackParametersAccessor() = default;
