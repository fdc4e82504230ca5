/*
 * Reads a request's optional JobFilter into an owner list and a job ID list and tests jobs against
 * them. A filter with neither list non-empty passes every job. MakeJobCollection starts a
 * collection on the installed database for the filter's owners.
 */
#include <VessaSOAPServer/SOAPJobFilter.h>

#include <VessaSOAPServer/SOAPService.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPBody.h>
#include <Vessa/Job.h>
#include <Vessa/JobCollection.h>

#include <algorithm>

namespace Vessa {

SOAPJobFilter::SOAPJobFilter(const KelSOAP::SOAPBody& request) {
    if (!request.isParameterPresent("JobFilter")) return;
    const KelSOAP::SOAPStruct& filter = request.getStruct("JobFilter");
    if (filter.hasParameter("JobOwners")) {
        owners_ = filter.getArray("JobOwners").getUni16Strings();
        // An empty list leaves this criterion without effect.
        if (!owners_.empty()) active_ = true;
    }
    if (filter.hasParameter("JobIDList")) {
        jobIDs_ = filter.getArray("JobIDList").getStrings();
        if (!jobIDs_.empty()) active_ = true;
    }
}

bool SOAPJobFilter::Matches(Job* job) const {
    if (!active_) return true;
    // Once a filter is active, it never passes a null job.
    if (job == nullptr) return false;
    // Both lists must accept the job. For example, owners {A} and IDs {7} pass only a job of owner
    // A with ID 7, while an empty list checks nothing.
    if (!owners_.empty() &&
        std::find(owners_.begin(), owners_.end(), job->GetOwner()) == owners_.end()) {
        return false;
    }
    if (!jobIDs_.empty() &&
        std::find(jobIDs_.begin(), jobIDs_.end(), job->GetJobID()) == jobIDs_.end()) {
        return false;
    }
    return true;
}

JobCollectionPtr SOAPJobFilter::MakeJobCollection() const {
    Database* database = GetInstalledDatabase();
    // Without an installed database the result is an empty pointer.
    if (database == nullptr) return JobCollectionPtr();
    auto collection = std::make_shared<JobCollection>(*database, uni16string());
    // Only the owners go into the collection; the job ID list plays no part here.
    collection->Start(owners_);
    return collection;
}

}  // namespace Vessa
