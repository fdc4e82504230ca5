// The access-rights interface that the server program implements, and the right checks of
// the job-control operations.
#pragma once

#include <KelNet/InternetAddress.h>
#include <KelSys/Uni16.h>

#include <string>

namespace KelSOAP {
class SOAPBody;
}

namespace Vessa {

class Job;
using KelSys::uni16string;

class SOAPAccessRights {
public:
    SOAPAccessRights() = default;
    SOAPAccessRights(const SOAPAccessRights&) = delete;
    SOAPAccessRights& operator=(const SOAPAccessRights&) = delete;
    virtual ~SOAPAccessRights();

    // 0 logs the client in; 601 invalid user name or password; any other code refuses.
    virtual int Login(const KelNet::InternetAddress& peer, const uni16string& userName,
                      const uni16string& password) = 0;
    // Once for every context that was logged in, when it goes. Must not throw.
    virtual void Logout(const std::string& clientID, const KelNet::InternetAddress& peer,
                        const uni16string& userName) = 0;
    virtual bool MayDeleteOrAbortJob(Job* job, const std::string& clientID) = 0;
    virtual bool MayChangeJobPriority(Job* job, const std::string& clientID) = 0;
    virtual bool MayHoldOrReleaseJob(Job* job, const std::string& clientID) = 0;
    // Whether the client may submit a job for another owner; the base allows it.
    virtual bool MaySubmitForOwner(const std::string& clientID, const uni16string& owner);
};

// Allows everything: the rights until the server program installs its own.
class DefaultAccessRights : public SOAPAccessRights {
public:
    int Login(const KelNet::InternetAddress& peer, const uni16string& userName,
              const uni16string& password) override;
    void Logout(const std::string& clientID, const KelNet::InternetAddress& peer,
                const uni16string& userName) override;
    bool MayDeleteOrAbortJob(Job* job, const std::string& clientID) override;
    bool MayChangeJobPriority(Job* job, const std::string& clientID) override;
    bool MayHoldOrReleaseJob(Job* job, const std::string& clientID) override;
};

// Takes ownership and deletes the previous object; null installs a new DefaultAccessRights.
// Called while no request is served.
void SetAccessRights(SOAPAccessRights* rights);
SOAPAccessRights& GetAccessRights();

// False when the request has no "ClientID"; else the current rights' answer.
bool CheckDeleteOrAbortRight(Job* job, const KelSOAP::SOAPBody& request);
bool CheckPriorityRight(Job* job, const KelSOAP::SOAPBody& request);
bool CheckHoldOrReleaseRight(Job* job, const KelSOAP::SOAPBody& request);

}  // namespace Vessa
