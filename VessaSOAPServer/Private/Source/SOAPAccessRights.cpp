/*
 * Holds the replaceable access-rights object in the shared service state and checks job operations
 * against it. The base class lets anyone submit for any owner. DefaultAccessRights accepts every
 * login with code 0 and allows deleting, aborting, reprioritizing, holding and releasing any job.
 * SetAccessRights takes ownership of a given object, or installs a fresh default when given null.
 * The Check functions refuse any request without a ClientID and otherwise ask the installed
 * object, passing that ID.
 */
#include <VessaSOAPServer/SOAPAccessRights.h>

#include "SOAPServiceState.h"

#include <KelSOAP/SOAPBody.h>

namespace Vessa {

SOAPAccessRights::~SOAPAccessRights() = default;

bool SOAPAccessRights::MaySubmitForOwner(const std::string&, const uni16string&) {
    return true;
}

int DefaultAccessRights::Login(const KelNet::InternetAddress&, const uni16string&,
                               const uni16string&) {
    return 0;
}

void DefaultAccessRights::Logout(const std::string&, const KelNet::InternetAddress&,
                                 const uni16string&) {}

bool DefaultAccessRights::MayDeleteOrAbortJob(Job*, const std::string&) {
    return true;
}

bool DefaultAccessRights::MayChangeJobPriority(Job*, const std::string&) {
    return true;
}

bool DefaultAccessRights::MayHoldOrReleaseJob(Job*, const std::string&) {
    return true;
}

void SetAccessRights(SOAPAccessRights* rights) {
    SOAPServiceState& state = SOAPServiceState::Instance();
    // Installing the current object again returns early, since resetting the owner to the pointer
    // it already holds would delete that object while it stays installed.
    if (rights != nullptr && rights == state.rights.get()) return;
    state.rights.reset(rights != nullptr ? rights : new DefaultAccessRights());
}

SOAPAccessRights& GetAccessRights() {
    // The reference is to the object installed now; a later SetAccessRights destroys it, so it
    // should not be kept across such a call.
    return *SOAPServiceState::Instance().rights;
}

namespace {

template <typename Right>
bool CheckRight(const KelSOAP::SOAPBody& request, Right right) {
    // A missing ClientID refuses the request without consulting the rights object.
    if (!request.isParameterPresent("ClientID")) return false;
    return right(GetAccessRights(), request.getString("ClientID"));
}

}  // namespace

bool CheckDeleteOrAbortRight(Job* job, const KelSOAP::SOAPBody& request) {
    return CheckRight(request, [job](SOAPAccessRights& rights, const std::string& id) {
        return rights.MayDeleteOrAbortJob(job, id);
    });
}

bool CheckPriorityRight(Job* job, const KelSOAP::SOAPBody& request) {
    return CheckRight(request, [job](SOAPAccessRights& rights, const std::string& id) {
        return rights.MayChangeJobPriority(job, id);
    });
}

bool CheckHoldOrReleaseRight(Job* job, const KelSOAP::SOAPBody& request) {
    return CheckRight(request, [job](SOAPAccessRights& rights, const std::string& id) {
        return rights.MayHoldOrReleaseJob(job, id);
    });
}

}  // namespace Vessa
