// What the server program installs into the job service: database, parameter-assistant
// accessor and super-user setting, and the look-ups its rights make by ClientID. Installed
// and removed by the main thread while no request is served.
#pragma once

#include <KelNet/InternetAddress.h>
#include <KelSys/Uni16.h>

#include <string>

class KelTrackParametersAccessor;

namespace Vessa {

class Database;
using KelSys::uni16string;

// False for a null database. Queues that exist already are subscribed too, so that their
// changes reach the clients whatever the start-up order.
bool InstallVessaDatabase(Database* database, KelTrackParametersAccessor* accessor);
bool UninstallVessaDatabase();
Database* GetInstalledDatabase();
KelTrackParametersAccessor* GetInstalledAccessor();
bool IsParameterAssistantEnabled();

bool IsUnauthorizedUser(const std::string& clientID);
// True only for a non-empty setting equal to clientID.
bool IsSuperUser(const std::string& clientID);
// Empty clears it.
void SetSuperUserClientID(const std::string& clientID);

// Empty / default address when no context has that ClientID.
uni16string GetUserNameFromSOAPClientID(const std::string& clientID);
KelNet::InternetAddress GetHostFromSOAPClientID(const std::string& clientID);

// Holds a database's access mutex for its scope (nothing for null): the installed one's, or
// that of the database an operation call carries.
class DatabaseAccessGuard {
public:
    DatabaseAccessGuard();
    explicit DatabaseAccessGuard(Database* database);
    ~DatabaseAccessGuard();
    DatabaseAccessGuard(const DatabaseAccessGuard&) = delete;
    DatabaseAccessGuard& operator=(const DatabaseAccessGuard&) = delete;

    Database* GetDatabase() const { return database_; }

private:
    Database* database_;
};

}  // namespace Vessa
