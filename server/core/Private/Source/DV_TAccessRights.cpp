/*
 * Login opens a dedicated LogonServer connection per client, checks the password only when
 * authentication is required, tags it with the application name and files it under the peer's IPv4
 * number and user name. Logout ends one matching session and ClearSessions ends all of them. In
 * both, proxies are destroyed after the mutex is released, so closing connections never blocks
 * other logins. The May* checks pass the super-user at once and otherwise ask the pooled logon
 * proxy, through AskLogonServer, whether the user is an administrator or holds the right.
 */
#include <core/DV_TAccessRights.h>

#include <core/DV_TProxies.h>

#include <VessaSOAPServer/SOAPService.h>
#include <Vessa/Job.h>

#include <KelSys/DebugLog.h>
#include <KelSys/TextFunctions.h>
#include <NQLocalization/Loc.h>
#include <nqtypes/NQ_EException.h>

#include <vector>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "dv_taccessrights";

std::string DottedAddress(const KelNet::InternetAddress& peer) {
    std::string dotted;
    peer.GetIPAddress(dotted, false);
    return dotted;
}

// Logs why the LogonServer could not answer a right check.
void LogCheckFailure(const NQ_EException* failure) {
    // Null marks a failure that was not an NQ_EException, so there is no message to translate.
    if (failure == nullptr) {
        KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "Failed to check user access rights");
        return;
    }
    const NQ_TString text = Loc::Instance().Translate(failure->NQ_Message());
    KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "Failed to check user access rights: %s",
                          text.c_str());
}

}  // namespace

DV_TAccessRights::DV_TAccessRights(bool requireAuthentication)
    : mRequireAuthentication(requireAuthentication) {
    if (!mRequireAuthentication) {
        KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__,
                              "SEVERE: Authentication is off: any user name and password log in");
    }
}

DV_TAccessRights::~DV_TAccessRights() {
    ClearSessions();
}

int DV_TAccessRights::Login(const KelNet::InternetAddress& peer, const Vessa::uni16string& userName,
                            const Vessa::uni16string& password) {
    const std::string dotted = DottedAddress(peer);
    KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "Dovel connecting (%s)", dotted.c_str());
    try {
        // The same number is the session key, so Logout must derive an equal number from its peer
        // to find the session.
        const uint32_t address = peer.GetIPAddress();
        // The empty host lets ProxyHost pick NQ_SERVER. The proxy comes from outside the pool
        // because its connection is the session and lives until Logout.
        auto session = std::make_unique<Logon_TProxy>("");
        if (mRequireAuthentication) {
            session->Logon(QualifyUserName(userName), NQ_TString(password), address, 0);
        }
        session->SetApplicationName(NQ_TString(kApplicationName), address, 0);
        // The lock covers only the insert, after the slow LogonServer calls. A second login of the
        // same peer and user adds a second session.
        std::lock_guard<std::mutex> lock(mSessionsMutex);
        mSessions.emplace(SessionKey(address, userName), std::move(session));
        return 0;
    } catch (const NQ_ENoSuchUser&) {
        return 601;
    } catch (const NQ_EThreadIllegalUserOrPassword&) {
        return 601;
    } catch (const NQ_EException& e) {
        KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "Failed to log in user: %s",
                              e.NQ_Message().c_str());
        return 100;
    }
}

void DV_TAccessRights::Logout(const std::string& clientID, const KelNet::InternetAddress& peer,
                              const Vessa::uni16string& userName) {
    try {
        // A peer equal to AnyAddress(0) has no session to end, and nothing is logged for it.
        if (peer == KelNet::InternetAddress::AnyAddress(0)) return;
        const std::string dotted = DottedAddress(peer);
        KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "Dovel disconnecting (%s)",
                              dotted.c_str());
        std::unique_ptr<Logon_TProxy> ended;  // closed after the lock is released
        {
            std::lock_guard<std::mutex> lock(mSessionsMutex);
            // lower_bound may land on a greater key, hence the equality check. With duplicates
            // only the first entry is ended: two logins of "ann" from one address need two
            // logouts.
            auto found = mSessions.lower_bound(SessionKey(peer.GetIPAddress(), userName));
            if (found != mSessions.end() && found->first.first == peer.GetIPAddress() &&
                found->first.second == userName) {
                ended = std::move(found->second);
                mSessions.erase(found);
            }
        }
        if (!ended) {
            KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "Connection missing (%s)",
                                  dotted.c_str());
        }
    } catch (...) {
        // Logout runs in client-context destructors; losing one log line is the worst case.
    }
}

void DV_TAccessRights::ClearSessions() {
    // The swap empties the map under the lock. The old sessions close when `ended` leaves scope,
    // after the unlock.
    std::multimap<SessionKey, std::unique_ptr<Logon_TProxy>> ended;
    {
        std::lock_guard<std::mutex> lock(mSessionsMutex);
        ended.swap(mSessions);
    }
}

