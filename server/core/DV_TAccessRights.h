// The server's access rights: logins checked at the LogonServer, one LogonServer connection
// (a logon session tagged "Dovel") per logged-in client, and per-job rights from the
// LogonServer's administrators and right holders.
#pragma once

#include <core/Logon_TProxy.h>

#include <VessaSOAPServer/SOAPAccessRights.h>

#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TUserInfo.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

class DV_TAccessRights : public Vessa::SOAPAccessRights {
public:
    static constexpr const char* kDeleteOrAbortRight = "tm.tasks.trashhist";
    static constexpr const char* kPriorityRight = "pqw.priority.high";
    static constexpr const char* kHoldOrReleaseRight = "tm.queues.stopstart";
    static constexpr const char* kApplicationName = "Dovel";

    // Without authentication any user name and password log in (logged as SEVERE).
    explicit DV_TAccessRights(bool requireAuthentication);
    // Ends every session.
    ~DV_TAccessRights() override;

    // 0 logged in (a session is kept); 601 unknown user or wrong password; 100 the
    // LogonServer could not be used.
    int Login(const KelNet::InternetAddress& peer, const Vessa::uni16string& userName,
              const Vessa::uni16string& password) override;
    // Ends one session of the peer and user; never throws.
    void Logout(const std::string& clientID, const KelNet::InternetAddress& peer,
                const Vessa::uni16string& userName) override;
    bool MayDeleteOrAbortJob(Vessa::Job* job, const std::string& clientID) override;
    bool MayChangeJobPriority(Vessa::Job* job, const std::string& clientID) override;
    // Also the job's owner (exact name).
    bool MayHoldOrReleaseJob(Vessa::Job* job, const std::string& clientID) override;
    // The super-user and LogonServer administrators; everybody else only as themselves.
    bool MaySubmitForOwner(const std::string& clientID, const Vessa::uni16string& owner) override;

    void ClearSessions();
    // Granted to LogonServer administrators and to holders of the right; any failure refuses.
    bool CheckUserRight(const Vessa::uni16string& userName, const char* rightKey);

    bool RequiresAuthentication() const { return mRequireAuthentication; }
    size_t GetSessionCount() const;

private:
    // Peer IPv4 as a number, then the user name exactly as given (code-unit order).
    using SessionKey = std::pair<uint32_t, Vessa::uni16string>;

    // Whether the user is an administrator or, with a right key, holds that right; a failure
    // is logged and refuses. The logon proxy is given back before this returns.
    static bool AskLogonServer(const Vessa::uni16string& userName, const char* rightKey);

    const bool mRequireAuthentication;
    mutable std::mutex mSessionsMutex;
    std::multimap<SessionKey, std::unique_ptr<Logon_TProxy>> mSessions;
};

// The user name as name and domain: the domain follows the last "@". Without a domain it is
// the sibling-service host with `assumeLocal`, else that host only for a user the LogonServer
// knows (which asks it, and passes its failures on).
NQ_TUserInfo MakeUserInfo(const NQ_TString& userName, bool assumeLocal);
// The logon name: the user name, with "@" and the sibling-service host when it has no "@".
NQ_TString QualifyUserName(const Vessa::uni16string& userName);
// Whether the LogonServer's users hold one of that name; failures pass to the caller.
bool IsKnownUser(const NQ_TString& userName);
