/*
 * Access rights for the test SOAP server, driven by a map of configured users. All state is
 * guarded by one mutex, so server threads and the test thread can call these methods at the same
 * time. Login checks the password and returns the user's configured code. The job-right and submit
 * checks take the user name from the client ID and look that user up. Logins answered 0 and every
 * logout are counted, and logouts are also tallied per client ID so tests can detect the same
 * session being logged out twice.
 */
#include "TestAccessRights.h"

#include <VessaSOAPServer/SOAPOperation.h>
#include <VessaSOAPServer/SOAPService.h>

namespace SOAPTest {

void TestAccessRights::AddUser(const uni16string& name, const TestUser& user) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Adding a name that already exists replaces that user's password and rights.
    users_[name] = user;
}

int TestAccessRights::Login(const KelNet::InternetAddress&, const uni16string& userName,
                            const uni16string& password) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = users_.find(userName);
    // Unknown users and wrong passwords give the same code.
    if (it == users_.end() || it->second.password != password) return Vessa::kSOAPInvalidLogin;
    // Only successful logins are counted; a non-zero loginCode is returned unchanged without being
    // counted.
    if (it->second.loginCode == 0) ++logins_;
    return it->second.loginCode;
}

void TestAccessRights::Logout(const std::string& clientID, const KelNet::InternetAddress&,
                              const uni16string& userName) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++logouts_;
    ++logoutsByClient_[clientID];
    loggedOutUsers_.push_back(userName);
}

// The pointer to member picks which flag to read. A client whose user is not configured gets false
// for every right.
bool TestAccessRights::Right(const std::string& clientID, bool TestUser::*right) const {
    // The user name is taken from the client ID before the lock is acquired.
    const uni16string user = Vessa::GetUserNameFromSOAPClientID(clientID);
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = users_.find(user);
    return it != users_.end() && it->second.*right;
}

bool TestAccessRights::MayDeleteOrAbortJob(Vessa::Job*, const std::string& clientID) {
    return Right(clientID, &TestUser::mayDeleteOrAbort);
}

bool TestAccessRights::MayChangeJobPriority(Vessa::Job*, const std::string& clientID) {
    return Right(clientID, &TestUser::mayChangePriority);
}

bool TestAccessRights::MayHoldOrReleaseJob(Vessa::Job*, const std::string& clientID) {
    return Right(clientID, &TestUser::mayHoldOrRelease);
}

bool TestAccessRights::MaySubmitForOwner(const std::string& clientID, const uni16string& owner) {
    // The super-user check comes before any locking and passes even when authentication is
    // required.
    if (Vessa::IsSuperUser(clientID)) return true;
    const uni16string user = Vessa::GetUserNameFromSOAPClientID(clientID);
    std::lock_guard<std::mutex> guard(mutex_);
    // With authentication off, any client may submit for any owner.
    if (!requireAuthentication_ || user == owner) return true;
    const auto it = users_.find(user);
    return it != users_.end() && it->second.administrator;
}

void TestAccessRights::SetRequireAuthentication(bool require) {
    std::lock_guard<std::mutex> guard(mutex_);
    requireAuthentication_ = require;
}

int TestAccessRights::GetLoginCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return logins_;
}

int TestAccessRights::GetLogoutCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return logouts_;
}

int TestAccessRights::GetLogoutCount(const std::string& clientID) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = logoutsByClient_.find(clientID);
    return it == logoutsByClient_.end() ? 0 : it->second;
}

std::vector<std::string> TestAccessRights::GetRepeatedLogouts() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> repeated;
    // The map is ordered, so the IDs come back sorted.
    for (const auto& entry : logoutsByClient_) {
        if (entry.second > 1) repeated.push_back(entry.first);
    }
    return repeated;
}

std::vector<uni16string> TestAccessRights::GetLoggedOutUsers() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return loggedOutUsers_;
}

}  // namespace SOAPTest
