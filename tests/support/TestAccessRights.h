// Access rights that tests configure: users with passwords and rights; every login and
// logout is counted.
#pragma once

#include <VessaSOAPServer/SOAPAccessRights.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace SOAPTest {

using Vessa::uni16string;

struct TestUser {
    uni16string password;
    bool mayDeleteOrAbort = true;
    bool mayChangePriority = true;
    bool mayHoldOrRelease = true;
    // What Login answers for this user with the right password (0 logs in).
    int loginCode = 0;
    // May submit jobs for other owners.
    bool administrator = false;
};

class TestAccessRights : public Vessa::SOAPAccessRights {
public:
    void AddUser(const uni16string& name, const TestUser& user);

    // Unknown user or wrong password: 601; else the user's login code.
    int Login(const KelNet::InternetAddress& peer, const uni16string& userName,
              const uni16string& password) override;
    void Logout(const std::string& clientID, const KelNet::InternetAddress& peer,
                const uni16string& userName) override;
    bool MayDeleteOrAbortJob(Vessa::Job* job, const std::string& clientID) override;
    bool MayChangeJobPriority(Vessa::Job* job, const std::string& clientID) override;
    bool MayHoldOrReleaseJob(Vessa::Job* job, const std::string& clientID) override;
    // The super-user, any client while authentication is not required, the owner, an
    // administrator.
    bool MaySubmitForOwner(const std::string& clientID, const uni16string& owner) override;
    void SetRequireAuthentication(bool require);

    int GetLoginCount() const;  // logins answered 0
    int GetLogoutCount() const;
    int GetLogoutCount(const std::string& clientID) const;
    // ClientIDs that were logged out more than once (must stay empty).
    std::vector<std::string> GetRepeatedLogouts() const;
    std::vector<uni16string> GetLoggedOutUsers() const;

private:
    bool Right(const std::string& clientID, bool TestUser::*right) const;

    mutable std::mutex mutex_;
    std::map<uni16string, TestUser> users_;
    bool requireAuthentication_ = true;
    int logins_ = 0;
    int logouts_ = 0;
    std::map<std::string, int> logoutsByClient_;
    std::vector<uni16string> loggedOutUsers_;
};

}  // namespace SOAPTest
