#pragma once

#include <wfsim/Site.h>
#include <wfsim/SimService.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace WorkflowSim {

// The LogonServer: users with their password hashes, administrators, granted rights, and
// the application sessions of its client connections.
class LogonService : public SimService {
public:
    // `localDomain` is the domain of site users without one: exactly the host text the
    // server qualifies user names with.
    LogonService(const Site& site, std::string localDomain);

    const char* Name() const override { return "LogonServer"; }
    void Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) override;
    void ConnectionClosed(ConnectionId connection) override;

    // Open tagged sessions by application name.
    std::map<std::string, uint32_t> SessionCounts() const;
    const std::string& LocalDomain() const { return mLocalDomain; }

private:
    struct User {
        std::string name;
        std::string domain;
        std::string passwordHash;
    };

    void Logon(const NQ_TDict& request, NQ_TAny& answer) const;
    const User* Find(const std::string& name, const std::string& domain) const;
    NQ_TAny UserList(const std::vector<std::string>& keys) const;

    const std::string mLocalDomain;
    std::vector<User> mUsers;
    std::map<std::string, size_t> mUserByKey;  // name as written in the site file
    std::vector<std::string> mAdministrators;
    std::map<std::string, std::vector<std::string>> mRights;

    mutable std::mutex mMutex;
    std::map<ConnectionId, std::string> mSessions;
};

}  // namespace WorkflowSim