size_t DV_TAccessRights::GetSessionCount() const {
    std::lock_guard<std::mutex> lock(mSessionsMutex);
    return mSessions.size();
}

bool DV_TAccessRights::MayDeleteOrAbortJob(Vessa::Job* job, const std::string& clientID) {
    if (Vessa::IsSuperUser(clientID)) return true;
    return CheckUserRight(Vessa::GetUserNameFromSOAPClientID(clientID), kDeleteOrAbortRight);
}

bool DV_TAccessRights::MayChangeJobPriority(Vessa::Job* job, const std::string& clientID) {
    if (Vessa::IsSuperUser(clientID)) return true;
    return CheckUserRight(Vessa::GetUserNameFromSOAPClientID(clientID), kPriorityRight);
}

bool DV_TAccessRights::MayHoldOrReleaseJob(Vessa::Job* job, const std::string& clientID) {
    if (Vessa::IsSuperUser(clientID)) return true;
    const Vessa::uni16string user = Vessa::GetUserNameFromSOAPClientID(clientID);
    // The owner match is an exact comparison. A null job falls through to the right check.
    if (job != nullptr && job->GetOwner() == user) return true;
    return CheckUserRight(user, kHoldOrReleaseRight);
}

bool DV_TAccessRights::MaySubmitForOwner(const std::string& clientID,
                                         const Vessa::uni16string& owner) {
    if (Vessa::IsSuperUser(clientID)) return true;
    const Vessa::uni16string user = Vessa::GetUserNameFromSOAPClientID(clientID);
    // The owner must equal the user exactly. Otherwise a null right key means only LogonServer
    // administrators may submit for someone else.
    if (owner == user) return true;
    const bool granted = AskLogonServer(user, nullptr);
    const std::string userText = KelSys::ToUTF8(user);
    const std::string ownerText = KelSys::ToUTF8(owner);
    KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__, "User %s is %s to submit for %s",
                          userText.c_str(), granted ? "granted" : "refused", ownerText.c_str());
    return granted;
}

bool DV_TAccessRights::AskLogonServer(const Vessa::uni16string& userName, const char* rightKey) {
    try {
        // With assumeLocal, a bare name such as "ann" becomes ("ann", server host) without asking
        // the LogonServer. The lists are then searched for that pair.
        const NQ_TAny probe(MakeUserInfo(NQ_TString(userName), true));
        // The pooled proxy goes back when `logon` leaves scope, on return or on a throw.
        const boost::shared_ptr<Logon_TProxy> logon = DV_TProxies::Instance().GetLogonProxy();
        if (logon->GetNQAdmins().Contains(probe)) return true;
        return rightKey != nullptr && logon->GetGrantedUsers(NQ_TString(rightKey)).Contains(probe);
    } catch (const NQ_EException& e) {
        LogCheckFailure(&e);
    } catch (...) {
        LogCheckFailure(nullptr);
    }
    return false;
}

bool DV_TAccessRights::CheckUserRight(const Vessa::uni16string& userName, const char* rightKey) {
    const bool granted = AskLogonServer(userName, rightKey);
    const std::string userText = KelSys::ToUTF8(userName);
    KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__, "User %s is %s %s privilege",
                          userText.c_str(), granted ? "granted" : "refused", rightKey);
    return granted;
}

NQ_TUserInfo MakeUserInfo(const NQ_TString& userName, bool assumeLocal) {
    // The last "@" splits: "a@b@c" gives name "a@b" and domain "c".
    const std::size_t at = userName.RFind(L'@');
    NQ_TString domain = at == NQ_TString::npos ? NQ_TString() : userName.Substring(at + 1);
    // "ann@" has an empty domain too and is handled like "ann". IsKnownUser is called only when
    // assumeLocal is false.
    if (domain.Empty() && (assumeLocal || IsKnownUser(userName))) domain = GetServerHost();
    const NQ_TString name = at == NQ_TString::npos ? userName : userName.Substring(0, at);
    return NQ_TUserInfo(name, domain);
}

NQ_TString QualifyUserName(const Vessa::uni16string& userName) {
    NQ_TString logonName(userName);
    // "ann" becomes "ann@" followed by the server host, which is just "ann@" when NQ_SERVER is
    // unset.
    if (userName.find(u'@') == Vessa::uni16string::npos) {
        logonName += NQ_TString("@") + GetServerHost();
    }
    return logonName;
}

bool IsKnownUser(const NQ_TString& userName) {
    const NQ_TList users = DV_TProxies::Instance().GetLogonProxy()->GetUsers();
    for (NQ_TList::NQ_TConstIterator it(users); !it.IsDone(); ++it) {
        // Only the name is compared, not the domain. An entry that is not an NQ_TUserInfo makes
        // the cast throw to the caller.
        if (NQ_DYNAMIC_CAST(NQ_TUserInfo, it.Value()).Name() == userName) return true;
    }
    return false;
}
