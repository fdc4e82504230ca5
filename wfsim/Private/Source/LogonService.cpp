/*
 * Answers the logon service's commands from users, administrators and rights read once from a
 * Site. It checks a name and password against stored hashes, lists users by key, and records which
 * application each connection says it is. User keys are "name" or "name@domain", and a user
 * without a domain belongs to the local domain given at construction. The user tables never change
 * after the constructor. The per-connection application names are guarded by mMutex and dropped by
 * ConnectionClosed, which makes SessionCounts a tally of open connections per application.
 */
#include <wfsim/LogonService.h>

#include <wfsim/PasswordHash.h>

#include <KelSys/DebugLog.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TUserInfo.h>

namespace WorkflowSim {

namespace {
constexpr const char* kCategory = "wfsim";
constexpr const char* kUnit = "wfsim/Private/Source/LogonService";
constexpr size_t kMaxApplicationName = 256;
}  // namespace

LogonService::LogonService(const Site& site, std::string localDomain)
    : mLocalDomain(std::move(localDomain)),
      mAdministrators(site.Administrators()),
      mRights(site.Rights()) {
    for (const auto& user : site.Users()) {
        // mUserByKey maps a key to the user's index in mUsers; for a duplicate key the index of
        // the last entry is kept.
        const std::string key = user.domain.empty() ? user.name : user.name + "@" + user.domain;
        mUserByKey[key] = mUsers.size();
        mUsers.push_back({user.name, user.domain, user.passwordHash});
    }
}

const LogonService::User* LogonService::Find(const std::string& name,
                                             const std::string& domain) const {
    for (const auto& user : mUsers) {
        // An empty stored domain matches the local domain, so a site user "ann" with no domain is
        // found as name "ann" with domain mLocalDomain.
        const std::string& userDomain = user.domain.empty() ? mLocalDomain : user.domain;
        if (user.name == name && userDomain == domain) return &user;
    }
    return nullptr;
}

NQ_TAny LogonService::UserList(const std::vector<std::string>& keys) const {
    NQ_TList list;
    for (const auto& key : keys) {
        auto it = mUserByKey.find(key);
        // Keys that name no known user, such as administrators or grantees missing from the user
        // list, are skipped silently.
        if (it == mUserByKey.end()) continue;
        const User& user = mUsers[it->second];
        list.Append(NQ_TAny(NQ_TUserInfo(
            NQ_TString(user.name), NQ_TString(user.domain.empty() ? mLocalDomain : user.domain))));
    }
    return NQ_TAny(std::move(list));
}

void LogonService::Logon(const NQ_TDict& request, NQ_TAny& answer) const {
    const std::string logonName = TextArgument(request, 1).Utf8();
    const auto* password = Argument(request, 2).TryCast<NQ_TString>();
    if (password == nullptr) Throw("argument P2 must be a text");
    // Splitting at the last '@' lets a name contain '@': "a@b@corp" gives name "a@b" and domain
    // "corp". With no '@' the local domain is used.
    const size_t at = logonName.rfind('@');
    const std::string name = at == std::string::npos ? logonName : logonName.substr(0, at);
    const std::string domain = at == std::string::npos ? mLocalDomain : logonName.substr(at + 1);
    const User* user = Find(name, domain);
    if (user == nullptr) {
        KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__, "Logon refused, unknown user: %s",
                              logonName.c_str());
        NQ_THROW(NQ_ENoSuchUser(NQ_TString("No such user: " + logonName)));
    }
    if (!PasswordHash::Verify(password->Utf8(), user->passwordHash)) {
        KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__, "Logon refused, wrong password: %s",
                              logonName.c_str());
        NQ_THROW(NQ_EThreadIllegalUserOrPassword(
            NQ_TString("Illegal user name or password: " + logonName)));
    }
    KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__, "Logon accepted: %s", logonName.c_str());
    // Here domain equals the user's effective domain, because Find only matched when the two were
    // equal.
    answer = NQ_TAny(NQ_TUserInfo(NQ_TString(user->name), NQ_TString(domain)));
}

void LogonService::Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) {
    const std::string method = Method(request);
    if (method == "Logon") {
        Logon(request, answer);
    } else if (method == "SetApplicationName") {
        const std::string application = TextArgument(request, 1).Utf8();
        // Names must be 1 to kMaxApplicationName bytes long; a second call on the same connection
        // replaces the earlier name.
        if (application.empty() || application.size() > kMaxApplicationName)
            Throw("bad application name");
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mSessions[connection] = application;
        }
        KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__, "Session %llu is %s",
                              static_cast<unsigned long long>(connection), application.c_str());
        answer = NQ_TAny(NQ_TBool(true));
    } else if (method == "GetUsers") {
        // In the site file's order.
        std::vector<std::string> ordered(mUsers.size());
        // The map is sorted by key, so placing each key at its stored index rebuilds the order of
        // the site's users.
        for (const auto& [key, index] : mUserByKey) ordered[index] = key;
        answer = UserList(ordered);
    } else if (method == "GetNQAdmins") {
        answer = UserList(mAdministrators);
    } else if (method == "GetGrantedUsers") {
        const std::string right = TextArgument(request, 1).Utf8();
        auto it = mRights.find(right);
        // An unknown right yields an empty list rather than an error.
        answer = UserList(it == mRights.end() ? std::vector<std::string>() : it->second);
    } else {
        ThrowNoSuchMethod(method);
    }
}

void LogonService::ConnectionClosed(ConnectionId connection) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSessions.erase(connection);
}

std::map<std::string, uint32_t> LogonService::SessionCounts() const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::map<std::string, uint32_t> counts;
    for (const auto& [connection, application] : mSessions) ++counts[application];
    return counts;
}

}  // namespace WorkflowSim
